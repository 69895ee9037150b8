#!/usr/bin/env python3
"""Trip import figures for the server binary: how long a large import takes, how long its
write transaction runs (on SQLite the single writer is held that long), and what another
user's small write waits meanwhile.

Starts the given server binary on loopback over a workspace from wl_seed (found next to the
binary, in bench/: ten users in one group, 1,000 places). First a reference: one user's small
write (POST /api/places) repeated with nothing else going on. Then, for each size, one import
of a document with that many places (each new to the group, every other one with a Google
place id) and twice as many stops over 30 days, while a second user repeats the same small
write back to back. Prints per size: the import's answer and wall time, the transaction's
time from the server's "trip imported" log line (when the binary logs one), and the small
writes' latency during the import (median and longest) beside the reference.

Usage: bench/import_lane.py build/wandeloom [places ...]   (default 2000 10000 20000)
The default sizes above 10,000 places are refused by a server that bounds imports; the
answer's status is printed either way.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="wl-import-")
        data = os.path.join(self.dir, "data")
        seed = os.path.join(os.path.dirname(binary), "bench", "wl_seed")
        out = subprocess.run([seed, data, "1000"], check=True, capture_output=True, text=True).stdout
        self.seed = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        with open(os.path.join(data, "bench-tokens.txt")) as f:
            self.tokens = f.read().split()
        self.port = free_port()
        self.log_path = os.path.join(self.dir, "out.log")
        env = {
            "HOME": self.dir,
            "DATA_DIR": data,
            "PORT": str(self.port),
            "BIND_ADDR": "127.0.0.1",
            "HUB_URL": "http://127.0.0.1:9",
            "WANDELOOM_SKIP_IDENTITY_BIND": "1",
            "WANDELOOM_DISABLE_TUNNEL": "1",
            "PATH": "/usr/bin:/bin",
        }
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary], env=env, cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if call(self.port, "GET", "/health")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("server did not become healthy; see " + self.log_path)

    def logged(self, msg):
        """The fields of every log line with this msg, in order."""
        out = []
        with open(self.log_path, "rb") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue
                if entry.get("msg") == msg:
                    out.append(entry)
        return out

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", self.dir])


def call(port, method, path, token="", body=b""):
    """One request on a fresh connection; returns (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        head = f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        if token:
            head += f"Authorization: Bearer {token}\r\n"
        if body:
            head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
        s.sendall(head.encode() + b"\r\n" + body)
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), rest


def document(places):
    ps, stops, slots = [], [], []
    for d in range(1, 31):
        slots.append({"id": f"s{d}", "day_number": d, "slot_type": "lunch", "start_time": "12:00",
                      "order": 1})
    for i in range(places):
        p = {"id": f"p{i}", "name": f"Imported place {i}", "lat": 10 + i * 1e-4, "lng": 20 + i * 1e-4,
             "category": "cafe", "notes": "from the benchmark", "metadata": {"n": i}}
        if i % 2 == 0:
            p["google_place_id"] = f"bench-gp-{i}"
        ps.append(p)
    for k in range(2 * places):
        day = 1 + k % 30
        tp = {"place_id": f"p{k % places}", "day_number": day, "order": k,
              "personal_notes": "note", "is_backup": k % 7 == 0}
        if k % 5 == 0:
            tp["slot_id"] = f"s{day}"
        if k % 3 == 0:
            tp["arrival_place_id"] = f"p{(k + 1) % places}"
        stops.append(tp)
    trip = {"title": f"Imported {places}", "start_date": "2027-03-01T00:00:00Z",
            "end_date": "2027-03-30T00:00:00Z", "status": "planning"}
    return json.dumps({"version": 1, "trip": trip, "slots": slots, "places": ps,
                       "trip_places": stops}).encode()


class SmallWrites:
    """Back-to-back POST /api/places by one user until stopped; latencies in seconds."""

    def __init__(self, server, token, group):
        self.server, self.token, self.group = server, token, group
        self.latencies, self.spans, self.failures = [], [], []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.n = 0

    def one(self):
        self.n += 1
        name = f"Small write {self.n} {time.time()}"
        body = json.dumps({"name": name, "lat": 1.0, "lng": 2.0, "group_id": self.group}).encode()
        start = time.perf_counter()
        status, answer = call(self.server.port, "POST", "/api/places", self.token, body)
        self.spans.append((start, time.perf_counter()))
        self.latencies.append(self.spans[-1][1] - start)
        # A write counts only when it answered 201 with the place it was asked to make.
        if status != 201 or json.loads(answer or b"{}").get("name") != name:
            self.failures.append(status)

    def run(self):
        while not self.done.is_set():
            self.one()
            time.sleep(0.002)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    sizes = [int(a) for a in sys.argv[2:]] or [2000, 10000, 20000]
    server = Server(binary)
    try:
        owner, other = server.tokens[0], server.tokens[1]
        status, body = call(server.port, "GET", f"/api/trips/{server.seed['SMALL_TRIP']}", owner)
        if status != 200:
            raise SystemExit(f"seeded trip not readable: {status}")
        group = json.loads(body)["group_id"]

        ref = SmallWrites(server, other, group)
        for _ in range(100):
            ref.one()
        if ref.failures:
            raise SystemExit(f"reference writes failed: {sorted(set(ref.failures))}")
        print(f"reference small write (no import): median {ms(statistics.median(ref.latencies))}, "
              f"longest {ms(max(ref.latencies))} over {len(ref.latencies)}")

        for places in sizes:
            doc = document(places)
            time.sleep(0.5)
            with SmallWrites(server, other, group) as writes:
                time.sleep(0.1)
                start = time.perf_counter()
                status, answer = call(server.port, "POST", "/api/trips/import", owner, doc)
                took = time.perf_counter() - start
            # The writes that overlapped the import.
            lat = [e - b for b, e in writes.spans if e > start and b < start + took]
            line = server.logged("trip imported")
            held = f"{line[-1]['write_ms']} ms" if line and line[-1].get("places") == places else "n/a"
            print(f"import of {places} places, {2 * places} stops ({len(doc) / 1e6:.1f} MB): "
                  f"{status} in {ms(took)}; transaction {held}")
            if status != 201:
                print(f"  answer: {answer[:200].decode(errors='replace')}")
            if writes.failures:
                print(f"  small writes failed meanwhile: {sorted(set(writes.failures))}")
            print(f"  small writes meanwhile: {len(lat)}, median {ms(statistics.median(lat))}, "
                  f"longest {ms(max(lat))}")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
