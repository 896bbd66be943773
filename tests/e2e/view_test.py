#!/usr/bin/env python3
"""PC_VIEW against headless Chromium, driven over its DevTools protocol.

view_test.py ORVANE

One program is fed batches over a TCP line in two steps while three pages stay open (two at
?scale=1, one fitted to a larger window): after each step every page shows what /screen.png
shows, in grey levels; the pages ask for nothing but what their own server has; /screen.png
is the same file PC_SCREENSHOT writes at the end; the page carries the status fields; the server listens on loopback only by default, turns away other
host names and anything but reading; a named host that is not loopback is warned about; a
bad PC_VIEW is a setting error. Everything started here is ended by its PID.
Standard library only: the WebSocket client is the small one below, the PNG reader the one
in tests/lib.
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import png_rows  # noqa: E402

W, H = 320, 200
CHANNELS = 180  # orvane
DEADLINE = time.monotonic() + 150  # the whole test; each wait is bounded by this as well


def fail(message):
    raise AssertionError(message)


def wait_for(what, predicate, timeout=20.0, step=0.05):
    end = min(time.monotonic() + timeout, DEADLINE)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            fail(f"timed out waiting for {what}")
        time.sleep(step)


def grey_png(data):
    """(width, height, rows of grey levels) of a PNG."""
    width, height, rows = png_rows.read_png(data)
    return width, height, [[(299 * r + 587 * g + 114 * b + 500) // 1000 for r, g, b in row] for row in rows]


def top_left(image, left=0, top=0, scale=1):
    """The 320x200 picture at (left, top) drawn `scale` times, one sample per screen pixel."""
    _, _, rows = image
    off = scale // 2
    return [[rows[top + y * scale + off][left + x * scale + off] for x in range(W)] for y in range(H)]


def differences(a, b):
    return sum(1 for y in range(H) for x in range(W) if a[y][x] != b[y][x])


# ---- A WebSocket client (RFC 6455) as far as DevTools needs it.

class WebSocket:
    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                fail("DevTools closed the connection in the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            fail(f"DevTools refused the WebSocket: {head[:200]!r}")

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                fail("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, text):
        payload = text.encode()
        head = bytes([0x81])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            data = self._read(n)
            opcode = first & 0x0F
            if opcode == 8:
                fail("DevTools closed the WebSocket")
            if opcode in (0, 1, 2):
                message += data
                if first & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    """Headless Chromium with a fresh profile; pages are DevTools sessions on one socket."""

    def __init__(self, work):
        exe = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
        if not exe:
            fail("no chromium on PATH (scripts/install-deps.sh installs it; CHROMIUM names another)")
        profile = os.path.join(work, "chromium")
        os.mkdir(profile)
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--force-color-profile=srgb", "--force-device-scale-factor=1",
                 "--hide-scrollbars", "--mute-audio", "--remote-debugging-port=0",
                 f"--user-data-dir={profile}"]
        if os.getuid() == 0:
            flags.append("--no-sandbox")
        self.log = open(os.path.join(work, "chromium.log"), "wb")
        self.process = subprocess.Popen([exe, *flags, "about:blank"], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)
        active = os.path.join(profile, "DevToolsActivePort")
        wait_for("Chromium's DevTools port", lambda: os.path.exists(active) and len(open(active).read().split()) >= 2,
                 timeout=60)
        port, path = open(active).read().split()[:2]
        self.ws = WebSocket("127.0.0.1", int(port), path)
        self.next_id = 0
        self.requests = {}  # session: every URL its page asked for

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("method") == "Network.requestWillBeSent":
                self.requests.setdefault(reply.get("sessionId"), []).append(reply["params"]["request"]["url"])
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail(f"{method}: {reply['error']}")
                return reply["result"]

    def open(self, url, width, height):
        # Each page in a window of its own: a background tab would not be drawn.
        target = self.call("Target.createTarget", url="about:blank", newWindow=True,
                           width=width, height=height)["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        self.call("Network.enable", session)
        self.call("Page.navigate", session, url=url)
        return session

    def screenshot(self, session):
        data = self.call("Page.captureScreenshot", session, format="png")["data"]
        return grey_png(base64.b64decode(data))

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression, returnByValue=True)
        return result["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        except OSError:
            pass
        end(self.process)
        self.log.close()


def end(process):
    """Ends a process started here, by its PID (and its group, which it leads), and reaps it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


# ---- The program.

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(orvane, work, view, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PC_") and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(PC_COM1="none", PC_COM2="none", PC_COM3="none", PC_COM4="none", PC_DISPLAY="none", PC_VIEW=view)
    env.update(extra)
    err = open(os.path.join(work, "program.err"), "wb")
    process = subprocess.Popen([orvane, "com1"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    err.close()
    return process


def announced_port(work, process):
    """The port the program says it serves on (PC_VIEW with port 0)."""
    def found():
        if process.poll() is not None:
            fail(f"the program ended with {process.returncode}: {open(os.path.join(work, 'program.err')).read()}")
        for line in open(os.path.join(work, "program.err")):
            if "PC_VIEW: the screen is on http://" in line:
                return line
        return None
    line = wait_for("the viewer's address on standard error", found)
    return line, int(re.search(r"http://.*:(\d+)/", line).group(1))


def listening_on(port):
    """The local addresses of the sockets listening on `port`, as /proc/net/tcp{,6} has them."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for row in open(table).read().splitlines()[1:]:
            local, _, state = row.split()[1:4]
            address, hexport = local.split(":")
            if state == "0A" and int(hexport, 16) == port:
                found.append(address)
    return found


def get(port, path, method="GET", headers=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def stable_screen(port, previous, quiet=0.8):
    """/screen.png once it has differed from `previous` and then stayed the same for `quiet` s."""
    state = {"png": None, "since": 0.0}

    def settled():
        png = get(port, "/screen.png")[1]
        now = time.monotonic()
        if png != state["png"]:
            state["png"], state["since"] = png, now
        return png if png != previous and now - state["since"] >= quiet else None
    return wait_for("the screen to take the batches", settled, timeout=30, step=0.1)


def batches(count, phase):
    out = bytearray()
    for n in range(count):
        out += bytes(1 + (31 * n + 7 * c + 97 * phase) % 255 for c in range(CHANNELS)) + b"\0"
    return bytes(out)


def check_bad_settings(orvane, work):
    """Bad values, and a port that another program listens on already: it is not shared."""
    taken = socket.socket()
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)  # as one that would share it
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    for value in ("http:nope", "ftp:8080", "http:1.2.3.4:", "http:70000", f"http:{taken.getsockname()[1]}"):
        process = start(orvane, work, value)
        try:
            process.wait(timeout=20)
        finally:
            end(process)
        text = open(os.path.join(work, "program.err")).read()
        if process.returncode != 2 or text.count("\n") != 1 or not text.startswith("PC_VIEW: "):
            fail(f"PC_VIEW={value}: status {process.returncode}, standard error {text!r}")
    taken.close()


def check_named_host(orvane, work):
    process = start(orvane, work, "http:0.0.0.0:0")
    try:
        line, port = announced_port(work, process)
        if "anyone who can reach it" not in line:
            fail(f"no warning for a host that is not loopback: {line!r}")
        if listening_on(port) != ["00000000"]:
            fail(f"PC_VIEW=http:0.0.0.0:0 listens on {listening_on(port)}")
        process.terminate()
        if process.wait(timeout=20) != 128 + signal.SIGTERM:
            fail(f"SIGTERM: status {process.returncode}")
    finally:
        end(process)


def check_viewers(orvane, work):
    line_port = free_port()
    shot = os.path.join(work, "shot.png")
    process = start(orvane, work, "http:0", PC_COM1=f"listen:127.0.0.1:{line_port}", PC_SCREENSHOT=shot)
    browser = None
    try:
        line, port = announced_port(work, process)
        if "anyone" in line:
            fail(f"a loopback server warned: {line!r}")
        if listening_on(port) != ["0100007F"]:
            fail(f"the default listens on {listening_on(port)}, not on 127.0.0.1 alone")

        status, body = get(port, "/status")
        fields = json.loads(body)
        for key, kind in (("program", str), ("port", str), ("line", str), ("state", str), ("note", str),
                          ("bytes", int), ("bytes_per_second", int), ("overrun", int), ("parity", int),
                          ("framing", int), ("breaks", int)):
            if not isinstance(fields.get(key), kind):
                fail(f"/status: {key} is {fields.get(key)!r}")
        for method in ("POST", "PUT", "DELETE"):
            if get(port, "/status", method)[0] < 400:
                fail(f"{method} /status was taken")
        if get(port, "/screen.png", headers={"Host": f"example.com:{port}"})[0] != 403:
            fail("a loopback viewer answered to another host name")

        browser = Browser(work)
        base = f"http://127.0.0.1:{port}/"
        pages = [(browser.open(base + "?scale=1", 400, 300), 400, 300),
                 (browser.open(base + "?scale=1", 400, 300), 400, 300),
                 (browser.open(base, 1000, 700), 1000, 700)]

        feed = socket.create_connection(("127.0.0.1", line_port), timeout=10)
        png = None
        for phase in range(2):
            feed.sendall(batches(40, phase))
            png = stable_screen(port, png)
            for number, (session, width, height) in enumerate(pages):
                box = browser.evaluate(session, "JSON.stringify(document.getElementById('screen')"
                                                ".getBoundingClientRect())")
                box = json.loads(box) if box else None
                if width == 400:
                    place = (0, 0, 1)
                    if not box or (box["x"], box["y"], box["width"], box["height"]) != (0, 0, W, H):
                        fail(f"?scale=1 places the picture at {box}")
                else:
                    scale = int(box["width"]) // W if box else 0
                    if scale != 3 or box["height"] != H * scale or abs(2 * box["x"] + box["width"] - width) > 1:
                        fail(f"a 1000x700 window fits the picture at {box}, not 3 times, centred")
                    place = (int(box["x"]), int(box["y"]), scale)
                last = {}

                # Against the screen as it is at each try: should a stall of the program have
                # looked like the end of the step, the page and the screen still meet.
                def shows():
                    last["picture"] = top_left(browser.screenshot(session), *place)
                    last["png"] = get(port, "/screen.png")[1]
                    last["want"] = top_left(grey_png(last["png"]))
                    return last["picture"] == last["want"]
                try:
                    wait_for(f"page {number + 1} to show step {phase + 1}", shows, timeout=15, step=0.2)
                except AssertionError:
                    fail(f"page {number + 1} after step {phase + 1}: "
                         f"{differences(last['picture'], last['want'])} pixels differ from /screen.png")
                png = last["png"]

        for session, _, _ in pages:
            asked = browser.requests.get(session, [])
            if not asked or any(not url.startswith(base) for url in asked):
                fail(f"a page asked for more than its own server has: {asked}")

        status = json.loads(get(port, "/status")[1])
        shown = json.loads(browser.evaluate(pages[0][0], "JSON.stringify({title: document.title, fields: "
                                            "Object.fromEntries([...document.querySelectorAll('[data-field]')]"
                                            ".map(e => [e.dataset.field, e.textContent]))})"))
        for key in ("port", "line", "state"):
            if shown["fields"].get(key) != (status[key] or "-") or (status[key] or "-") not in shown["title"]:
                fail(f"the page shows {key} as {shown}, the status says {status[key]!r}")
        if not shown["fields"].get("bytes_per_second", "").isdigit() or " B/s" not in shown["title"]:
            fail(f"the page shows no bytes per second: {shown}")

        page_picture = top_left(browser.screenshot(pages[0][0]))
        process.send_signal(signal.SIGINT)  # Ctrl-Break: the program closes its graphics
        if process.wait(timeout=20) != 0:
            fail(f"Ctrl-Break: status {process.returncode}: {open(os.path.join(work, 'program.err')).read()}")
        feed.close()
        if not os.path.exists(shot) or open(shot, "rb").read() != png:
            fail("PC_SCREENSHOT is not the /screen.png of the same picture")
        if page_picture != top_left(grey_png(open(shot, "rb").read())):
            fail("the page at ?scale=1 differs from the program's screenshot")
    finally:
        if browser:
            browser.close()
        end(process)


def main():
    orvane = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="view-test-")
    try:
        shutil.copy(os.path.join(os.path.dirname(orvane), "SVGA256.BGI"), work)
        check_bad_settings(orvane, work)
        check_named_host(orvane, work)
        check_viewers(orvane, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("view: all checks passed")


if __name__ == "__main__":
    main()
