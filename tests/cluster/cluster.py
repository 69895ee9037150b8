"""Several real server processes on one throwaway PostgreSQL database and one S3 stand-in
(moto_server): the helpers shared by the cluster tests and bench/cluster.py."""
import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, method, path, body=None, token=None, conn=None, timeout=30, source="127.0.0.1"):
    """One request; (status, parsed JSON or None). Reuses `conn` when given. `source` is the
    loopback address it comes from (the server limits pairing per address)."""
    own = conn is None
    c = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    headers = {}
    if token:
        headers["Authorization"] = "Bearer " + token
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    try:
        c.request(method, path, body=data, headers=headers)
        r = c.getresponse()
        raw = r.read()
    finally:
        if own:
            c.close()
    try:
        return r.status, json.loads(raw) if raw else None
    except ValueError:
        return r.status, None


def psql(url, sql):
    out = subprocess.run(["psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", sql],
                         check=True, capture_output=True, text=True).stdout
    return out.strip()


class Database:
    """A fresh database on the PostgreSQL server of WANDELOOM_TEST_DATABASE_URL."""

    def __init__(self, base_url):
        self.name = "wl_cluster_%d_%d" % (os.getpid(), int(time.time() * 1000) % 10**9)
        psql(base_url, "CREATE DATABASE " + self.name)
        p = urllib.parse.urlsplit(base_url)
        self.url = urllib.parse.urlunsplit((p.scheme, p.netloc, "/" + self.name, p.query, ""))
        self.base = base_url

    def query(self, sql):
        return psql(self.url, sql)

    def drop(self):
        try:
            psql(self.base, "DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.name)
        except subprocess.CalledProcessError:
            pass


class Moto:
    """The S3 stand-in: WANDELOOM_TEST_MOTO_URL when given, else one started here."""

    def __init__(self):
        self.proc = None
        self.url = os.environ.get("WANDELOOM_TEST_MOTO_URL", "")
        if not self.url:
            if not shutil.which("moto_server"):
                raise RuntimeError("moto_server is not installed")
            port = free_port()
            self.proc = subprocess.Popen(["moto_server", "-H", "127.0.0.1", "-p", str(port)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.url = "http://127.0.0.1:%d" % port
            deadline = time.time() + 90
            while time.time() < deadline:
                try:
                    urllib.request.urlopen(self.url + "/", timeout=2).read()
                    break
                except OSError:
                    time.sleep(0.1)
        self.bucket = "wl-cluster-%d" % os.getpid()
        urllib.request.urlopen(urllib.request.Request(self.url + "/" + self.bucket, method="PUT"), timeout=10).read()

    def env(self):
        return {"S3_ENDPOINT": self.url, "S3_ACCESS_KEY": "testing", "S3_SECRET_KEY": "testing",
                "S3_BUCKET": self.bucket}

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


class Instance:
    """One server process; its log is kept in its own directory."""

    def __init__(self, binary, db_url, extra_env=None, wait=True):
        self.dir = tempfile.mkdtemp(prefix="wl-instance-")
        self.port = free_port()
        env = {"HOME": self.dir, "DATA_DIR": os.path.join(self.dir, "data"), "PORT": str(self.port),
               "BIND_ADDR": "127.0.0.1", "DATABASE_URL": db_url, "HUB_URL": "http://127.0.0.1:9",
               "WANDELOOM_SKIP_IDENTITY_BIND": "1", "WANDELOOM_DISABLE_TUNNEL": "1",
               "PUBLIC_APP_URL": "http://127.0.0.1:9088",
               "PATH": "/usr/bin:/bin", "WANDELOOM_WORKERS": "4"}
        env.update(extra_env or {})
        self.logpath = os.path.join(self.dir, "out.log")
        self.logfile = open(self.logpath, "ab")
        self.proc = subprocess.Popen([binary], env=env, cwd=self.dir, stdout=self.logfile,
                                     stderr=subprocess.STDOUT)
        if wait:
            self.wait_healthy()

    def wait_healthy(self, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("instance exited with %d:\n%s" % (self.proc.returncode, self.log()))
            try:
                if call(self.port, "GET", "/health", timeout=2)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("instance did not become healthy:\n" + self.log())

    def log(self):
        with open(self.logpath, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_lines(self, msg):
        out = []
        for line in self.log().splitlines():
            try:
                o = json.loads(line)
            except ValueError:
                continue
            if o.get("msg") == msg:
                out.append(o)
        return out

    def kill9(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logfile.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def bootstrap_code(instance):
    """The pairing code of the bootstrap offer an instance wrote at start."""
    with open(os.path.join(instance.dir, "data", "pairing-invite.txt")) as f:
        url = f.read().split()[-1]
    offer = url.split("offer2=", 1)[1]
    offer += "=" * (-len(offer) % 4)
    return json.loads(base64.urlsafe_b64decode(offer))["code"]


def pair(port, code, name="Device"):
    status, body = call(port, "POST", "/api/pair", {"code": code, "device_name": name})
    if status != 201:
        raise RuntimeError("pair answered %d %r" % (status, body))
    return body


class PushStandIn:
    """Counts the Web Push messages delivered to it, per path."""

    def __init__(self):
        counts = self.counts = {}
        lock = self.lock = threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with lock:
                    counts[self.path] = counts.get(self.path, 0) + 1
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def total(self):
        with self.lock:
            return sum(self.counts.values())

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def subscription_keys():
    """A browser's subscription keys: a P-256 public point and a 16-byte secret."""
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives import serialization
    key = ec.generate_private_key(ec.SECP256R1())
    point = key.public_key().public_bytes(serialization.Encoding.X962,
                                          serialization.PublicFormat.UncompressedPoint)
    b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
    return {"p256dh": b64(point), "auth": b64(os.urandom(16))}


def leader(instances):
    """The instance whose log last says it leads, among those still running."""
    best, at = None, ""
    for i in instances:
        if i.proc.poll() is not None:
            continue
        lines = i.log_lines("cluster: this instance leads the background work")
        if lines and lines[-1]["time"] > at:
            best, at = i, lines[-1]["time"]
    return best
