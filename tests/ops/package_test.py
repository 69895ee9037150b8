#!/usr/bin/env python3
"""scripts/package on a finished build: the Debian package holds what it must, systemd accepts
its unit, and install.sh installs the server from the release folder beside it.

Usage: package_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = None


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="wl-package-")
        cls.dist = os.path.join(cls.work, "dist")
        env = dict(os.environ, BUILD_DIR=BUILD, DIST_DIR=cls.dist)
        subprocess.run([os.path.join(SOURCE, "scripts", "package"), "--no-build"], env=env, check=True,
                       capture_output=True)
        cls.deb = [os.path.join(cls.dist, f) for f in os.listdir(cls.dist) if f.endswith(".deb")][0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_package_lists_the_server_its_decoder_the_unit_and_the_settings(self):
        out = subprocess.run(["dpkg-deb", "--contents", self.deb], check=True, capture_output=True,
                             text=True).stdout
        for path in ["./usr/lib/wandeloom/wandeloom", "./usr/lib/wandeloom/wandeloom-imaging.so",
                     "./usr/bin/wandeloom -> ../lib/wandeloom/wandeloom",
                     "./usr/lib/systemd/system/wandeloom.service", "./usr/lib/sysusers.d/wandeloom.conf",
                     "./etc/default/wandeloom", "./usr/lib/wandeloom/.env -> /etc/default/wandeloom"]:
            self.assertIn(path, out)
        control = subprocess.run(["dpkg-deb", "-I", self.deb], check=True, capture_output=True, text=True).stdout
        self.assertIn("libsqlite3-0", control)
        self.assertIn("/etc/default/wandeloom", subprocess.run(
            ["dpkg-deb", "-I", self.deb, "conffiles"], check=True, capture_output=True, text=True).stdout)

    def test_systemd_accepts_the_unit(self):
        root = os.path.join(self.work, "root")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        with open(os.path.join(root, "usr/lib/systemd/system/wandeloom.service")) as f:
            unit = f.read()
        for setting in ["User=wandeloom", "StateDirectory=wandeloom", "ProtectSystem=strict", "ProtectHome=yes",
                        "PrivateTmp=yes", "NoNewPrivileges=yes",
                        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX", "Restart=on-failure"]:
            self.assertIn(setting + "\n", unit)
        # The unit as installed, its command at the place this test unpacked it to.
        local = os.path.join(self.work, "wandeloom.service")
        with open(local, "w") as f:
            f.write(re.sub(r"^ExecStart=/usr/bin/wandeloom", "ExecStart=" + root + "/usr/lib/wandeloom/wandeloom",
                           unit, flags=re.M))
        out = subprocess.run(["systemd-analyze", "verify", local], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_install_sh_installs_from_the_release_folder(self):
        release = os.path.join(self.dist, "release")
        prefix = os.path.join(self.work, "prefix")
        env = {"PATH": "/usr/bin:/bin", "HOME": self.work, "WANDELOOM_DOWNLOAD_BASE": release,
               "WANDELOOM_PREFIX": prefix}
        out = subprocess.run(["sh", os.path.join(release, "install.sh")], env=env, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.isfile(os.path.join(prefix, "lib/wandeloom/wandeloom-imaging.so")))
        usage = subprocess.run([os.path.join(prefix, "bin/wandeloom"), "help"], capture_output=True, text=True)
        self.assertEqual(usage.returncode, 2)
        self.assertIn("wandeloom backup DIR", usage.stderr)

        # A damaged archive is refused and installs nothing.
        damaged = os.path.join(self.work, "damaged")
        shutil.copytree(release, damaged)
        archive = [f for f in os.listdir(damaged) if f.endswith(".tar.gz")][0]
        with open(os.path.join(damaged, archive), "ab") as f:
            f.write(b"x")
        env.update(WANDELOOM_DOWNLOAD_BASE=damaged, WANDELOOM_PREFIX=os.path.join(self.work, "other"))
        out = subprocess.run(["sh", os.path.join(damaged, "install.sh")], env=env, capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn("checksum mismatch", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "other", "bin")))


if __name__ == "__main__":
    SOURCE, BUILD = os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1))
    unittest.main()
