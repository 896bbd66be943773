#!/usr/bin/env python3
"""PC_VIEW against clients that mean harm.

view_attack_test.py ORVANE

Each case runs against a program of its own (PC_VIEW=http:0, the port it says on standard
error), with a time limit. While the attack runs the program's resident memory stays within
RSS_BOUND of what it was before, and a viewer of its own address (127.0.0.2) still gets the
page and the status; what the attacker is answered is checked where there is an answer; at
the end SIGTERM ends the program within a second with the status of SIGTERM. The attacker
connects to 127.0.0.1 alone, sends from one fixed buffer and is bounded in time; everything
started here is ended by its PID.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import shutil
import threading
import time

sys.dont_write_bytecode = True

# A sanitizer's shadow memory grows with every thread a viewer gets (ThreadSanitizer's most):
# the bound there is what that costs, still far below what the floods send (300 MiB).
RSS_BOUND = (128 if os.environ.get("SANITIZED_BUILD") else 32) << 20
EXIT_WITHIN = 1.0
CHUNK = b"a" * (1 << 20)  # what every flood sends, over and over


def fail(message):
    raise AssertionError(message)


def rss(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) << 10
    return 0


class Program:
    def __init__(self, orvane, work):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PC_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(PC_COM1="none", PC_COM2="none", PC_COM3="none", PC_COM4="none", PC_DISPLAY="none", PC_VIEW="http:0")
        self.err_path = os.path.join(work, "program.err")
        err = open(self.err_path, "wb")
        self.process = subprocess.Popen([orvane, "com1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        err.close()
        end = time.monotonic() + 20
        self.port = None
        while self.port is None:
            if self.process.poll() is not None:
                fail(f"the program ended with {self.process.returncode}: {open(self.err_path).read()}")
            if time.monotonic() > end:
                fail("no port on standard error")
            m = re.search(r"PC_VIEW: the screen is on http://[^:]+:(\d+)/", open(self.err_path).read())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.05)
        # Settled: the page and the status served once each.
        viewer_request(self.port, "/")
        viewer_request(self.port, "/status")
        time.sleep(0.3)
        self.base = rss(self.process.pid)
        self.peak = self.base
        self.sampling = True
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _sample(self):
        while self.sampling and self.process.poll() is None:
            try:
                self.peak = max(self.peak, rss(self.process.pid))
            except OSError:
                return
            time.sleep(0.02)

    def alive(self, what):
        if self.process.poll() is not None:
            fail(f"{what}: the program ended with {self.process.returncode}")

    def terminate(self, what):
        """SIGTERM; the time it took to end."""
        self.alive(what)
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(f"{what}: still running 10 s after SIGTERM")
        took = time.monotonic() - start
        self.sampling = False
        if status != 128 + signal.SIGTERM:
            fail(f"{what}: status {status} after SIGTERM")
        if took > EXIT_WITHIN:
            fail(f"{what}: {took:.2f} s to end after SIGTERM")
        return took

    def kill(self):
        self.sampling = False
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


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


def main():
    orvane = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    work = tempfile.mkdtemp(prefix="view-attack-")
    failures = []
    try:
        shutil.copy(os.path.join(os.path.dirname(orvane), "SVGA256.BGI"), work)
        for name, case, limit in CASES:
            if only and not any(o in name for o in only):
                continue
            p = Program(orvane, work)
            start = time.monotonic()
            result = {}

            def run():
                try:
                    result["said"] = case(p)
                except BaseException as e:  # noqa: BLE001 - reported below
                    result["error"] = e

            t = threading.Thread(target=run, daemon=True)
            t.start()
            t.join(limit)
            try:
                if t.is_alive():
                    result["error"] = AssertionError(f"not done within {limit} s")
                if "error" not in result:
                    if p.process.poll() is None:
                        viewer_still_served(p.port, name)
                        took = p.terminate(name)
                        result["said"] += f"; ended {took:.2f} s after SIGTERM"
                    grew = p.peak - p.base
                    result["said"] += f"; RSS {p.base >> 20} MiB, peak +{grew >> 20} MiB"
                    if grew > RSS_BOUND:
                        result["error"] = AssertionError(f"RSS grew {grew >> 20} MiB")
            except BaseException as e:  # noqa: BLE001
                result["error"] = e
            finally:
                p.kill()
            elapsed = time.monotonic() - start
            if "error" in result:
                failures.append(name)
                print(f"FAIL {name} ({elapsed:.1f} s): {result['error']}; RSS +{(p.peak - p.base) >> 20} MiB, "
                      f"status {p.process.returncode}", flush=True)
            else:
                print(f"ok   {name} ({elapsed:.1f} s): {result['said']}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        fail(f"{len(failures)} cases failed: {', '.join(failures)}")
    print("view attacks: all cases held")


if __name__ == "__main__":
    main()
