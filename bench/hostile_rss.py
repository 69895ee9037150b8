#!/usr/bin/env python3
"""Hostile-input figures for the server binary: peak RSS and accept-loop log rate.

Starts the given server binary on loopback with a throwaway data directory, runs one
scenario against it and prints what it measured:

  pair1, pair3  1 or 3 concurrent unauthenticated POST /api/pair with a 100 MB JSON array
  unauth8       8 concurrent unauthenticated 100 MB bodies to an /api route
  emfile        descriptor exhaustion (limit 256): "accept failed" lines and CPU in 10 s
  bigreads      16 clients reading the 2,800-stop timeline and 500-place pages for 10 s
                (data from wl_seed next to the binary): RSS at peak and 10 s later
  imagebomb     one photo upload of a valid 50,000 x 50,000 grey PNG (2.5 gigapixels in a
                few MB; data from wl_seed): the answer, peak RSS and files left behind
  bigphoto      one photo upload of a 10,000 x 10,000 grey PNG (the largest accepted) padded
                to 80 MB with a private chunk: peak RSS, and the peak of private (anonymous)
                memory sampled every 5 ms, which a second copy of the upload would show
  tarpit        20 link resolutions held by a loopback listener that never answers: p50/p99
                of GET /api/trips/:id from another client, idle and meanwhile, and peak RSS
  slowvideo     20 clients (each its own loopback address) reading a 100 MB video at
                64 KB/s: the same p50/p99, and RSS meanwhile against idle

Peak RSS is the server's VmHWM from /proc/<pid>/status. Usage:
  bench/hostile_rss.py build/wandeloom pair1
"""
import glob
import json
import re
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

BODY = 100_000_000
PIECE = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, binary, fd_limit=None, seed=None, extra_env=None):
        self.dir = tempfile.mkdtemp(prefix="wl-hostile-")
        self.seed = {}
        if seed:
            out = subprocess.run(seed[:1] + [os.path.join(self.dir, "data")] + seed[1:], check=True,
                                 capture_output=True, text=True).stdout
            self.seed = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        self.port = free_port()
        self.log_path = os.path.join(self.dir, "out.log")
        env = {
            "HOME": self.dir,
            "DATA_DIR": os.path.join(self.dir, "data"),
            "PORT": str(self.port),
            "BIND_ADDR": "127.0.0.1",
            "HUB_URL": "http://127.0.0.1:9",
            "WANDELOOM_SKIP_IDENTITY_BIND": "1",
            "WANDELOOM_DISABLE_TUNNEL": "1",
            "PATH": "/usr/bin:/bin",
            **(extra_env or {}),
        }

        def limit():
            if fd_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary], env=env, cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=limit)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if request(self.port, b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n").startswith(b"HTTP/1.1 200"):
                    return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("server did not become healthy; see " + self.log_path)

    def count(self, msg):
        """Log lines with this msg (a byte search: a flooded log has millions of lines)."""
        with open(self.log_path, "rb") as f:
            return f.read().count(b'"msg":' + json.dumps(msg).encode())

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()
        subprocess.run(["rm", "-rf", self.dir])


def request(port, head, body_size=0, first=b""):
    """Sends `head`, then `first` and filler up to `body_size` bytes; returns the answer's start."""
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        s.sendall(head)
        sent = 0
        try:
            if first:
                s.sendall(first)
                sent = len(first)
            piece = b"0," * (PIECE // 2)
            while sent < body_size:
                n = min(len(piece), body_size - sent)
                s.sendall(piece[:n])
                sent += n
        except OSError:
            pass  # the server refused and closed: what a bounded server does
        try:
            return s.recv(256)
        except OSError:
            return b"(reset)"


def concurrent_bodies(server, path, count):
    head = (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {BODY}\r\n\r\n").encode()
    answers = []

    def one():
        answers.append(request(server.port, head, BODY, b"[").split(b"\r\n", 1)[0].decode(errors="replace"))

    threads = [threading.Thread(target=one) for _ in range(count)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"answers: {sorted(set(answers))} in {time.time() - start:.1f} s")
    # The figure means something only if every hostile body was refused with an answer.
    if len(answers) != count or not all(re.match(r"HTTP/1\.1 4\d\d ", a) for a in answers):
        raise SystemExit("not every body was refused with a 4xx answer; no figure printed")
    print(f"peak RSS (VmHWM): {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB")


def emfile(server):
    conns = []
    for _ in range(400):
        try:
            conns.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
        except OSError:
            break
    time.sleep(0.5)  # let the accept loop reach the limit
    before_lines = server.count("http: accept failed")
    before_cpu = cpu_seconds(server.proc.pid)
    time.sleep(10)
    lines = server.count("http: accept failed") - before_lines
    cpu = cpu_seconds(server.proc.pid) - before_cpu
    print(f"connections opened: {len(conns)}")
    print(f"'accept failed' WARN lines in 10 s: {lines}")
    print(f"server CPU in those 10 s: {cpu:.2f} s")
    print(f"log size: {os.path.getsize(server.log_path) / 1e6:.1f} MB")
    for c in conns:
        c.close()


def get(port, path, token):
    """One GET; returns (status, body length)."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
                  f"Connection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), len(body)


def bigreads(server):
    seed = server.seed
    paths = [f"/api/trips/{seed['TRIP_2800']}/timeline", "/api/places?limit=500",
             f"/api/trips/{seed['TRIP_2800']}/places"]
    # The figures mean something only if the big answers really are big.
    for p in paths:
        status, size = get(server.port, p, seed["TOKEN"])
        if status != 200 or size < 100_000:
            raise SystemExit(f"{p} answered {status} with {size} bytes; no figure printed")
        print(f"{p.split('?')[0]}: {size / 1e6:.1f} MB")
    stop = time.time() + 10
    counts, failures = [0], []

    def client(i):
        while time.time() < stop:
            status, _ = get(server.port, paths[i % len(paths)], seed["TOKEN"])
            if status != 200:
                failures.append(status)
            counts[0] += 1

    threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise SystemExit(f"{len(failures)} reads failed ({sorted(set(failures))}); no figure printed")
    print(f"reads: {counts[0]}")
    print(f"peak RSS (VmHWM): {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB")
    for after in (0, 5, 10):
        if after:
            time.sleep(5)
        print(f"RSS {after:2d} s after the burst: {status_kb(server.proc.pid, 'VmRSS') / 1024:.1f} MB")


def write_png(path, side, padding=0):
    """A valid 8-bit grey PNG of side x side black pixels, written by streaming zlib, with
    `padding` random bytes in a private chunk before the pixels."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, "big"))

    ihdr = side.to_bytes(4, "big") * 2 + bytes([8, 0, 0, 0, 0])
    step = 1000
    rows = bytes(side + 1) * step  # filter byte + pixels, `step` rows at a time
    z = zlib.compressobj(9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr))
        if padding:
            f.write(chunk(b"wlPd", os.urandom(padding)))
        for _ in range(side // step):
            if data := z.compress(rows):
                f.write(chunk(b"IDAT", data))
        f.write(chunk(b"IDAT", z.flush()) + chunk(b"IEND", b""))


def files_now(server):
    """Files in the data directory and libvips temporary files in the system temp directory."""
    data = os.path.join(server.dir, "data")
    return ({os.path.join(d, n) for d, _, names in os.walk(data) for n in names}
            | set(glob.glob(os.path.join(tempfile.gettempdir(), "vips-*.v"))))


def upload_photo(server, png):
    """Uploads the file at `png` into the seeded trip; prints and returns the answer's status line."""
    size = os.path.getsize(png)
    head_part = (b"--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\n"
                 b"Content-Type: image/png\r\n\r\n")
    tail = b"\r\n--b0undary--\r\n"
    head = (f"POST /api/trips/{server.seed['SMALL_TRIP']}/photos HTTP/1.1\r\nHost: x\r\n"
            f"Authorization: Bearer {server.seed['TOKEN']}\r\n"
            f"Content-Type: multipart/form-data; boundary=b0undary\r\n"
            f"Content-Length: {len(head_part) + size + len(tail)}\r\n\r\n").encode()
    start = time.time()
    with open(png, "rb") as f, socket.create_connection(("127.0.0.1", server.port), timeout=600) as s:
        s.sendall(head + head_part + f.read() + tail)
        try:
            answer = s.recv(4096)
        except OSError as e:
            answer = f"(no answer: {e})".encode()
    line = answer.split(b"\r\n", 1)[0].decode(errors="replace") or "(connection closed)"
    body = answer.partition(b"\r\n\r\n")[2][:100].decode(errors="replace")
    print(f"answer: {line} {body} in {time.time() - start:.1f} s")
    alive = server.proc.poll() is None
    print(f"server {'alive' if alive else f'exited with {server.proc.returncode}'}")
    if alive:
        print(f"peak RSS (VmHWM): {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB")
    return line


def imagebomb(server):
    png = os.path.join(server.dir, "bomb.png")
    write_png(png, 50_000)
    print(f"bomb: 50000 x 50000 grey PNG, {os.path.getsize(png) / 1e6:.1f} MB")
    before = files_now(server)
    upload_photo(server, png)
    print(f"files left behind: {sorted(files_now(server) - before) or 'none'}")


def bigphoto(server):
    png = os.path.join(server.dir, "big.png")
    write_png(png, 10_000, padding=80_000_000)
    print(f"photo: 10000 x 10000 grey PNG, {os.path.getsize(png) / 1e6:.1f} MB")
    peak, done = [0], threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], status_kb(server.proc.pid, "RssAnon"))
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        line = upload_photo(server, png)
    finally:
        done.set()
        sampler.join()
    if not line.startswith("HTTP/1.1 201"):
        raise SystemExit("the photo was not taken; the private-memory figure would mean nothing")
    print(f"peak private memory (RssAnon, sampled): {peak[0] / 1024:.1f} MB")
def timed_gets(port, path, token, count):
    """`count` GETs one after another; returns (p50, p99, max) in ms. Fails on any non-200."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        status, _ = get(port, path, token)
        times.append((time.perf_counter() - start) * 1000)
        if status != 200:
            raise SystemExit(f"{path} answered {status}; no figure printed")
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, (len(times) * 99) // 100)], times[-1]


def report_reads(server, label, count=200):
    seed = server.seed
    p50, p99, most = timed_gets(server.port, f"/api/trips/{seed['SMALL_TRIP']}", seed["TOKEN"], count)
    print(f"GET /api/trips/:id {label}: p50 {p50:.2f} ms, p99 {p99:.2f} ms, max {most:.2f} ms ({count} reads)")
    return p99


def tarpit(server):
    """Link resolutions to a listener that accepts and never answers."""
    pit = socket.socket()
    pit.bind(("127.0.0.1", 0))
    pit.listen(64)
    held = []

    def hold():
        while True:
            try:
                held.append(pit.accept()[0])
            except OSError:
                return  # the pit was closed

    threading.Thread(target=hold, daemon=True).start()
    url = f"http://127.0.0.1:{pit.getsockname()[1]}/slow"
    idle = report_reads(server, "idle")
    answers = []

    def one():
        try:
            answers.append(get(server.port, f"/api/resolve-url?url={url}", server.seed["TOKEN"])[0])
        except OSError as e:
            answers.append(str(e))

    threads = [threading.Thread(target=one) for _ in range(20)]
    for t in threads:
        t.start()
    deadline = time.time() + 5
    while len(held) < 16 and time.time() < deadline:
        time.sleep(0.01)
    print(f"tarpit holds {len(held)} connections")
    busy = report_reads(server, "meanwhile")
    pending = 20 - len(answers)
    print(f"link resolutions still pending after the reads: {pending}")
    print(f"p99 meanwhile / idle: {busy / idle:.1f}x")
    print(f"peak RSS (VmHWM): {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB")
    for c in held:
        c.close()
    pit.close()
    for t in threads:
        t.join()


def upload_video(server, size):
    seed = server.seed
    boundary = "wlbenchboundary"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.mp4\"\r\n"
            f"Content-Type: video/mp4\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=120) as s:
        s.sendall((f"POST /api/trips/{seed['SMALL_TRIP']}/videos HTTP/1.1\r\nHost: x\r\n"
                   f"Authorization: Bearer {seed['TOKEN']}\r\nConnection: close\r\n"
                   f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                   f"Content-Length: {len(head) + size + len(tail)}\r\n\r\n").encode())
        s.sendall(head)
        piece = b"v" * PIECE
        sent = 0
        while sent < size:
            n = min(PIECE, size - sent)
            s.sendall(piece[:n])
            sent += n
        s.sendall(tail)
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    head_bytes, _, body = data.partition(b"\r\n\r\n")
    if not head_bytes.startswith(b"HTTP/1.1 201"):
        raise SystemExit(f"video upload failed: {data[:300]!r}")
    return json.loads(body)["id"]


def slowvideo(server):
    size = 100_000_000
    video = upload_video(server, size)
    idle_rss = status_kb(server.proc.pid, "VmRSS") / 1024
    print(f"RSS after the upload: {idle_rss:.1f} MB")
    idle = report_reads(server, "idle")
    stop = threading.Event()
    started, got = [], []

    def reader(i):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
            s.bind((f"127.0.0.{10 + i}", 0))  # each reader is another client address
            s.settimeout(60)
            s.connect(("127.0.0.1", server.port))
            s.sendall((f"GET /api/photos/{video}/file HTTP/1.1\r\nHost: x\r\n"
                       f"Authorization: Bearer {server.seed['TOKEN']}\r\n\r\n").encode())
            first = s.recv(256)
            started.append(first.split(b"\r\n", 1)[0].decode(errors="replace"))
            total = len(first)
            while not stop.is_set():
                total += len(s.recv(16 << 10))
                time.sleep(0.25)  # 64 KB/s at most
            got.append(total)

    threads = [threading.Thread(target=reader, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    while len(started) < 20:
        time.sleep(0.05)
    print(f"readers' answers: {sorted(set(started))}")
    time.sleep(1)
    busy = report_reads(server, "meanwhile")
    rss = status_kb(server.proc.pid, "VmRSS") / 1024
    print(f"p99 meanwhile / idle: {busy / idle:.1f}x")
    print(f"RSS with 20 slow readers: {rss:.1f} MB ({rss - idle_rss:+.1f} MB over idle)")
    print(f"peak RSS (VmHWM): {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB")
    stop.set()
    for t in threads:
        t.join()
    print(f"bytes the readers took: {sum(got) / 1e6:.1f} MB")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    binary, scenario = sys.argv[1], sys.argv[2]
    seed_bin = os.path.join(os.path.dirname(binary), "bench", "wl_seed")
    seed = {"bigreads": [seed_bin], "imagebomb": [seed_bin, "100"], "bigphoto": [seed_bin, "100"],
            "tarpit": [seed_bin, "100"], "slowvideo": [seed_bin, "100"]}.get(scenario)
    server = Server(binary, fd_limit=256 if scenario == "emfile" else None, seed=seed,
                    extra_env={"WANDELOOM_FETCH_ALLOW_PRIVATE": "1"} if scenario == "tarpit" else None)
    try:
        print(f"scenario {scenario}, idle RSS {status_kb(server.proc.pid, 'VmRSS') / 1024:.1f} MB")
        if scenario in ("pair1", "pair3"):
            concurrent_bodies(server, "/api/pair", int(scenario[-1]))
        elif scenario == "unauth8":
            concurrent_bodies(server, "/api/trips", 8)
        elif scenario == "emfile":
            emfile(server)
        elif scenario == "bigreads":
            bigreads(server)
        elif scenario == "imagebomb":
            imagebomb(server)
        elif scenario == "bigphoto":
            bigphoto(server)
        elif scenario == "tarpit":
            tarpit(server)
        elif scenario == "slowvideo":
            slowvideo(server)
        else:
            raise SystemExit(__doc__)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
