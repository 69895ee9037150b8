#!/usr/bin/env python3
"""Recorded answers: the API's status and body for a fixed list of requests, to show that a
change of structure left every answer byte-identical.

Usage:
  bench/answers.py record BINARY OUT        writes the answers of BINARY to OUT
  bench/answers.py compare BINARY EXPECTED  exits 1 and prints a diff when they differ

  bench/answers.py compare build/wandeloom bench/answers-baseline.txt
  scripts/with-postgres bench/answers.py compare build/wandeloom bench/answers-baseline-postgres.txt --postgres

The server runs on a throwaway data directory on loopback (SQLite; under scripts/with-postgres
add --postgres to use a fresh database on the server of WANDELOOM_TEST_DATABASE_URL instead). It is paired
through POST /api/pair with the code of its bootstrap invite, then a small workspace is made
through the API: a group, places, a trip with days, stops, a block, to-dos, events, an album,
an inbox item. Only what differs per run is normalised: ids become <id1>, <id2>, ... in order
of first appearance, timestamps of the run's own days become <now>, bearer tokens <token>,
media link signatures st=<signature>. A body of several lines is written as a JSON string.
"""
import argparse
import base64
import difflib
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

MISSING = "00000000-0000-4000-8000-000000000000"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary, db_url=None):
        self.dir = tempfile.mkdtemp(prefix="wl-answers-")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        env = {"HOME": self.dir, "DATA_DIR": self.data, "PORT": str(self.port), "BIND_ADDR": "127.0.0.1",
               "HUB_URL": "http://127.0.0.1:9", "WANDELOOM_SKIP_IDENTITY_BIND": "1",
               "WANDELOOM_DISABLE_TUNNEL": "1", "PATH": "/usr/bin:/bin", "TZ": "UTC"}
        if db_url:
            env["DATABASE_URL"] = db_url
        self.log = open(os.path.join(self.dir, "out.log"), "ab")
        self.proc = subprocess.Popen([os.path.abspath(binary)], env=env, cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("server exited; see " + self.dir)
            try:
                if self.call("GET", "/health")[0] == 200 and os.path.exists(self.invite()):
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise SystemExit("server did not become healthy; see " + self.dir)

    def invite(self):
        return os.path.join(self.data, "pairing-invite.txt")

    def call(self, method, path, body=None, token=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {}
        if token:
            headers["Authorization"] = "Bearer " + token
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        if body is not None:
            headers["Content-Type"] = "application/json"
        try:
            c.request(method, path, body=body, headers=headers)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def pair(self):
        with open(self.invite()) as f:
            url = [line for line in f.read().splitlines() if line.strip()][-1]
        offer = url.split("#offer2=", 1)[1]
        offer += "=" * (-len(offer) % 4)
        code = json.loads(base64.urlsafe_b64decode(offer))["code"]
        status, body = self.call("POST", "/api/pair", {"code": code, "device_name": "answers"})
        if status not in (200, 201):
            raise SystemExit(f"pairing failed: {status} {body!r}")
        return json.loads(body)["device_token"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
STAMP = re.compile(r"(\d{4}-\d{2}-\d{2})[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?")
CALENDAR_STAMP = re.compile(r"(\d{4})(\d{2})(\d{2})T\d{6}Z")
SIGNATURE = re.compile(r"st=[0-9]+\.[0-9a-f]+")
TOKEN = re.compile(r"\b[0-9a-f]{40,}\b|\b[A-Za-z0-9_-]{43,}\b")


class Normaliser:
    """Maps per-run values to stable placeholders, ids numbered in order of first appearance."""

    def __init__(self):
        self.ids = {}
        self.days = {time.strftime("%Y-%m-%d", time.gmtime(time.time() + d * 86400)) for d in (-1, 0, 1)}

    def id(self, value):
        if value == MISSING:
            return value
        if value not in self.ids:
            self.ids[value] = f"<id{len(self.ids) + 1}>"
        return self.ids[value]

    def __call__(self, text):
        text = UUID.sub(lambda m: self.id(m.group(0)), text)
        text = STAMP.sub(lambda m: "<now>" if m.group(1) in self.days else m.group(0), text)
        text = CALENDAR_STAMP.sub(
            lambda m: "<now>" if "-".join(m.groups()) in self.days else m.group(0), text)
        text = SIGNATURE.sub("st=<signature>", text)
        return TOKEN.sub("<token>", text)


class Session:
    """Runs requests and keeps every answer as one line: method path -> status body."""

    def __init__(self, server, token):
        self.server = server
        self.token = token
        self.norm = Normaliser()
        self.lines = []

    def req(self, method, path, body=None, token=..., note=""):
        status, raw = self.server.call(method, path, body, self.token if token is ... else token)
        text = raw.decode("utf-8", "replace")
        if "\n" in text:
            text = json.dumps(text)  # one answer, one line
        self.lines.append(f"{method} {self.norm(path)}{note} -> {status} {self.norm(text)}")
        try:
            return status, json.loads(raw) if raw else None
        except ValueError:
            return status, None

    def made(self, method, path, body):
        status, doc = self.req(method, path, body)
        if status not in (200, 201) or not isinstance(doc, dict) or "id" not in doc:
            raise SystemExit(f"seeding failed at {method} {path}: {status} {doc}")
        return doc["id"]


def scenario(s):
    # The workspace, every answer of its making recorded too.
    group = s.made("POST", "/api/groups", {"name": "Travellers"})
    s.req("POST", f"/api/groups/{group}/messages", {"content": "hello"})
    places = [s.made("POST", "/api/places", {"name": name, "group_id": group, "category": cat, "lat": lat,
                                             "lng": lng, "notes": "n"})
              for name, cat, lat, lng in [("Museum", "museum", 35.1, 135.1), ("Temple", "temple", 35.2, 135.2),
                                          ("Cafe", "cafe", 35.3, 135.3), ("Parking", "parking", 35.4, 135.4)]]
    museum, temple, cafe, parking = places
    trip = s.made("POST", "/api/trips", {"title": "Kyoto", "start_date": "2026-05-01", "end_date": "2026-05-03",
                                         "group_id": group})
    block = s.made("POST", f"/api/trips/{trip}/slots", {"day_number": 1, "slot_type": "lunch", "order": 0})
    s.made("POST", f"/api/trips/{trip}/places", {"place_id": museum, "slot_id": block})
    s.made("POST", f"/api/trips/{trip}/places", {"place_id": temple, "day_number": 1, "order": 5,
                                                 "departure_place_id": parking})
    s.made("POST", f"/api/trips/{trip}/places", {"place_id": cafe, "day_number": 2})
    s.made("POST", f"/api/trips/{trip}/places", {"place_id": cafe, "day_number": 0})
    todo = s.made("POST", f"/api/trips/{trip}/todos", {"title": "Book the ferry", "due_at": "2026-04-20T10:00:00Z"})
    s.req("POST", f"/api/trips/{trip}/todos", {"title": "Pack"})
    s.req("POST", f"/api/trips/{trip}/todos/{todo}/check", {"done": True})
    event = s.made("POST", "/api/events", {"name": "Jazz Night", "venue": "Blue Note", "lat": 35.1, "lng": 135.2,
                                           "start_time": "2026-05-01T20:30:00+09:00"})
    s.req("POST", "/api/events", {"name": "Market", "lat": 35.3, "lng": 135.3, "start_time": "2026-05-02T09:00:00Z"})
    album = s.made("POST", "/api/albums", {"title": "Kyoto album", "description": "d", "group_id": group})
    s.req("POST", f"/api/albums/{album}/trips", {"trip_id": trip})
    s.req("POST", "/api/inbox", {"url": "https://example.test/a", "title": "A link", "note": "look"})
    s.req("POST", f"/api/places/{museum}/reactions", {"type": "like"})
    s.req("PUT", "/api/preferences", {"language": "en"})

    # Reads.
    for path in ["/api/auth/me", "/api/groups", f"/api/groups/{group}/members", f"/api/groups/{group}/messages",
                 "/api/places", "/api/places?limit=2", "/api/places?q=Tem", "/api/places/filters",
                 f"/api/places/nearby?lat=35.1&lng=135.1", "/api/places/bounds?south=35&west=135&north=36&east=136",
                 f"/api/places/{museum}", f"/api/places/{museum}/reactions", "/api/trips", f"/api/trips/{trip}",
                 f"/api/trips/{trip}/places", f"/api/trips/{trip}/timeline", f"/api/trips/{trip}/slots",
                 f"/api/trips/{trip}/todos", f"/api/trips/{trip}/members", f"/api/trips/{trip}/export",
                 f"/api/trips/{trip}/export.ics", f"/api/trips/{trip}/export.gpx", "/api/events",
                 "/api/events/matches", "/api/albums", f"/api/albums/{album}", f"/api/albums/{album}/photos",
                 "/api/inbox", "/api/preferences", "/api/users", "/api/users/directory", "/api/devices",
                 "/api/admin/settings", f"/api/trips/{trip}/photos", "/api/photos"]:
        s.req("GET", path)

    # Refusals and failures.
    s.req("GET", "/api/trips", token=None, note=" (no token)")
    s.req("GET", "/api/trips", token="not-a-token", note=" (bad token)")
    for path in [f"/api/trips/{MISSING}", "/api/trips/not-a-uuid", f"/api/trips/{MISSING}/timeline",
                 f"/api/places/{MISSING}", f"/api/albums/{MISSING}", f"/api/groups/{MISSING}/members",
                 "/api/nothing-here", f"/api/trips/{trip}/todos/{MISSING}"]:
        s.req("GET", path)
    s.req("POST", "/api/trips", {})
    s.req("POST", "/api/trips", b"{not json")
    s.req("POST", "/api/trips", {"title": "X", "start_date": "2026-05-03", "end_date": "2026-05-01",
                                 "group_id": group})
    s.req("POST", "/api/places", {"group_id": group})
    s.req("POST", "/api/places", {"name": "x", "group_id": MISSING})
    s.req("POST", f"/api/trips/{trip}/places", {"place_id": MISSING, "day_number": 1})
    s.req("POST", f"/api/trips/{trip}/slots", {"day_number": 9, "slot_type": "lunch"})
    s.req("PUT", f"/api/events/{event}", {"lat": 500})
    s.req("POST", "/api/groups", {"name": ""})
    s.req("POST", f"/api/albums/{album}/photos", {"photo_ids": "x"})
    s.req("DELETE", f"/api/inbox/{MISSING}")
    s.req("PUT", f"/api/trips/{trip}/places/reorder", {"nothing": True})

    # Changes, then the reads they touch.
    s.req("PUT", f"/api/trips/{trip}", {"title": "Kyoto and Nara"})
    s.req("PUT", f"/api/places/{cafe}/archive")
    s.req("GET", f"/api/trips/{trip}")
    s.req("GET", "/api/places")
    s.req("DELETE", f"/api/trips/{trip}/todos/{todo}")
    s.req("DELETE", f"/api/trips/{trip}")
    s.req("GET", f"/api/trips/{trip}")
    s.req("GET", "/api/trips")


PSQL = "/usr/lib/postgresql/15/bin/psql"


def admin_sql(admin_url, statement):
    subprocess.run([PSQL, admin_url, "-qc", statement], check=True, capture_output=True)


def run(binary, admin_url):
    """One run on a fresh database: a new data directory, and on PostgreSQL a new database."""
    db_url = None
    if admin_url:
        name = "wl_answers_" + os.urandom(6).hex()
        admin_sql(admin_url, f"CREATE DATABASE {name}")
        parts = urllib.parse.urlsplit(admin_url)
        db_url = urllib.parse.urlunsplit(parts._replace(path="/" + name))
    try:
        server = Server(binary, db_url)
        try:
            s = Session(server, server.pair())
            scenario(s)
            return "\n".join(s.lines) + "\n"
        finally:
            server.stop()
    finally:
        if admin_url:
            admin_sql(admin_url, f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["record", "compare"])
    ap.add_argument("binary")
    ap.add_argument("file")
    ap.add_argument("--postgres", action="store_true", help="use WANDELOOM_TEST_DATABASE_URL")
    a = ap.parse_args()
    db_url = None
    if a.postgres:
        db_url = os.environ.get("WANDELOOM_TEST_DATABASE_URL")
        if not db_url:
            raise SystemExit("--postgres needs WANDELOOM_TEST_DATABASE_URL (run under scripts/with-postgres)")
    got = run(a.binary, db_url)
    if a.mode == "record":
        with open(a.file, "w") as f:
            f.write(got)
        print(f"{got.count(chr(10))} answers written to {a.file}")
        return 0
    with open(a.file) as f:
        want = f.read()
    if got == want:
        print(f"{got.count(chr(10))} answers identical")
        return 0
    sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True), a.file, "now"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
