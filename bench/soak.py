#!/usr/bin/env python3
"""Soak run: 64 connections of mixed reads, writes and hostile requests against the real
server for a fixed time, then the figures that say whether it held:

  5xx answers, lost writes (every place whose creation was answered 2xx must be found exactly
  once afterwards), and RSS before, at peak (VmHWM) and 10 s after the load.

Usage:
  bench/soak.py BUILD_DIR [--seconds N] [--connections N] [--exports] [--db postgres]
                [--kill9] [--pg-restart]

BUILD_DIR holds `wandeloom` and `bench/wl_seed` (e.g. build-bench). With --db postgres the
run uses the database in WANDELOOM_TEST_DATABASE_URL: run it under scripts/with-postgres.
  --kill9       (SQLite) kills the server with SIGKILL halfway, restarts it on the same data
                and goes on; afterwards PRAGMA integrity_check must say ok.
  --pg-restart  (PostgreSQL) stops the database for 5 s a third of the way in; the server
                must answer (5xx, not hang) during the outage and recover without a restart.
  --connections N  concurrent clients (default 64).
  --exports     reads include the 280-stop trip's export (a large answer built anew each time).

RSS is printed idle (before the load), at peak, at the load's end, 10 s after it, and its
samples every second (rss_mb_each_s), so a climb without a plateau shows.
"""
import argparse
import base64
import http.client
import json
import os
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from hostile_rss import free_port, status_kb

CONNECTIONS = 64


class Server:
    def __init__(self, build, db_url=None):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="wl-soak-")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        self.db_url = db_url
        env = {k: v for k, v in os.environ.items() if k != "DATABASE_URL"}
        if db_url:
            env["DATABASE_URL"] = db_url
        out = subprocess.run([os.path.join(build, "bench", "wl_seed"), self.data, "2000"], env=env,
                             check=True, capture_output=True, text=True).stdout
        self.seed = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        self.proc = None
        self.start()

    def start(self):
        env = {"HOME": self.dir, "DATA_DIR": self.data, "PORT": str(self.port), "BIND_ADDR": "127.0.0.1",
               "HUB_URL": "http://127.0.0.1:9", "WANDELOOM_SKIP_IDENTITY_BIND": "1",
               "WANDELOOM_DISABLE_TUNNEL": "1", "PATH": "/usr/bin:/bin"}
        if self.db_url:
            env["DATABASE_URL"] = self.db_url
        self.log = open(os.path.join(self.dir, "out.log"), "ab")
        self.proc = subprocess.Popen([os.path.join(self.build, "wandeloom")], env=env, cwd=self.dir,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if call(self.port, "GET", "/health")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("server did not become healthy; see " + self.dir)

    def kill9(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.log.close()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def call(port, method, path, body=None, token=None, headers=None, conn=None, timeout=30):
    """One request; returns (status, parsed JSON or raw bytes). Reuses `conn` when given."""
    own = conn is None
    c = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    h = dict(headers or {})
    if token:
        h["Authorization"] = "Bearer " + token
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    if data is not None and "Content-Type" not in h:
        h["Content-Type"] = "application/json"
    try:
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        raw = r.read()
    finally:
        if own:
            c.close()
    try:
        return r.status, json.loads(raw) if raw else None
    except ValueError:
        return r.status, raw


class Load:
    def __init__(self, server, seconds, connections=CONNECTIONS, exports=False):
        self.server = server
        self.seconds = seconds
        self.connections = connections
        self.exports = exports
        self.samples = []  # VmRSS in kB, once a second
        self.lock = threading.Lock()
        self.statuses = {}
        self.written = []  # (name, id) of creations answered 2xx
        self.errors = 0    # transport failures (connection refused while the server restarts)
        self.group = None
        self.outage = None  # (start, end) of a planned outage: 5xx inside it are expected
        self.outage_5xx = 0
        self.during_outage = {}

    def note(self, status, t):
        with self.lock:
            self.statuses[status] = self.statuses.get(status, 0) + 1
            if self.outage and self.outage[0] <= t <= (self.outage[1] or 1e18):
                self.during_outage[status] = self.during_outage.get(status, 0) + 1
                if status >= 500:
                    self.outage_5xx += 1

    def worker(self, i, stop_at):
        s = self.server
        token = s.seed["TOKEN"]
        rng = random.Random(i)
        conn = None
        n = 0
        while time.time() < stop_at:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
            roll = rng.random()
            t = time.time()
            try:
                if roll < 0.55:
                    path = rng.choice([f"/api/trips/{s.seed['SMALL_TRIP']}", f"/api/trips/{s.seed['BIG_TRIP']}/timeline",
                                       "/api/places?limit=100", f"/api/places/nearby?lat={s.seed['LAT']}&lng={s.seed['LNG']}",
                                       f"/api/places?q={s.seed['QUERY']}&limit=50"]
                                      + ([f"/api/trips/{s.seed['BIG_TRIP']}/export"] if self.exports else []))
                    status, _ = call(s.port, "GET", path, token=token, conn=conn)
                elif roll < 0.9:
                    n += 1
                    name = f"soak-{i}-{n}-{rng.randrange(1 << 30)}"
                    status, body = call(s.port, "POST", "/api/places", {"name": name, "group_id": self.group,
                                        "lat": 35 + rng.random(), "lng": 135 + rng.random()}, token=token, conn=conn)
                    if 200 <= status < 300:
                        with self.lock:
                            self.written.append((name, body["id"]))
                else:
                    conn.close()
                    conn = None
                    status = self.hostile(rng)
                self.note(status, t)
            except (OSError, http.client.HTTPException):
                with self.lock:
                    self.errors += 1
                if conn:
                    conn.close()
                conn = None
                time.sleep(0.05)
        if conn:
            conn.close()

    def hostile(self, rng):
        s = self.server
        kind = rng.randrange(4)
        if kind == 0:  # an oversized unauthenticated pairing body
            return call(s.port, "POST", "/api/pair", b"[" + b"0," * 200_000 + b"0]")[0]
        if kind == 1:  # an absurd limit
            return call(s.port, "GET", "/api/places?limit=100000", token=s.seed["TOKEN"])[0]
        if kind == 2:  # a reorder naming thousands of places the trip does not have
            ids = [f"nope-{k}" for k in range(20_000)]
            return call(s.port, "PUT", f"/api/trips/{s.seed['SMALL_TRIP']}/places/reorder",
                        {"place_ids": ids}, token=s.seed["TOKEN"])[0]
        return call(s.port, "POST", "/api/trips", {"name": "x"}, token="wld_forged")[0]

    def run(self, midway=None):
        threads = []
        stop_at = time.time() + self.seconds
        for i in range(self.connections):
            threads.append(threading.Thread(target=self.worker, args=(i, stop_at), daemon=True))
            threads[-1].start()
        sampler = threading.Thread(target=self.sample, args=(stop_at,), daemon=True)
        sampler.start()
        if midway:
            midway()
        for t in threads:
            t.join()
        sampler.join()

    def sample(self, stop_at):
        while time.time() < stop_at:
            try:
                self.samples.append(status_kb(self.server.proc.pid, "VmRSS"))
            except OSError:  # between a kill and the restart
                pass
            time.sleep(1)


def verify_writes(server, written):
    """Every creation answered 2xx must exist exactly once."""
    lost, doubled = 0, 0
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    for name, pid in written:
        status, body = call(server.port, "GET", f"/api/places?q={name}&limit=5", token=server.seed["TOKEN"], conn=conn)
        rows = body.get("data", []) if isinstance(body, dict) else []
        found = [r for r in rows if r.get("name") == name]
        if status != 200 or not found:
            lost += 1
        elif len(found) > 1:
            doubled += 1
    conn.close()
    return lost, doubled


def pg_ctl(action):
    """Stops or starts the throwaway PostgreSQL of scripts/with-postgres."""
    pgdata, pgbin = os.environ["WANDELOOM_TEST_PGDATA"], os.environ["WANDELOOM_TEST_PGBIN"]
    cmd = [os.path.join(pgbin, "pg_ctl"), "-D", pgdata, "-w", "-l", os.path.join(pgdata, "log")]
    if action == "stop":
        cmd += ["-m", "fast", "stop"]
    else:
        cmd += ["-o", os.environ["WANDELOOM_TEST_PGOPTS"], "start"]
    if os.getuid() == 0:
        cmd = ["runuser", "-u", "postgres", "--"] + cmd
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("build")
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--connections", type=int, default=CONNECTIONS)
    ap.add_argument("--exports", action="store_true")
    ap.add_argument("--db", choices=["sqlite", "postgres"], default="sqlite")
    ap.add_argument("--kill9", action="store_true")
    ap.add_argument("--pg-restart", action="store_true")
    a = ap.parse_args()
    db_url = None
    if a.db == "postgres":
        db_url = os.environ.get("WANDELOOM_TEST_DATABASE_URL")
        if not db_url:
            raise SystemExit("--db postgres: run under scripts/with-postgres")
    if a.kill9 and a.db != "sqlite" or a.pg_restart and a.db != "postgres":
        raise SystemExit("--kill9 goes with SQLite, --pg-restart with PostgreSQL")

    server = Server(os.path.abspath(a.build), db_url)
    try:
        status, groups = call(server.port, "GET", "/api/groups", token=server.seed["TOKEN"])
        if status != 200 or not groups:
            raise SystemExit(f"GET /api/groups answered {status}; no figure printed")
        load = Load(server, a.seconds, a.connections, a.exports)
        load.group = groups["data"][0]["id"]
        rss_before = status_kb(server.proc.pid, "VmRSS")
        peak_before_kill = 0
        recovery = None

        def midway():
            nonlocal peak_before_kill, recovery
            if a.kill9:
                time.sleep(a.seconds / 2)
                peak_before_kill = status_kb(server.proc.pid, "VmHWM")
                server.kill9()
                server.start()
                print("killed with SIGKILL and restarted", file=sys.stderr)
            elif a.pg_restart:
                time.sleep(a.seconds / 3)
                load.outage = (time.time(), None)
                pg_ctl("stop")
                time.sleep(5)
                pg_ctl("start")
                back = time.time()
                load.outage = (load.outage[0], back)
                while time.time() - back < 60:
                    if call(server.port, "GET", "/api/places?limit=1", token=server.seed["TOKEN"])[0] == 200:
                        recovery = time.time() - back
                        break
                    time.sleep(0.2)

        load.run(midway)
        peak = max(status_kb(server.proc.pid, "VmHWM"), peak_before_kill)
        rss_end = status_kb(server.proc.pid, "VmRSS")
        time.sleep(10)
        rss_after = status_kb(server.proc.pid, "VmRSS")
        lost, doubled = verify_writes(server, load.written)
        fivexx = sum(v for k, v in load.statuses.items() if k >= 500)
        result = {
            "db": a.db, "seconds": a.seconds, "connections": a.connections, "requests": sum(load.statuses.values()),
            "statuses": {str(k): v for k, v in sorted(load.statuses.items())},
            "transport_errors": load.errors, "5xx": fivexx, "5xx_outside_outage": fivexx - load.outage_5xx,
            "writes_acknowledged": len(load.written), "writes_lost": lost, "writes_doubled": doubled,
            "rss_before_mb": round(rss_before / 1024, 1), "rss_peak_mb": round(peak / 1024, 1),
            "rss_end_mb": round(rss_end / 1024, 1), "rss_10s_after_mb": round(rss_after / 1024, 1),
            "rss_mb_each_s": " ".join(str(round(kb / 1024)) for kb in load.samples),
        }
        if a.pg_restart:
            result["statuses_during_outage"] = {str(k): v for k, v in sorted(load.during_outage.items())}
            result["recovered_after_s"] = None if recovery is None else round(recovery, 2)
        server.stop()
        if a.db == "sqlite":
            db = sqlite3.connect(os.path.join(server.data, "wandeloom.db"))
            result["integrity_check"] = db.execute("PRAGMA integrity_check").fetchone()[0]
            db.close()
        print(json.dumps(result, indent=1))
        ok = (lost == 0 and doubled == 0 and result["5xx_outside_outage"] == 0
              and result.get("integrity_check", "ok") == "ok"
              and (not a.pg_restart or recovery is not None))
        sys.exit(0 if ok else 1)
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", server.dir])


if __name__ == "__main__":
    main()
