#!/usr/bin/env python3
"""Read and write throughput of one instance and of three behind nginx, on one PostgreSQL and
moto_server, with the CPU each request costs, and the delay between a write answered by one
instance and another instance answering the new value.

Usage (needs a Release server, wrk, nginx and moto_server: scripts/install-deps --bench --cluster):
  scripts/with-postgres bench/cluster.py build/wandeloom [seconds]

On a 2-core machine three instances share the same two cores with PostgreSQL, nginx and wrk,
so they cannot be faster than one: the figures say what the coordination costs, not how it
scales. CPU per request counts the instances, PostgreSQL and nginx (user + system time)."""
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cluster"))
import cluster  # noqa: E402
from cluster import Instance, call  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_times(pids):
    """pid -> user + system seconds, with what its ended children used (postgres backends)."""
    out = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[pid] = sum(int(x) for x in fields[11:15]) / TICK
        except OSError:
            pass
    return out


def cpu_spent(before, after):
    """Seconds spent between two cpu_times of the same processes (those alive at both)."""
    return sum(after[p] - before[p] for p in before if p in after)


def postgres_pids():
    """Our throwaway server's postmaster (started with -D WANDELOOM_TEST_PGDATA) and its backends."""
    found = subprocess.run(["pgrep", "-f", "-d", " ", "--", "-D " + os.environ["WANDELOOM_TEST_PGDATA"]],
                           capture_output=True, text=True).stdout.split()
    pids = [int(p) for p in found]
    for parent in list(pids):
        out = subprocess.run(["pgrep", "-P", str(parent)], capture_output=True, text=True).stdout
        pids += [int(p) for p in out.split()]
    return pids


class Nginx:
    def __init__(self, ports):
        self.dir = tempfile.mkdtemp(prefix="wl-bench-nginx-")
        self.port = cluster.free_port()
        servers = "".join("    server 127.0.0.1:%d;\n" % p for p in ports)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  upstream wandeloom {
%(servers)s    keepalive 64;
  }
  server {
    listen 127.0.0.1:%(port)d;
    location / {
      proxy_pass http://wandeloom;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
""" % {"d": self.dir, "servers": servers, "port": self.port})
        nginx = "/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else "nginx"
        self.proc = subprocess.Popen([nginx, "-c", conf, "-p", self.dir, "-g", "daemon off;"])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                if call(self.port, "GET", "/health")[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def pids(self):
        out = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout
        return [self.proc.pid] + [int(p) for p in out.split()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def wrk(port, token, trip, write, seconds):
    env = dict(os.environ, WL_TOKEN=token, WL_TRIP=trip, WL_WRITE="1" if write else "0")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cluster.lua")
    out = subprocess.run(["wrk", "-t2", "-c64", "-d%ds" % seconds, "--timeout", "5s", "-s", script,
                          "http://127.0.0.1:%d" % port], env=env, capture_output=True, text=True).stdout
    line = [l for l in out.splitlines() if l.startswith("WRK ")][0].split()
    requests, duration_us, bad, p99_us, sockerr, timeouts = (int(float(x)) for x in line[1:])
    return requests, requests / (duration_us / 1e6), p99_us / 1000, bad + sockerr + timeouts


def coherence_delays(ports, token, trip, pairs=500):
    """Per pair: the time from the writer's answer to another instance's first answer with the
    new title, in milliseconds."""
    conns = [cluster.http.client.HTTPConnection("127.0.0.1", p, timeout=30) for p in ports]
    delays, stale = [], 0
    for n in range(pairs):
        w, r = n % len(ports), (n + 1) % len(ports)
        title = "coherence %d" % n
        assert call(ports[w], "PUT", "/api/trips/" + trip, {"title": title}, token=token, conn=conns[w])[0] == 200
        answered = time.perf_counter()
        while True:
            status, got = call(ports[r], "GET", "/api/trips/" + trip, token=token, conn=conns[r])
            if status == 200 and got["title"] == title:
                break
            stale += 1
        delays.append((time.perf_counter() - answered) * 1000)
    for c in conns:
        c.close()
    return delays, stale


def raw_get(port, path, token):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path, headers={"Authorization": "Bearer " + token})
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


def check_reference(port, direct_port, token, trip):
    """The target must answer the trip read with 200 and the very bytes one instance serves
    directly, or the figures would measure something else. Writes still in flight from a
    write run may rename the trip meanwhile, so it compares once the direct answer holds still."""
    path = "/api/trips/" + trip
    deadline = time.time() + 10
    while True:
        want_status, want = raw_get(direct_port, path, token)
        status, body = raw_get(port, path, token)
        again = raw_get(direct_port, path, token)
        if want_status != 200 or json.loads(want)["id"] != trip:
            raise SystemExit("reference read answered %d %r" % (want_status, want[:200]))
        if again == (want_status, want):
            if status == 200 and body == want:
                return
            if time.time() > deadline:
                raise SystemExit("port %d answered %d %r, not the reference bytes" % (port, status, body[:200]))
        if time.time() > deadline:
            raise SystemExit("the reference read did not settle")
        time.sleep(0.2)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    pg = os.environ.get("WANDELOOM_TEST_DATABASE_URL")
    if not pg:
        raise SystemExit("run under scripts/with-postgres")
    moto = cluster.Moto()
    rows = []
    try:
        for count in (1, 3):
            db = cluster.Database(pg)
            instances = [Instance(binary, db.url, moto.env(), wait=False) for _ in range(count)]
            for i in instances:
                i.wait_healthy()
            nginx = Nginx([i.port for i in instances])
            try:
                owner = cluster.pair(instances[0].port, cluster.bootstrap_code(instances[0]))
                token = owner["device_token"]
                group = call(instances[0].port, "POST", "/api/groups", {"name": "Bench"}, token=token)[1]["id"]
                trip = call(instances[0].port, "POST", "/api/trips",
                            {"title": "bench", "group_id": group, "start_date": "2027-05-01",
                             "end_date": "2027-05-14"}, token=token)[1]["id"]
                targets = [("direct", instances[0].port)] if count == 1 else []
                targets.append(("nginx", nginx.port))
                for via, port in targets:
                    for write in (False, True):
                        check_reference(port, instances[0].port, token, trip)
                        pids = [i.proc.pid for i in instances] + postgres_pids() + nginx.pids()
                        before = cpu_times(pids)
                        n, rps, p99, errors = wrk(port, token, trip, write, seconds)
                        if errors:
                            raise SystemExit("%d of %d requests via %s failed: no figures printed" % (errors, n, via))
                        cpu_ms = cpu_spent(before, cpu_times(pids)) * 1000 / max(n, 1)
                        rows.append((count, via, "write" if write else "read", rps, p99, cpu_ms, errors))
                if count == 3:
                    delays, stale = coherence_delays([i.port for i in instances], token, trip)
            finally:
                nginx.stop()
                for i in instances:
                    i.stop()
                db.drop()
    finally:
        moto.stop()
    print("%-9s %-6s %-5s %10s %9s %12s %6s" % ("instances", "via", "kind", "req/s", "p99 ms", "CPU ms/req", "errors"))
    for count, via, kind, rps, p99, cpu, errors in rows:
        print("%-9d %-6s %-5s %10.0f %9.1f %12.3f %6d" % (count, via, kind, rps, p99, cpu, errors))
    delays.sort()
    print("coherence (write answered by one instance -> another answers it), %d pairs: "
          "p50 %.2f ms, p99 %.2f ms, max %.2f ms, stale answers %d"
          % (len(delays), statistics.median(delays), delays[int(len(delays) * 0.99) - 1], delays[-1], stale))


if __name__ == "__main__":
    main()
