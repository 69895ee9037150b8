#!/usr/bin/env python3
"""Runs the real server binary for what only a whole process shows: a clean stop on SIGTERM
under load, backup under load and restore into a fresh data directory, a damaged backup,
check's orphans in both directions, the refusals on PostgreSQL and S3, /health and /metrics.

Usage: process_test.py path/to/wandeloom   (SQLite only; PostgreSQL is only refused here)
"""
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import uuid

BINARY = None
PATIENCE = 60  # a guard against a hung child, not a timing assertion


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, token="", body=None, content_type="application/json"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    if body is not None:
        headers["Content-Type"] = content_type
    conn.request(method, path, body=body, headers=headers)
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, data


def stamp():
    return time.strftime("%Y-%m-%d %H:%M:%S+00:00", time.gmtime())


class Server:
    """One server process on a data directory, its output in a file."""

    def __init__(self, work, data, extra_env=None):
        self.work, self.data, self.port = work, data, free_port()
        self.env = {
            "HOME": work, "DATA_DIR": data, "PORT": str(self.port), "BIND_ADDR": "127.0.0.1",
            "HUB_URL": "http://127.0.0.1:9", "WANDELOOM_SKIP_IDENTITY_BIND": "1",
            "WANDELOOM_DISABLE_TUNNEL": "1", "PATH": "/usr/bin:/bin",
        }
        self.env.update(extra_env or {})
        self.proc = None

    def start(self):
        self.log = open(os.path.join(self.work, "out-%d.log" % self.port), "ab")
        self.proc = subprocess.Popen([BINARY], env=self.env, cwd=self.work, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + PATIENCE
        while time.time() < deadline and self.proc.poll() is None:
            try:
                if call(self.port, "GET", "/health")[0] == 200:
                    return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("server did not become healthy:\n" + self.output())

    def command(self, *args, env=None):
        e = dict(self.env)
        e.update(env or {})
        return subprocess.run([BINARY, *args], env=e, cwd=self.work, capture_output=True, text=True,
                              timeout=PATIENCE)

    def terminate(self, limit=PATIENCE):
        """SIGTERM; returns (exit status, seconds to exit)."""
        began = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=limit)
        self.log.close()
        return rc, time.monotonic() - began

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            self.log.close()

    def output(self):
        with open(os.path.join(self.work, "out-%d.log" % self.port), "rb") as f:
            return f.read().decode(errors="replace")


def seed(data):
    """An administrator with a device token in one group, written while no server runs."""
    token = "wld_" + uuid.uuid4().hex
    user, group = str(uuid.uuid4()), str(uuid.uuid4())
    db = sqlite3.connect(os.path.join(data, "wandeloom.db"))
    now = stamp()
    db.execute("INSERT INTO users (id, name, email, password_hash, role, is_guest, allow_paid_api, is_active, "
               "api_token_hash, preferences, created_at, updated_at) VALUES (?, 'Owner', 'owner@example.test', '', "
               "'admin', 0, 0, 1, '', '{}', ?, ?)", (user, now, now))
    db.execute("INSERT INTO device_tokens (id, user_id, name, kind, token_hash, created_at) VALUES (?, ?, 'test', "
               "'user', ?, ?)", (str(uuid.uuid4()), user, hashlib.sha256(token.encode()).hexdigest(), now))
    db.execute("INSERT INTO groups (id, name, created_by, created_at) VALUES (?, 'g', ?, ?)", (group, user, now))
    db.execute("INSERT INTO group_members (id, group_id, user_id, role, created_at) VALUES (?, ?, ?, 'owner', ?)",
               (str(uuid.uuid4()), group, user, now))
    db.commit()
    db.close()
    return token, group


def new_trip(port, token, group, title):
    body = json.dumps({"title": title, "group_id": group, "start_date": "2027-03-01",
                       "end_date": "2027-03-02"})
    status, data = call(port, "POST", "/api/trips", token, body)
    return status, (json.loads(data).get("id") if status == 201 else None)


def jpeg(color):
    return subprocess.run(["convert", "-size", "64x48", "xc:" + color, "jpg:-"], check=True,
                          capture_output=True).stdout


def upload(port, token, trip, data):
    boundary = "wlboundary" + uuid.uuid4().hex
    body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.jpg\"\r\n"
             "Content-Type: image/jpeg\r\n\r\n" % boundary).encode() + data +
            ("\r\n--%s--\r\n" % boundary).encode())
    status, out = call(port, "POST", "/api/trips/%s/photos" % trip, token, body,
                       "multipart/form-data; boundary=" + boundary)
    assert status == 201, (status, out)
    return json.loads(out)


class Writers:
    """`n` threads adding trips back to back; remembers each acknowledged one and when."""

    def __init__(self, port, token, group, n=16):
        self.acked = []  # (monotonic time of the answer, id)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(port, token, group, i)) for i in range(n)]
        for t in self.threads:
            t.start()

    def run(self, port, token, group, i):
        k = 0
        while not self.stop.is_set():
            k += 1
            try:
                status, trip = new_trip(port, token, group, "w%d-%d" % (i, k))
            except OSError:
                return  # the server went away: whatever was answered before counts
            if status == 201:
                with self.lock:
                    self.acked.append((time.monotonic(), trip))

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()

    def acked_before(self, t):
        with self.lock:
            return [trip for at, trip in self.acked if at < t]


def trip_ids(data):
    db = sqlite3.connect(os.path.join(data, "wandeloom.db"))
    ids = {r[0] for r in db.execute("SELECT id FROM trips")}
    db.close()
    return ids


def tree(path):
    """Every file under `path` with its SHA-256, but the instance lock's."""
    out = {}
    for root, _, files in os.walk(path):
        for f in files:
            if f.startswith(".instance.lock"):
                continue
            p = os.path.join(root, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, path)] = hashlib.sha256(fh.read()).hexdigest()
    return out


class ProcessTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wl-ops-")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def server(self, name="data", extra_env=None):
        s = Server(self.work, os.path.join(self.work, name), extra_env)
        self.servers.append(s)
        return s

    def seeded(self, name="data"):
        """A migrated, seeded data directory with its server running."""
        s = self.server(name).start()
        self.assertEqual(s.terminate()[0], 0, s.output())
        token, group = seed(s.data)
        return s.start(), token, group

    def test_sigterm_under_load_loses_no_acknowledged_write_and_exits_0(self):
        s, token, group = self.seeded()
        w = Writers(s.port, token, group)
        while len(w.acked_before(time.monotonic())) < 50:
            time.sleep(0.01)
        rc, took = s.terminate(limit=11)
        w.finish()
        self.assertEqual(rc, 0, s.output())
        print("exit after SIGTERM under load: %.2f s" % took, file=sys.stderr)
        acked = {t for _, t in w.acked}
        self.assertTrue(acked <= trip_ids(s.data), "acknowledged writes lost: %d" % len(acked - trip_ids(s.data)))
        self.assertIn('"msg":"stopped"', s.output())

    def test_backup_under_load_restores_into_a_fresh_directory(self):
        s, token, group = self.seeded()
        status, trip = new_trip(s.port, token, group, "photos")
        self.assertEqual(status, 201)
        photos = [jpeg(c) for c in ("red", "green", "blue")]
        for p in photos:
            upload(s.port, token, trip, p)
        w = Writers(s.port, token, group)
        while len(w.acked_before(time.monotonic())) < 30:
            time.sleep(0.01)
        began = time.monotonic()
        backup = os.path.join(self.work, "backup")
        out = s.command("backup", backup)
        after = len(w.acked_before(time.monotonic()))
        w.finish()
        self.assertEqual(out.returncode, 0, out.stderr)
        must = w.acked_before(began)
        self.assertGreater(after, len(must), "writes did not go on during the backup")
        with open(os.path.join(backup, "manifest.json")) as f:
            manifest = json.load(f)
        names = {f["path"] for f in manifest["files"]}
        self.assertIn("wandeloom.db", names)
        self.assertFalse(any(".instance.lock" in n for n in names))
        self.assertEqual(sum(n.startswith("media/") for n in names), 9)  # 3 photos x 3 renditions

        fresh = self.server("fresh")
        out = fresh.command("restore", backup)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.isdir(os.path.join(fresh.data, ".before-restore")))
        fresh.start()
        # Removed once the restored server listens, just after it first answers.
        deadline = time.time() + PATIENCE
        while time.time() < deadline and os.path.exists(os.path.join(fresh.data, ".before-restore")):
            time.sleep(0.05)
        self.assertFalse(os.path.exists(os.path.join(fresh.data, ".before-restore")))
        for t in must:
            self.assertEqual(call(fresh.port, "GET", "/api/trips/" + t, token)[0], 200, t)
        status, listing = call(fresh.port, "GET", "/api/trips/%s/photos" % trip, token)
        self.assertEqual(status, 200, listing)
        listing = json.loads(listing)
        rows = listing["data"] if isinstance(listing, dict) else listing
        served = []
        for row in rows:
            url = urllib.parse.urlsplit(row["original_url"])
            status, data = call(fresh.port, "GET", url.path + ("?" + url.query if url.query else ""))
            self.assertEqual(status, 200)
            served.append(data)
        self.assertEqual(sorted(served), sorted(photos))
        out = fresh.command("check")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("integrity: 1\n  ok\n", out.stdout)

    def test_damaged_backup_is_refused_and_changes_nothing(self):
        s, token, group = self.seeded()
        self.assertEqual(new_trip(s.port, token, group, "kept")[0], 201)
        backup = os.path.join(self.work, "backup")
        self.assertEqual(s.command("backup", backup).returncode, 0)
        out = s.command("restore", backup)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("already in use", out.stderr)  # the running server's lock
        self.assertEqual(s.terminate()[0], 0)
        before = tree(s.data)
        cases = [("database", "wandeloom.db"), ("manifest size", None)]
        for name, victim in cases:
            with self.subTest(name):
                broken = os.path.join(self.work, "broken-" + name.replace(" ", "-"))
                shutil.copytree(backup, broken)
                if victim:
                    with open(os.path.join(broken, victim), "r+b") as f:
                        f.seek(200)
                        byte = f.read(1)
                        f.seek(200)
                        f.write(bytes([byte[0] ^ 0xFF]))
                else:
                    with open(os.path.join(broken, "manifest.json")) as f:
                        m = json.load(f)
                    m["files"][0]["size"] += 1
                    with open(os.path.join(broken, "manifest.json"), "w") as f:
                        json.dump(m, f)
                out = s.command("restore", broken)
                self.assertEqual(out.returncode, 1, out.stdout)
                self.assertIn("does not match its checksum", out.stderr)
                self.assertEqual(tree(s.data), before)

    def test_check_finds_an_orphan_in_each_direction(self):
        s, token, group = self.seeded()
        _, trip = new_trip(s.port, token, group, "photos")
        upload(s.port, token, trip, jpeg("red"))
        out = s.command("check")
        self.assertEqual(out.returncode, 0, out.stdout)
        db = sqlite3.connect(os.path.join(s.data, "wandeloom.db"))
        photo_id, key = db.execute("SELECT id, preview_key FROM photos").fetchone()
        db.close()
        os.remove(os.path.join(s.data, "media", key))
        planted = os.path.join(s.data, "media", "photos", trip, "planted.jpg")
        with open(planted, "wb") as f:
            f.write(b"orphan")
        out = s.command("check")
        self.assertEqual(out.returncode, 1)
        self.assertIn("rows naming missing media: 1\n  %s preview_key %s\n" % (photo_id, key), out.stdout)
        self.assertIn("photos/%s/planted.jpg" % trip, out.stdout)
        self.assertTrue(os.path.exists(planted), "check without --fix-orphans removed a file")
        out = s.command("check", "--fix-orphans")
        self.assertEqual(out.returncode, 1)
        self.assertIn("already in use", out.stderr)  # not while the server runs
        self.assertEqual(s.terminate()[0], 0)
        s.command("check", "--fix-orphans")
        self.assertFalse(os.path.exists(planted))

    def test_automatic_backups_keep_the_newest_and_report_to_admins(self):
        s, token, group = self.seeded()
        self.assertEqual(s.terminate()[0], 0)
        backups = os.path.join(self.work, "auto")
        s.env.update(WANDELOOM_BACKUP_DIR=backups, WANDELOOM_BACKUP_INTERVAL="1s", WANDELOOM_BACKUP_KEEP="2")
        s.start()
        deadline = time.time() + PATIENCE
        while time.time() < deadline and s.output().count('"msg":"backup: done"') < 3:
            time.sleep(0.1)
        self.assertGreaterEqual(s.output().count('"msg":"backup: done"'), 3, s.output())
        status, body = call(s.port, "GET", "/api/admin/backup", token)
        self.assertEqual(status, 200, body)
        report = json.loads(body)
        self.assertEqual(report["keep"], 2)
        self.assertTrue(report["last_result"]["ok"], report)
        self.assertEqual(s.terminate()[0], 0)
        kept = sorted(os.listdir(backups))
        self.assertEqual(len(kept), 2, kept)
        for k in kept:
            self.assertTrue(os.path.exists(os.path.join(backups, k, "manifest.json")), k)

    def test_postgres_and_s3_are_refused_with_directions(self):
        s = self.server()
        cases = [
            ({"DATABASE_URL": "postgres://nobody@127.0.0.1:9/none"}, "pg_dump"),
            ({"S3_ACCESS_KEY": "k", "S3_SECRET_KEY": "s", "S3_ENDPOINT": "http://127.0.0.1:9"}, "versioning"),
        ]
        for env, hint in cases:
            for command in ("backup", "restore"):
                with self.subTest(command=command, hint=hint):
                    out = s.command(command, os.path.join(self.work, "b"), env=env)
                    self.assertEqual(out.returncode, 1)
                    self.assertIn(hint, out.stderr)

    def test_health_and_metrics(self):
        s, token, group = self.seeded()
        status, body = call(s.port, "GET", "/health")
        self.assertEqual(status, 200)
        health = json.loads(body)
        self.assertEqual(list(health)[0], "status")
        self.assertEqual(health["status"], "ok")
        self.assertEqual(health["database"], {"driver": "sqlite", "state": "ok"})
        self.assertEqual(health["storage"], {"kind": "local", "state": "ok"})
        self.assertEqual(health["tunnel"], {"state": "disabled"})

        from prometheus_client.parser import text_string_to_metric_families

        def requests(route, code):
            status, body = call(s.port, "GET", "/metrics")
            self.assertEqual(status, 200)
            total = 0
            families = {f.name: f for f in text_string_to_metric_families(body.decode())}
            for sample in families["wandeloom_http_requests"].samples:
                if sample.labels.get("route") == route and sample.labels.get("status") == code:
                    total += sample.value
            self.assertIn("wandeloom_http_request_duration_seconds", families)
            self.assertIn("wandeloom_db_write_lane_wait_seconds", families)
            return total

        before = requests("/health", "200")
        for _ in range(3):
            call(s.port, "GET", "/health")
        self.assertEqual(requests("/health", "200"), before + 3)
        trips = requests("/api/trips", "201")
        new_trip(s.port, token, group, "counted")
        self.assertEqual(requests("/api/trips", "201"), trips + 1)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
