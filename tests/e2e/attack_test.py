#!/usr/bin/env python3
"""The programs' surfaces against peers that mean harm: one table of attacks.

attack_test.py [--report] ORVANE FILTERSIM [NAME...]

Every row reproduces one attack against programs of its own, started in a folder of its
own with its own ports and paths, within a time limit, and checks what must hold:
- the resident memory of what it attacks stays within RSS_BOUND of what it was before
  the attack (sampled every 20 ms);
- the program ends within EXIT_WITHIN of its way out (a key of PC_KEYS, SIGTERM, or its
  start for a setting that cannot be had) with the status the README gives: 0 after a
  key, 128 + 15 after SIGTERM, 2 for the setting;
- where a line feeds batches, every batch sent is drawn: PC_LATENCY's file has one line
  for every column the program drew, set against the batches the row sent;
- nothing is left in the row's folder but what the row put there (no tap socket, no pty
  link, no hidden temporary output), and what the row put there is as it was;
- what the surface's own documents promise besides: a viewer of its own address
  (127.0.0.2) still served by the browser view, the tap's processor share far below a
  spin's, every byte of the line to the tap's clients, a storm of telnet commands said
  once and no note that blames the host's clock.
The browser view's rows run the program with PC_VIEW=http:0 and take the port it says on
standard error; their attacker connects to 127.0.0.1 alone and sends from one fixed
buffer. The servers, the line's peers and the tap's clients are the rows' own, on the
loopback or on Unix sockets in the row's folder.

--report runs the table against any build (also one from before a surface was hardened)
and prints every row's figures without failing. A row that fails or is not done by its
limit still sends SIGTERM to what it left running and says how long that took to end;
what is still running then is killed by PID and said to be. NAME runs only the rows whose
name holds it. Everything started here is ended by its PID.
"""
import os
import random
import re
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True

# A sanitizer's shadow memory grows with every thread a viewer gets (ThreadSanitizer's most):
# the bound there is what that costs, still far below what the floods send (300 MiB).
RSS_BOUND = (128 if os.environ.get("SANITIZED_BUILD") else 32) << 20
EXIT_WITHIN = 1.0
TERM_WAIT = 5.0  # how long a program that does not end on SIGTERM is waited for
# A thread that spins on a socket takes a whole core. The programs fed at the line rate
# take about 1% of one (README, Performance), a sanitizer build a few times that: a quarter
# of a core lies far from both, so a spin shows on a loaded machine and a slow build does not.
CPU_BOUND = 0.25
CPU_OVER = 2.0  # seconds the processor share is taken over
CHUNK = b"a" * (1 << 20)  # what every flood sends, over and over


def fail(message):
    raise AssertionError(message)


def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) << 10
    return 0


def cpu_seconds(pid):
    """The processor time (user and system) the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()  # from the state on: utime and stime are the 12th and 13th
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def program_env(settings):
    """No PC_ setting or display of the caller's; COM2..COM4 and the display off; then `settings`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PC_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(PC_COM1="none", PC_COM2="none", PC_COM3="none", PC_COM4="none", PC_DISPLAY="none")
    env.update(settings)
    return env


class Started:
    """A process of a row, in a session of its own in the row's folder, its standard error in
    a file, its resident memory sampled from the start on; settle() takes the base the attack
    is measured against. `files` is its limit of file descriptors."""

    def __init__(self, argv, work, env, name, files=None, sigterm_status=128 + signal.SIGTERM):
        self.sigterm_status = sigterm_status  # what SIGTERM must end it with
        self.killed = False
        self.problems = []  # a wrong status or a slow end: the row goes on, and fails
        self.err_path = os.path.join(work, name + ".err")
        limit = None
        if files is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_NOFILE, (files, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        with open(self.err_path, "wb") as err:
            self.start = time.monotonic()
            self.process = subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                                            preexec_fn=limit)
        self.pid = self.process.pid
        self.base = self.peak = 0
        self.ended = None  # (its way out, the seconds it took to end or None)
        self.sampling = True
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _sample(self):
        while self.sampling and self.process.poll() is None:
            try:
                self.peak = max(self.peak, rss(self.pid))
            except OSError:
                return
            time.sleep(0.02)

    def settle(self, seconds=0.3):
        """`seconds` after the start: what it holds now is the base."""
        time.sleep(max(0.0, self.start + seconds - time.monotonic()))
        self.alive("settling")
        self.base = rss(self.pid)
        self.peak = self.base

    def text(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def says(self, pattern, limit):
        """The first match of `pattern` on standard error, within `limit` s."""
        end = time.monotonic() + limit
        while True:
            m = re.search(pattern, self.text())
            if m:
                return m
            if self.process.poll() is not None:
                fail(f"the program ended with {self.process.returncode}: {self.text()}")
            if time.monotonic() > end:
                fail(f"nothing like {pattern!r} on standard error within {limit} s")
            time.sleep(0.05)

    def alive(self, what):
        if self.process.poll() is not None:
            fail(f"{what}: the program ended with {self.process.returncode}")

    def cpu_share(self, seconds):
        """The share of one core it uses over the next `seconds`."""
        used, start = cpu_seconds(self.pid), time.monotonic()
        time.sleep(seconds)
        return (cpu_seconds(self.pid) - used) / (time.monotonic() - start)

    def _ended(self, way_out, due, limit, status, what):
        try:
            got = self.process.wait(timeout=max(0.0, due + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.ended = (way_out, None)
            fail(f"{what}: still running {limit:.0f} s after {way_out}")
        finally:
            self.sampling = False
        took = time.monotonic() - due
        self.ended = (way_out, took)
        if got != status:
            self.problems.append(f"{what}: status {got} after {way_out}")
        if took > EXIT_WITHIN:
            self.problems.append(f"{what}: {took:.2f} s to end after {way_out}")
        return took

    def terminate(self, what):
        """SIGTERM; the time it took to end."""
        self.alive(what)
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        return self._ended("SIGTERM", start, TERM_WAIT, self.sigterm_status, what)

    def ends_after_key(self, due, what, status=0):
        """Waits for its end by a key due `due` s after the start; the time it took after that."""
        return self._ended("its key", self.start + due, TERM_WAIT, status, what)

    def ends_at_start(self, what, status=2):
        return self._ended("its start", self.start, TERM_WAIT, status, what)

    def kill(self):
        self.sampling = False
        if self.process.poll() is None:
            self.killed = True
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


class Program(Started):
    """The browser view's program: PC_VIEW=http:0 on a program of its own, the page and the
    status served once before the base is taken."""

    def __init__(self, orvane, work):
        super().__init__([orvane, "com1"], work, program_env({"PC_VIEW": "http:0"}), "program")
        end = time.monotonic() + 20
        self.port = None
        while self.port is None:
            if self.process.poll() is not None:
                fail(f"the program ended with {self.process.returncode}: {self.text()}")
            if time.monotonic() > end:
                fail("no port on standard error")
            m = re.search(r"PC_VIEW: the screen is on http://[^:]+:(\d+)/", self.text())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.05)
        # Settled: the page and the status served once each.
        viewer_request(self.port, "/")
        viewer_request(self.port, "/status")
        time.sleep(0.3)
        self.base = rss(self.pid)
        self.peak = self.base


def connect(port, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def read_reply(s, limit=1 << 20, timeout=5.0):
    """What the server sends until it closes (at most `limit` bytes, at most `timeout` s)."""
    s.settimeout(timeout)
    data = b""
    end = time.monotonic() + timeout
    try:
        while len(data) < limit and time.monotonic() < end:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


def status_of(reply):
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", reply)
    return int(m.group(1)) if m else None


def request(port, text, timeout=5.0):
    s = connect(port, timeout)
    try:
        s.sendall(text if isinstance(text, bytes) else text.encode())
        return read_reply(s, timeout=timeout)
    finally:
        s.close()


def viewer_request(port, path):
    """A viewer of its own address: the status and the body of GET `path`."""
    s = socket.socket()
    s.settimeout(5)
    try:
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        reply = read_reply(s)
    finally:
        s.close()
    head, _, body = reply.partition(b"\r\n\r\n")
    return status_of(head), body


def viewer_still_served(port, what):
    for path, marker in (("/", b"<html"), ("/status", b'"program"')):
        status, body = viewer_request(port, path)
        if status != 200 or marker not in body.lower():
            fail(f"{what}: a viewer got {status} for {path} while it ran")


def flood(port, head, seconds, total=300 << 20):
    """Sends `head`, then the fixed buffer until `total` bytes, the server closes or `seconds`."""
    s = connect(port)
    sent = 0
    end = time.monotonic() + seconds
    try:
        s.sendall(head)
        s.settimeout(0.5)
        while sent < total and time.monotonic() < end:
            try:
                sent += s.send(CHUNK)
            except socket.timeout:
                continue
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        s.close()
    return sent


# ---- The cases: each returns what it saw, or fails.

def case_long_request_line(p):
    reply = request(p.port, b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    if status_of(reply) != 414:
        fail(f"a 20 kB request line: {reply[:80]!r}")
    sent = flood(p.port, b"GET /", 8)
    return f"414; a 300 MiB line stopped after {sent >> 20} MiB"


def case_large_headers(p):
    reply = request(p.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + b"a" * 20000 + b"\r\n\r\n")
    if status_of(reply) != 431:
        fail(f"a 20 kB header: {reply[:80]!r}")
    many = b"".join(b"X-%d: 1\r\n" % i for i in range(200))
    reply = request(p.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many + b"\r\n")
    if status_of(reply) != 431:
        fail(f"200 headers: {reply[:80]!r}")
    sent = flood(p.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: ", 8)
    return f"431 both; a 300 MiB header stopped after {sent >> 20} MiB"


def case_post_body(p):
    for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
        s = connect(p.port)
        try:
            s.sendall(f"{method} /status HTTP/1.1\r\nHost: 127.0.0.1:{p.port}\r\n"
                      f"Content-Length: {300 << 20}\r\n\r\n".encode())
            reply = read_reply(s, timeout=3)  # nothing of the body sent: the answer comes first
        finally:
            s.close()
        if status_of(reply) != 405:
            fail(f"{method} with a body to come: {reply[:80]!r}")
    sent = flood(p.port, f"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {300 << 20}\r\n\r\n".encode(), 8)
    return f"405 before the body; a 300 MiB body stopped after {sent >> 20} MiB"


def case_ranges(p):
    ranges = ",".join(["0-"] * 1300)  # about 4 kB
    reply = request(p.port, f"GET /screen.png HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes={ranges}\r\n\r\n",
                    timeout=10)
    head, _, body = reply.partition(b"\r\n\r\n")
    if status_of(head) != 200 or b"multipart" in head.lower() or not body.startswith(b"\x89PNG"):
        fail(f"many ranges: {head[:200]!r}, {len(body)} bytes")
    if len(reply) > 1 << 20:
        fail(f"many ranges: {len(reply)} bytes sent")
    return f"200 whole, {len(body)} bytes"


def case_trickle(p):
    stop = threading.Event()
    closed_after = []

    def trickle():
        s = connect(p.port)
        start = time.monotonic()
        try:
            s.settimeout(0.3)
            for byte in b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 1000:
                if stop.is_set():
                    return
                s.send(bytes([byte]))
                try:
                    s.recv(4096)  # an answer or the end: this client is let go
                    closed_after.append(time.monotonic() - start)
                    return
                except socket.timeout:
                    pass
        except OSError:
            closed_after.append(time.monotonic() - start)
        finally:
            s.close()

    threads = [threading.Thread(target=trickle, daemon=True) for _ in range(12)]
    for t in threads:
        t.start()
    time.sleep(1.0)
    viewer_still_served(p.port, "12 trickling clients")
    took = p.terminate("12 trickling clients")
    stop.set()
    for t in threads:
        t.join(5)
    return f"viewer served; ended {took:.2f} s after SIGTERM"


def case_trickle_deadline(p):
    s = connect(p.port)
    start = time.monotonic()
    reply = b""
    try:
        s.settimeout(0.3)
        for byte in b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 1000:
            try:
                s.send(bytes([byte]))
                chunk = s.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            reply += chunk
            if not chunk or b"\r\n\r\n" in reply:
                break
            if time.monotonic() - start > 15:
                break
    finally:
        s.close()
    took = time.monotonic() - start
    if took > 6:
        fail(f"a trickling client was held {took:.1f} s")
    if reply and status_of(reply) != 408:
        fail(f"a trickling client: {reply[:80]!r}")
    return f"let go after {took:.1f} s ({status_of(reply)})"


def case_idle(p):
    sockets = []
    try:
        for _ in range(200):
            try:
                sockets.append(connect(p.port, 2))
            except OSError:
                break
        time.sleep(0.5)
        viewer_still_served(p.port, "200 idle connections")
        took = p.terminate("200 idle connections")
    finally:
        for s in sockets:
            s.close()
    return f"{len(sockets)} opened; viewer served; ended {took:.2f} s after SIGTERM"


def case_cross_origin(p):
    own = f"http://127.0.0.1:{p.port}"
    table = [
        ({"Origin": "http://evil.example"}, 403),
        ({"Origin": "null"}, 403),
        ({"Origin": f"http://127.0.0.1:{p.port + 1}"}, 403),
        ({"Sec-Fetch-Site": "cross-site"}, 403),
        ({"Sec-Fetch-Site": "same-site"}, 403),
        ({"Origin": own}, 200),
        ({"Origin": own, "Sec-Fetch-Site": "same-origin"}, 200),
        ({"Sec-Fetch-Site": "none"}, 200),
    ]
    for headers, want in table:
        for path in ("/status", "/events"):
            extra = "".join(f"{k}: {v}\r\n" for k, v in headers.items())
            s = connect(p.port)
            try:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{p.port}\r\n{extra}\r\n".encode())
                got = status_of(s.recv(64))
            finally:
                s.close()
            if got != want:
                fail(f"GET {path} with {headers}: {got}, not {want}")
    return "403 for other origins, 200 for its own"


def case_http10_events(p):
    s = connect(p.port)
    try:
        s.sendall(b"GET /events HTTP/1.0\r\n\r\n")  # no Host: a loopback server wants one
        reply = read_reply(s, timeout=3)
    finally:
        s.close()
    if status_of(reply) not in (400, 403):
        fail(f"HTTP/1.0 without a Host: {reply[:80]!r}")
    s = connect(p.port)
    try:
        s.sendall(f"GET /events HTTP/1.0\r\nHost: 127.0.0.1:{p.port}\r\n\r\n".encode())
        reply = read_reply(s, limit=4096, timeout=1)
    finally:
        s.close()
    head, _, body = reply.partition(b"\r\n\r\n")
    if status_of(head) != 200 or b"chunked" in head.lower() or not body.startswith(b"event: "):
        fail(f"HTTP/1.0 /events: {head!r} {body[:40]!r}")
    return "200, close-delimited events"


def open_events(port):
    s = connect(port)
    s.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    return s, status_of(s.recv(64))


def case_viewers_leave(p):
    for round in range(3):
        streams = [open_events(p.port) for _ in range(8)]
        if [st for _, st in streams] != [200] * 8:
            fail(f"round {round}: eight viewers got {[st for _, st in streams]}")
        for s, _ in streams:
            s.close()
        time.sleep(0.2)  # well under the heartbeat of a quiet screen
    s, st = open_events(p.port)
    s.close()
    return "eight slots free again within 0.2 s, three times"


def case_stuck_viewer(p):
    streams = [open_events(p.port)[0] for _ in range(8)]  # never read again
    for s in streams:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    time.sleep(1.0)
    try:
        took = p.terminate("eight viewers that take nothing")
    finally:
        for s in streams:
            s.close()
    return f"ended {took:.2f} s after SIGTERM"


def case_bad_requests(p):
    table = [
        (b"GARBAGE\r\n\r\n", 400),
        (b"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505),
        (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n folded\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400),
        (b"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", 403),
        (b"GET nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
        (b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404),
        (b"HEAD /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200),
    ]
    for text, want in table:
        got = status_of(request(p.port, text))
        if got != want:
            fail(f"{text!r}: {got}, not {want}")
    return "400/403/404/505 as fitting"


CASES = [
    ("long request line", case_long_request_line, 30),
    ("large headers", case_large_headers, 30),
    ("POST with a body", case_post_body, 30),
    ("many ranges", case_ranges, 20),
    ("one trickling client", case_trickle_deadline, 20),
    ("12 trickling clients, SIGTERM", case_trickle, 20),
    ("200 idle connections, SIGTERM", case_idle, 20),
    ("cross-origin requests", case_cross_origin, 20),
    ("HTTP/1.0 events", case_http10_events, 20),
    ("viewers that leave", case_viewers_leave, 20),
    ("viewers that take nothing, SIGTERM", case_stuck_viewer, 20),
    ("malformed requests", case_bad_requests, 20),
]



# ---- The other surfaces: the lines, the tap, the clock, the simulator, the outputs.

BATCH = 180 + 1  # orvane's: its channel bytes and the terminator


def batches(count, seed):
    """`count` batches as the device sends them: channel bytes 1..255, then a 0."""
    rng = random.Random(seed)
    return b"".join(bytes(rng.randint(1, 255) for _ in range(BATCH - 1)) + b"\0" for _ in range(count))


def loopback_listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s, s.getsockname()[1]


def unix_listener(path, backlog=1):
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.listen(backlog)
    return s


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Peer:
    """The far end of a line: takes one connection on `listener`, sends `greeting`, and once
    `go` is set `data` (over and over with `repeat`, as fast as the connection takes it),
    reading whatever the program sends, until `stop` or the program leaves."""

    def __init__(self, listener, data, greeting=b"", repeat=False):
        self.listener = listener
        self.data, self.greeting, self.repeat = data, greeting, repeat
        self.connected, self.go, self.stop = threading.Event(), threading.Event(), threading.Event()
        self.sent = self.received = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        ready, _, _ = select.select([self.listener], [], [], 10)
        if not ready:
            return
        c, _ = self.listener.accept()
        self.connected.set()
        c.setblocking(False)
        out = bytearray(self.greeting)
        once = bytes(self.data) * (max(1, (1 << 16) // len(self.data)) if self.repeat else 1)
        going = False
        with c:
            while not self.stop.is_set():
                if self.go.is_set() and (not going or (self.repeat and not out)):
                    going = True
                    out += once
                readable, writable, _ = select.select([c], [c] if out else [], [], 0.05)
                try:
                    if readable:
                        got = c.recv(65536)
                        if not got:
                            return  # the program left
                        self.received += len(got)
                    if writable:
                        n = c.send(out)
                        self.sent += n
                        del out[:n]
                except BlockingIOError:
                    continue
                except OSError:
                    return

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.listener.close()


class TapClient:
    """A client of PC_TAP (a Unix path or a loopback port) that reads everything, in a thread of
    its own; `half_close` shuts its sending side first, `write` sends as fast as it can."""

    def __init__(self, where, half_close=False, write=False, limit=5.0):
        family = socket.AF_UNIX if isinstance(where, str) else socket.AF_INET
        end = time.monotonic() + limit
        while True:
            self.s = socket.socket(family)
            try:
                self.s.connect(where)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.s.close()
                if time.monotonic() > end:
                    fail(f"no tap at {where} within {limit} s")
                time.sleep(0.02)
        if half_close:
            self.s.shutdown(socket.SHUT_WR)
        self.s.setblocking(False)
        self.write = write
        self.got = bytearray()
        self.wrote = 0
        self.closed = threading.Event()  # the tap closed it
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while not self.stop.is_set():
                readable, writable, _ = select.select([self.s], [self.s] if self.write else [], [], 0.05)
                if readable:
                    try:
                        got = self.s.recv(65536)
                    except BlockingIOError:
                        got = None
                    if got == b"":
                        self.closed.set()
                        return
                    if got:
                        self.got += got
                if writable:
                    try:
                        self.wrote += self.s.send(CHUNK[:65536])
                    except BlockingIOError:
                        pass
        except OSError:
            self.closed.set()

    def wait_for(self, n, limit):
        """Until it holds `n` bytes, the tap closed it, or `limit` s."""
        end = time.monotonic() + limit
        while len(self.got) < n and not self.closed.is_set() and time.monotonic() < end:
            time.sleep(0.02)
        return len(self.got) >= n

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.s.close()


class Row:
    """A row's folder, tools and processes, what it saw and what it found wrong."""

    def __init__(self, name, work, tools):
        self.name, self.work, self.tools = name, work, tools
        self.started = []
        self.problems = []
        self.batches = None  # (drawn, sent)
        self.cpu = None
        self.mine = {"SVGA256.BGI"}  # what the row put in its folder itself
        self.cleanup = []

    def path(self, name, mine=True):
        """A path in the row's folder; one that is not the row's own must be gone at the end."""
        if mine:
            self.mine.add(name)
        return os.path.join(self.work, name)

    def start(self, argv, name, files=None, sigterm_status=128 + signal.SIGTERM, **settings):
        p = Started(argv, self.work, program_env(settings), name, files, sigterm_status)
        self.started.append(p)
        self.mine.add(name + ".err")
        return p

    def program(self, files=None, **settings):
        return self.start([self.tools["orvane"], "com1"], f"program{len(self.started)}", files, **settings)

    def view_program(self):
        p = Program(self.tools["orvane"], self.work)
        self.started.append(p)
        self.mine.add("program.err")
        return p

    def check(self, ok, problem):
        if not ok:
            self.problems.append(problem)
        return ok

    def drawn(self, sent, may_lack=0, latency="latency.txt"):
        """The columns PC_LATENCY's file holds against the batches sent: every one drawn, but
        for `may_lack` the program may not have read yet when it ended."""
        try:
            with open(os.path.join(self.work, latency)) as f:
                drawn = sum(1 for _ in f)
        except OSError:
            drawn = None
        self.batches = (drawn, sent)
        if sent is not None:
            self.check(drawn is not None and sent - may_lack <= drawn <= sent, f"{drawn} of {sent} batches drawn")


def line_server(r, data, repeat=False, greeting=b"", unix=True):
    """A peer for the program's line, ended with the row: (the line's setting, the peer)."""
    if unix:
        listener = unix_listener(r.path("line.sock"))
        setting = "unix:" + r.path("line.sock")
    else:
        listener, port = loopback_listener()
        setting = f"rfc2217:127.0.0.1:{port}"
    peer = Peer(listener, data, greeting, repeat)
    r.cleanup.append(peer.close)
    return setting, peer


def tap_client(r, where, **how):
    client = TapClient(where, **how)
    r.cleanup.append(client.close)
    return client


def connected(peer):
    if not peer.connected.wait(5):
        fail("the program's line did not connect within 5 s")


# What an RFC 2217 server says first: DO COM-PORT, binary both ways.
RFC2217_GREETING = bytes([255, 253, 44, 255, 251, 0, 255, 253, 0])
STORM_WAY_OUT = 3.0  # s after the start


def storm(pattern, way_out):
    """An RFC 2217 server that greets as one and floods the line with `pattern` once the
    program has settled: it ends within a second of its key or SIGTERM due at 3 s, the server
    gets few answers, the storm is said once and the host's clock is not blamed for it."""
    def row(r):
        com1, server = line_server(r, bytes(pattern), repeat=True, greeting=RFC2217_GREETING, unix=False)
        key = way_out != "SIGTERM"
        p = r.program(PC_COM1=com1, PC_KEYS=f"wait:{int(STORM_WAY_OUT * 1000)},{way_out}" if key else "wait:600000,q")
        connected(server)
        p.settle()
        server.go.set()
        if key:
            p.ends_after_key(STORM_WAY_OUT, "a telnet storm")
        else:
            time.sleep(max(0.0, p.start + STORM_WAY_OUT - time.monotonic()))
            p.terminate("a telnet storm")
        server.close()
        err = p.text()
        said = err.count("PC_COM1: the server sends a storm of telnet commands; ")
        r.check(said == 1, f"the storm said {said} times")
        r.check("behind the host's clock" not in err, "a note blames the host's clock")
        r.check(server.received < 1024, f"the line answered with {server.received} bytes")
        return f"{server.sent >> 20} MiB of commands sent, {server.received} bytes answered, the storm said {said}x"
    return row


# FF Fx pairs among the channel bytes of a raw stream's first batches (at 0: its first bytes).
RAW_PAIRS = [
    (0, b"\xFF\xFB\x63"),                                   # IAC WILL 99
    (BATCH * 3 + 2, b"\xFF\xFB\x01"),                         # IAC WILL ECHO
    (BATCH * 5 + 4, b"\xFF\xFD\x2C"),                         # IAC DO COM-PORT
    (BATCH * 7 + 1, b"\xFF\xFA\x2C\x65\x01\x02\x03\x04\xFF\xF0"),  # a SET-BAUDRATE answer
    (BATCH * 9 + 6, b"\xFF\xFF\xFF\xFE\x2C\xFF\xFC\x01"),         # IAC IAC, DONT COM-PORT, WONT ECHO
]


def row_raw_behind_rfc2217(r):
    """A server that speaks no telnet, its first bytes IAC WILL 99: a raw stream, every FF Fx
    pair further on included, drawn batch for batch and tapped byte for byte."""
    stream = bytearray(batches(64, seed=29))
    for at, pair in RAW_PAIRS:
        stream[at:at + len(pair)] = pair
    com1, server = line_server(r, bytes(stream), unix=False)
    tap = r.path("tap.sock", mine=False)
    p = r.program(PC_COM1=com1, PC_TAP="unix:" + tap, PC_LATENCY=r.path("latency.txt"))
    connected(server)
    client = tap_client(r, tap)
    p.settle()
    server.go.set()
    client.wait_for(len(stream), 10)
    time.sleep(0.3)  # the last column drawn
    p.terminate("a raw stream behind rfc2217")
    r.drawn(stream.count(0))
    r.check(client.got == stream, f"the tap gave {len(client.got)} bytes, not the {len(stream)} sent byte for byte")
    said = p.text().count("answers no telnet")
    r.check(said == 1, f"the raw stream said {said} times")
    tapped = "byte for byte" if client.got == stream else "other bytes"
    return f"{len(stream)} bytes with {len(RAW_PAIRS)} FF Fx runs in them; the tap gave {tapped}"


def tap_done(r, p, client, stream, what):
    client.wait_for(len(stream), 10)
    time.sleep(0.3)  # the last column drawn
    p.terminate(what)
    r.drawn(stream.count(0))
    r.check(client.got == stream, f"a reading client got {len(client.got)} of {len(stream)} bytes, or others")


def tap_cpu(r, p):
    r.cpu = p.cpu_share(CPU_OVER)
    r.check(r.cpu <= CPU_BOUND, f"{r.cpu:.0%} of a core")


TAP_FILES = 24  # descriptors: the program holds about 10 at the start, a dozen are left for clients


def row_tap_out_of_descriptors(r):
    """More tap clients than the program has descriptors for, while the line flows: it
    turns them away with one note and does not spin, and the client it has gets every byte."""
    stream = batches(120, seed=3)  # 3.8 s at the line rate: the clients come while it flows
    tap = r.path("tap.sock", mine=False)
    com1, server = line_server(r, stream)
    p = r.program(files=TAP_FILES, PC_COM1=com1, PC_TAP="unix:" + tap, PC_LATENCY=r.path("latency.txt"))
    connected(server)
    client = tap_client(r, tap)
    p.settle()
    server.go.set()
    client.wait_for(BATCH, 3)
    held = len(os.listdir(f"/proc/{p.pid}/fd"))
    others = []
    r.cleanup.append(lambda: [s.close() for s in others])
    end = time.monotonic() + 1.0
    while len(others) < 2 * TAP_FILES and time.monotonic() < end:  # beyond what it can hold
        s = socket.socket(socket.AF_UNIX)
        s.setblocking(False)
        try:
            s.connect(tap)
            others.append(s)
        except BlockingIOError:  # its backlog is full for now
            s.close()
            time.sleep(0.01)
    tap_cpu(r, p)
    closed = 0
    for s in others:
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    tap_done(r, p, client, stream, "a tap out of descriptors")
    notes = p.text().count("no file descriptor to spare")
    r.check(closed > 0, "no client was turned away: the descriptors did not run out")
    r.check(notes == 1, f"{notes} notes of the descriptors")
    return f"{held} of {TAP_FILES} descriptors held; {len(others)} more clients, {closed} turned away, {notes} note"


def row_tap_client_writes(r):
    """A tap client that writes as fast as it can (and reads): it costs next to nothing, and
    it and a client beside it get every byte."""
    stream = batches(90, seed=4)
    port = free_port()
    com1, server = line_server(r, stream)
    p = r.program(PC_COM1=com1, PC_TAP=f"listen:{port}", PC_LATENCY=r.path("latency.txt"))
    connected(server)
    client = tap_client(r, ("127.0.0.1", port))
    writer = tap_client(r, ("127.0.0.1", port), write=True)
    p.settle()
    server.go.set()
    tap_cpu(r, p)
    tap_done(r, p, client, stream, "a tap client that writes")
    r.check(writer.got == stream, f"the writing client got {len(writer.got)} of {len(stream)} bytes, or others")
    return f"the client wrote {writer.wrote >> 20} MiB and got {len(writer.got)} of {len(stream)} bytes"


def row_tap_path_of_a_busy_listener(r):
    """PC_TAP=unix: at the socket another program listens on, its backlog full: refused at
    once with one line, never waited on, and the socket stays."""
    path = r.path("busy.sock")  # another program's: it stays
    other = unix_listener(path)
    waiting = []
    r.cleanup.append(lambda: [s.close() for s in waiting + [other]])
    while len(waiting) < 64:
        s = socket.socket(socket.AF_UNIX)
        s.setblocking(False)
        try:
            s.connect(path)
        except BlockingIOError:
            s.close()
            break
        waiting.append(s)
    p = r.program(PC_COM1="sim", PC_TAP="unix:" + path, PC_KEYS="wait:3000,q")
    p.ends_at_start("a tap at another program's busy socket")
    err = p.text()
    r.check(err.count("\n") == 1 and err.startswith("PC_TAP: ") and path in err, f"said {err!r}")
    r.check(stat.S_ISSOCK(os.lstat(path).st_mode), "the other program's socket is gone")
    return f"its backlog full with {len(waiting)}; said {err.strip()!r}"


HALF_CLOSE_KEY = 2.0  # s after the start, while the stream still comes
# The UART takes characters from the line up to 32 ahead of the one it receives, to find
# its next interrupt: the tap has them, the summary's count not yet.
LOOK_AHEAD = 32


def row_tap_client_half_closes(r):
    """A tap client that shut down its sending side still gets the line, up to its last
    bytes at the key, and is closed at the end."""
    stream = batches(100, seed=5)  # 3.1 s at the line rate: the key falls within it
    tap = r.path("tap.sock", mine=False)
    com1, server = line_server(r, stream)
    p = r.program(PC_COM1=com1, PC_TAP="unix:" + tap, PC_LATENCY=r.path("latency.txt"),
                  PC_KEYS=f"wait:{int(HALF_CLOSE_KEY * 1000)},q")
    connected(server)
    client = tap_client(r, tap, half_close=True)
    p.settle()
    server.go.set()
    p.ends_after_key(HALF_CLOSE_KEY, "a tap client that half-closed")
    client.closed.wait(2)
    m = re.search(r"COM1 unix:\S+: (\d+) bytes received", p.text())
    if not m:
        fail(f"no summary line: {p.text()!r}")
    received, got = int(m.group(1)), bytes(client.got)
    r.check(got == stream[:len(got)], "the client got other bytes than the line gave")
    r.check(received <= len(got) <= received + LOOK_AHEAD,
            f"the client got {len(got)} bytes, the UART received {received}: the tail did not reach it")
    r.check(client.closed.is_set(), "the tap did not close the client at the end")
    r.check(received < len(stream), "the key came after the whole stream: no tail at the end")
    r.drawn(stream[:received].count(0), may_lack=1)  # its terminator in the UART's FIFO at the key
    return f"the UART received {received} of {len(stream)} bytes by the key, the half-closed client got {len(got)}"


def row_slow_processor(r):
    """An interrupt routine that cannot keep up (40 us at every interrupt point): SIGTERM still
    ends it within a second."""
    p = r.program(PC_COM1="sim", PC_CLOCK="virtual:40000", PC_KEYS="wait:600000,x", PC_LATENCY=r.path("latency.txt"))
    p.settle()
    time.sleep(2.0)
    p.terminate("a program whose interrupt routine cannot keep up")
    r.drawn(None)  # a slow processor draws what it can
    return "2 s of a processor that cannot keep up"


def in_write(pid):
    """Whether the process is in a write(2) now."""
    with open(f"/proc/{pid}/syscall") as f:
        return f.read().split()[0] == "1"


def row_filtersim_pty_nobody_reads(r):
    """filtersim --pty=LINK with nobody at the pty: the first SIGTERM ends it, its link goes."""
    link = r.path("dev", mine=False)
    sim = r.start([r.tools["filtersim"], "-q", "-b", "115200", "--pty=" + link], "filtersim", sigterm_status=0)
    end = time.monotonic() + 5
    while not os.path.islink(link):
        sim.alive("filtersim")
        if time.monotonic() > end:
            fail("no pty link within 5 s")
        time.sleep(0.02)
    sim.settle(0)
    time.sleep(2.0)  # its pty full: what it sends now is lost, as on a wire
    writing = in_write(sim.pid)
    sim.terminate("filtersim on a pty nobody reads")
    r.check(not os.path.lexists(link), "the pty link is left behind")
    return f"2 s on a pty nobody reads ({'in' if writing else 'not in'} a write at SIGTERM)"


def row_filtersim_blocked_on_a_pty_pair(r):
    """filtersim held in a write to a pty pair nobody reads: the first SIGTERM ends it, its
    lock file goes."""
    master, slave = os.openpty()  # the test's own pair: its master is never read
    device = os.ttyname(slave)
    os.close(slave)
    r.cleanup.append(lambda: os.close(master))
    lock = "/var/lock/LCK.." + device[len("/dev/"):].replace("/", "_")
    sim = r.start([r.tools["filtersim"], "-q", "-b", "115200", device], "filtersim", sigterm_status=0)
    sim.settle(0.2)
    end = time.monotonic() + 12
    blocked_since = None
    while blocked_since is None or time.monotonic() - blocked_since < 0.5:  # half a second in one write
        sim.alive("filtersim")
        if time.monotonic() > end:
            fail("filtersim was not held in a write within 12 s")
        blocked_since = (blocked_since or time.monotonic()) if in_write(sim.pid) else None
        time.sleep(0.05)
    locked = os.path.exists(lock)
    sim.terminate("filtersim blocked writing to a pty pair")
    r.check(not os.path.lexists(lock), f"{lock} is left behind")
    return (f"held in a write {time.monotonic() - sim.start:.1f} s after its start, "
            f"{'its lock ' + lock if locked else 'no lock file'}")


def outputs(settings):
    """Outputs that name the file a line replays or one another: the start fails with one line
    on standard error naming the output, and the recording there stays as it was."""
    def row(r):
        keep = r.path("keep.rec")
        shutil.copy(os.path.join(os.path.dirname(r.work), "keep.rec"), keep)
        with open(keep, "rb") as f:
            before = f.read()
        if "link.rec" in settings.values():
            os.symlink("keep.rec", r.path("link.rec"))
        p = r.program(PC_KEYS="idle,q", **settings)
        try:
            p.ends_at_start("outputs in one file")
        finally:
            p.kill()
            with open(keep, "rb") as f:
                r.check(f.read() == before, "keep.rec changed")
        err = p.text()
        r.check(err.count("\n") == 1 and re.match(r"PC_[A-Z]+: '", err), f"said {err!r}")
        return f"said {err.strip()!r}"
    return row


WILL_99, SUBNEGOTIATION, NOP = [255, 251, 99], [255, 250, 44, 107, 0, 255, 240], [255, 241]
REPLAYED = {"PC_COM1": "file:keep.rec"}

# name, case (given the row), limit in seconds
SURFACE_ROWS = [
    ("rfc2217: IAC WILL 99 floods, a key at 3 s", storm(WILL_99, "q"), 20),
    ("rfc2217: subnegotiations flood, a key at 3 s", storm(SUBNEGOTIATION, "q"), 20),
    ("rfc2217: NOPs flood, SIGTERM at 3 s", storm(NOP, "SIGTERM"), 20),
    ("rfc2217: subnegotiations and NOPs flood, SIGTERM at 3 s", storm(SUBNEGOTIATION + NOP, "SIGTERM"), 20),
    ("rfc2217: a raw stream with FF Fx pairs", row_raw_behind_rfc2217, 20),
    ("tap: descriptors run out, SIGTERM", row_tap_out_of_descriptors, 20),
    ("tap: a client writes as fast as it can, SIGTERM", row_tap_client_writes, 20),
    ("tap: unix: at a busy socket with a full backlog", row_tap_path_of_a_busy_listener, 10),
    ("tap: a half-closed client, a key mid-stream", row_tap_client_half_closes, 20),
    ("clock: virtual:40000 on sim, SIGTERM", row_slow_processor, 15),
    ("filtersim: --pty=LINK nobody reads, SIGTERM", row_filtersim_pty_nobody_reads, 10),
    ("filtersim: blocked writing to a pty pair nobody reads, SIGTERM", row_filtersim_blocked_on_a_pty_pair, 20),
    ("outputs: a screenshot over the replayed file", outputs({**REPLAYED, "PC_SCREENSHOT": "keep.rec"}), 10),
    ("outputs: latencies over the replayed file", outputs({**REPLAYED, "PC_LATENCY": "./keep.rec"}), 10),
    ("outputs: a recording over the replayed file", outputs({**REPLAYED, "PC_RECORD": "keep.rec"}), 10),
    ("outputs: a screenshot through a link to the replayed file",
     outputs({**REPLAYED, "PC_SCREENSHOT": "link.rec"}), 10),
    ("outputs: a recording and latencies in one file",
     outputs({"PC_COM1": "sim:batches=20", "PC_RECORD": "keep.rec", "PC_LATENCY": "keep.rec"}), 10),
]
# The view's cases are given a program of their own with PC_VIEW; the others make their own.
ROWS = [(name, case, limit, True) for name, case, limit in CASES] + [row + (False,) for row in SURFACE_ROWS]


def run_view_case(case, r):
    p = r.view_program()
    said = case(p)
    if p.process.poll() is None:
        viewer_still_served(p.port, r.name)
        p.terminate(r.name)
    return said


def left_behind(r):
    found = []
    for folder, dirs, files in os.walk(r.work):
        for name in dirs + files:
            rel = os.path.relpath(os.path.join(folder, name), r.work)
            if rel not in r.mine:
                found.append(rel)
    return sorted(found)


def figures(r, said, limit):
    p = r.started[0] if r.started else None
    parts = [said] if said else []
    if p and p.base:
        parts.append(f"RSS {p.base >> 20} MiB, peak +{max(0, p.peak - p.base) >> 20} MiB")
    elif p:
        parts.append(f"RSS peak {p.peak >> 20} MiB" if p.peak else "RSS: ended before a sample")
    if p and not (said and "after SIGTERM" in said):
        if p.ended is None:
            parts.append(f"still running after {limit} s" if p.killed
                         else f"ended by itself with {p.process.returncode}")
        elif p.ended[1] is None:
            parts.append(f"still running {TERM_WAIT:.0f} s after {p.ended[0]}")
        else:
            parts.append(f"ended {p.ended[1]:.2f} s after {p.ended[0]}")
    if r.batches:
        parts.append(f"batches drawn {r.batches[0]}" + ("" if r.batches[1] is None else f" of {r.batches[1]}"))
    if r.cpu is not None:
        parts.append(f"CPU {r.cpu:.1%} of a core")
    left = left_behind(r)
    parts.append("left behind: " + ", ".join(left) if left else "nothing left behind")
    return "; ".join(parts)


def run_row(name, case, limit, view, tools, work):
    r = Row(name, work, tools)
    os.mkdir(work)
    shutil.copy(tools["driver"], work)
    start = time.monotonic()
    result = {}

    def run():
        try:
            result["said"] = run_view_case(case, r) if view else case(r)
        except BaseException as e:  # noqa: BLE001 - reported below
            result["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(limit)
    if t.is_alive():
        result["error"] = AssertionError(f"not done within {limit} s")
    if "error" in result:
        r.problems.insert(0, str(result["error"]))
    for p in r.started:  # what a row that failed left running still gets its SIGTERM, and is measured
        if p.ended is None and p.process.poll() is None:
            try:
                p.terminate(name)
            except AssertionError as e:
                r.problems.append(str(e))
        p.kill()
    for end in r.cleanup:
        try:
            end()
        except OSError:
            pass
    for p in r.started:
        r.problems += p.problems
        if p.base and p.peak - p.base > RSS_BOUND:
            r.problems.append(f"RSS grew {(p.peak - p.base) >> 20} MiB")
    left = left_behind(r)
    r.check(not left, "left behind: " + ", ".join(left))
    elapsed = time.monotonic() - start
    said = figures(r, result.get("said"), limit)
    if r.problems:
        print(f"FAIL {name} ({elapsed:.1f} s): {'; '.join(dict.fromkeys(r.problems))} -- {said}", flush=True)
        for p in r.started:
            for line in p.text().splitlines()[-8:]:
                print("    " + line[:300], flush=True)
    else:
        print(f"ok   {name} ({elapsed:.1f} s): {said}", flush=True)
    return not r.problems


def make_recording(tools, work):
    """keep.rec in `work`: a short recording of sim, for the rows whose outputs name it."""
    env = program_env({"PC_COM1": "sim:batches=20", "PC_CLOCK": "virtual", "PC_RECORD": "keep.rec",
                       "PC_KEYS": "idle,q"})
    done = subprocess.run([tools["orvane"], "com1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0 or not os.path.getsize(os.path.join(work, "keep.rec")):
        fail(f"no recording to replay: status {done.returncode}, {done.stderr!r}")


def main():
    args = sys.argv[1:]
    report = "--report" in args
    args = [a for a in args if a != "--report"]
    orvane, filtersim = os.path.abspath(args[0]), os.path.abspath(args[1])
    only = args[2:]
    tools = {"orvane": orvane, "filtersim": filtersim, "driver": os.path.join(os.path.dirname(orvane), "SVGA256.BGI")}
    work = tempfile.mkdtemp(prefix="attack-")
    failures = []
    start = time.monotonic()
    try:
        shutil.copy(tools["driver"], work)
        make_recording(tools, work)
        for number, (name, case, limit, view) in enumerate(ROWS):
            if only and not any(o in name for o in only):
                continue
            if not run_row(name, case, limit, view, tools, os.path.join(work, f"row{number:02d}")):
                failures.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    took = time.monotonic() - start
    if failures and not report:
        fail(f"{len(failures)} rows failed in {took:.0f} s: {', '.join(failures)}")
    print(f"attacks: {len(failures)} rows failed in {took:.0f} s" if failures
          else f"attacks: every row held ({took:.0f} s)")


if __name__ == "__main__":
    main()
