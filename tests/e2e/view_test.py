#!/usr/bin/env python3
"""PC_VIEW against headless Chromium, driven over its DevTools protocol.

view_test.py ORVANE DUNVEL

One program is fed batches over a TCP line in two steps while three pages stay open (two at
?scale=1, one fitted to a larger window): after each step every page shows what /screen.png
shows, in grey levels, beside a legend that covers none of it (the channel axis of each row,
the grey scale of the palette, the direction of time) and stands where the program draws;
the pages ask for nothing but what their own server has; /screen.png is the same file
PC_SCREENSHOT writes at the end; /status has every field, its text the status line in the
words of the window and the terminal, and the page shows that text under the picture and in
its title; once the program has ended the page says so within two seconds. The other
program, idle, gets an event at least every half second, and its page says within two
seconds that the program is silent once it is stopped, is live again once it goes on, and
says so again once it is killed; a page beyond the viewers a program serves is told it is
turned away, and is let in once there is room. The server listens on loopback only by
default, turns away other host names and anything but reading; a named host that is not
loopback is warned about; a bad PC_VIEW is a setting error. Everything started here is
ended by its PID.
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
FIRST_LINE = 2  # the programs draw their first row from line 2, rows a batch and a line apart
LEGEND_VALUES = [255, 192, 128, 64, 0]  # the grey scale, top to bottom
DEADLINE = time.monotonic() + 200  # the whole test; each wait is bounded by this as well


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


def widen(level):
    """A 6-bit palette level as 8 bits, as the screen widens it."""
    return (level << 2 | level >> 4) & 0xFF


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
        profile = tempfile.mkdtemp(prefix="chromium-", dir=work)  # one for each browser of the test
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--force-color-profile=srgb", "--force-device-scale-factor=1",
                 "--hide-scrollbars", "--mute-audio", "--remote-debugging-port=0",
                 f"--user-data-dir={profile}"]
        if os.getuid() == 0:
            flags.append("--no-sandbox")
        self.log = open(profile + ".log", "wb")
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


STATUS_FIELDS = (("program", str), ("port", str), ("line", str), ("state", str), ("note", str), ("text", str),
                 ("bytes", int), ("bytes_per_second", int), ("overrun", int), ("parity", int), ("framing", int),
                 ("breaks", int), ("batch_len", int), ("columns", int), ("columns_per_second", int),
                 ("columns_the_line_gives", (int, float)))
FLOWING = ("connected", "sending", "replaying", "open")  # states in which the line names its rate
VIEWER_LIMIT = 8  # event streams a program serves at once


def check_status(fields, program, channels):
    """/status: every field of its kind, and a text that says what the fields beside it say, in
    the words of the window and the terminal: port and line, the rate (or the state), the
    columns drawn of those the line gives while bytes come, the line errors, the program."""
    for key, kind in STATUS_FIELDS:
        if not isinstance(fields.get(key), kind) or isinstance(fields.get(key), bool):
            fail(f"/status: {key} is {fields.get(key)!r}")
    if fields["program"] != program or fields["batch_len"] != channels:
        fail(f"/status of {program} says program {fields['program']!r}, batch_len {fields['batch_len']}")
    rate = fields["bytes_per_second"]
    gives = rate / (channels + 1)
    if abs(fields["columns_the_line_gives"] - gives) > 0.006:
        fail(f"/status: {rate} B/s give {gives:.2f} columns/s, not {fields['columns_the_line_gives']}")
    text, parts = fields["text"], fields["text"].split(" - ")
    rate_words = f"{rate} B/s"
    state = rate_words if fields["state"] in FLOWING else fields["state"] + (f", {rate_words}" if rate else "")
    if len(parts) < 3 or parts[0] != f"{fields['port']} {fields['line']}" or parts[1] != state or parts[-1] != program:
        fail(f"/status: the text {text!r} does not name port and line, then {state!r}, and the program last")
    columns = [part for part in parts if part.endswith(" columns/s")]
    if rate and columns != [f"{fields['columns_per_second']:.1f} of {gives:.1f} columns/s"]:
        fail(f"/status: the text {text!r} does not say {fields['columns_per_second']} of {gives:.1f} columns/s")
    if not rate and columns:
        fail(f"/status: the text {text!r} names columns while no byte comes")
    errors = sum(fields[k] for k in ("overrun", "parity", "framing", "breaks"))
    if (errors == 0) != ("no line errors" in parts):
        fail(f"/status: the text {text!r} with {errors} line errors")


# What explains the picture, as the page has laid it out: every box in CSS pixels.
LEGEND = """JSON.stringify((() => {
  const box = e => { const b = e.getBoundingClientRect(); return {x: b.x, y: b.y, w: b.width, h: b.height}; };
  const all = selector => [...document.querySelectorAll(selector)];
  const ramp = document.getElementById("ramp"), greys = ramp.getContext("2d");
  return {
    picture: box(document.getElementById("screen")),
    rows: all("#axis .row").map(e => ({row: +e.dataset.row, ...box(e)})),
    channels: all("#axis [data-channel]").map(e => ({row: +e.dataset.row, text: e.textContent, ...box(e)})),
    order: all("#order text").map(e => ({text: e.textContent, ...box(e)})),
    values: all("#grey [data-value]").map(e => ({text: e.textContent, ...box(e)})),
    ramp: {...box(ramp), greys: %s.map(v => greys.getImageData(0, 255 - v, 1, 1).data[0])},
    time: {text: document.getElementById("time").textContent, ...box(document.getElementById("time"))},
    legend: all(".legend, .legend *").map(box),
  };
})())""" % json.dumps(LEGEND_VALUES)


def check_legend(browser, session, program, channels):
    """Beside the picture and on none of it: to the left the channel axis of each row where
    the program draws it (the last channel at the top, 0 at the bottom), to the right the
    order of the rows when there are more than one and the grey scale of the channel values in
    the greys of the palette, below it the direction of time for this program."""
    got = json.loads(browser.evaluate(session, LEGEND))
    picture = got["picture"]
    scale = picture["w"] / W
    left, top, right, bottom = picture["x"], picture["y"], picture["x"] + picture["w"], picture["y"] + picture["h"]
    rows = (H - FIRST_LINE) // (channels + 1)
    where = f"{program} at scale {scale:g}"
    for b in got["legend"]:
        if (b["w"] > 0 and b["h"] > 0 and b["x"] < right - 0.5 and b["x"] + b["w"] > left + 0.5
                and b["y"] < bottom - 0.5 and b["y"] + b["h"] > top + 0.5):
            fail(f"{where}: a part of the legend at {b} lies on the picture at {picture}")

    if len(got["rows"]) != rows:
        fail(f"{where}: {len(got['rows'])} channel axes for {rows} rows")
    for row in got["rows"]:
        r = row["row"]
        first = FIRST_LINE + (channels + 1) * r
        if (abs(row["y"] - (top + first * scale)) > 0.5 or abs(row["h"] - channels * scale) > 0.5
                or row["x"] + row["w"] > left + 0.5):
            fail(f"{where}: the axis of row {r} at {row}, not left of lines {first}..{first + channels - 1}")
        labels = {e["text"]: e for e in got["channels"] if e["row"] == r}
        last, zero = labels.get(str(channels - 1)), labels.get("0")
        if not last or not zero:
            fail(f"{where}: row {r} names channels {sorted(labels)}, not 0 and {channels - 1}")
        for e in (last, zero):
            if e["x"] + e["w"] > left + 0.5 or e["y"] < row["y"] - 0.5 or e["y"] + e["h"] > row["y"] + row["h"] + 0.5:
                fail(f"{where}: channel {e['text']} of row {r} at {e}, outside its axis {row}")
        if last["y"] + last["h"] > zero["y"] + 0.5:
            fail(f"{where}: in row {r} channel {channels - 1} at {last} is not above channel 0 at {zero}")

    order = [e["text"] for e in sorted(got["order"], key=lambda e: e["y"])]
    if order != ([str(r + 1) for r in range(rows)] if rows > 1 else []):
        fail(f"{where}: the rows' order reads {order}")
    if any(e["x"] < right - 0.5 for e in got["order"]):
        fail(f"{where}: the rows' order is not right of the picture: {got['order']}")

    ramp = got["ramp"]
    values = [e["text"] for e in sorted(got["values"], key=lambda e: e["y"])]
    if values != [str(v) for v in LEGEND_VALUES]:
        fail(f"{where}: the grey scale reads {values} from the top")
    if ramp["x"] < right - 0.5 or any(e["x"] < ramp["x"] + ramp["w"] - 0.5 for e in got["values"]):
        fail(f"{where}: the grey scale at {ramp}, its values at {got['values']}, not right of the picture")
    if ramp["greys"] != [widen(v >> 2) for v in LEGEND_VALUES]:
        fail(f"{where}: the grey scale shows {ramp['greys']} for {LEGEND_VALUES}, not the programs' grey levels")
    if ramp["h"] < 0.7 * picture["h"]:
        fail(f"{where}: the grey scale is {ramp['h']} high beside a picture {picture['h']} high")

    time_words = got["time"]["text"]
    wanted = [program, f"{channels} channels", "left to right", "cursor", "newest"] + (
        [f"rows 1 to {rows}", "then row 1 again"] if rows > 1 else ["from the left again"])
    if got["time"]["y"] < bottom - 0.5 or any(w not in time_words for w in wanted):
        fail(f"{where}: the time below the picture says {time_words!r} at {got['time']}, wanted {wanted}")


def placement(browser, session, width, height, scale, fixed):
    """Where the picture is on the page, checked: drawn `scale` times; at the top-left corner
    with what explains it when `fixed`, else all of it inside the window and centred."""
    picture, whole = json.loads(browser.evaluate(session, "JSON.stringify(['screen', 'box'].map(id => "
                                                          "document.getElementById(id).getBoundingClientRect()))"))
    if (picture["width"], picture["height"]) != (W * scale, H * scale):
        fail(f"a {width}x{height} window shows the picture at {picture}, not {scale} times")
    if fixed:
        if (whole["x"], whole["y"]) != (0, 0):
            fail(f"?scale={scale} places the page at {whole}, not at the top-left corner")
    elif (whole["x"] < 0 or whole["y"] < 0 or whole["x"] + whole["width"] > width or
          whole["y"] + whole["height"] > height or abs(2 * whole["x"] + whole["width"] - width) > 1 or
          abs(2 * whole["y"] + whole["height"] - height) > 1):
        fail(f"a {width}x{height} window places the page at {whole}, not inside it and centred")
    return round(picture["x"]), round(picture["y"]), scale


def page_says(browser, session):
    """What the page's status line says, whether it hears the program ("live", "ended",
    "lost"), and its title; None while the page is not there yet."""
    said = browser.evaluate(session, "(line => line && JSON.stringify({text: line.textContent, link: line.dataset.link, "
                                     "title: document.title}))(document.getElementById('status'))")
    return json.loads(said) if said else None


def wait_for_page(browser, session, what, predicate, timeout):
    last = {}

    def says():
        last["page"] = page_says(browser, session)
        return last["page"] and predicate(last["page"])
    try:
        return wait_for(what, says, timeout=timeout, step=0.1)
    except AssertionError:
        fail(f"timed out waiting for the page to say {what}: it says {last.get('page')}")


def shows_status(browser, session, port):
    """The page under the picture and in its title says what /status says (waited for: both
    move on, and a page turned away tries again every five seconds)."""
    def same(page):
        return page["link"] == "live" and page["text"] == page["title"] == json.loads(get(port, "/status")[1])["text"]
    wait_for_page(browser, session, "what /status says", same, timeout=15)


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

        # The program opens its port at once: a status with a port and a line from the start.
        check_status(wait_for("/status to name the port", lambda: (lambda f: f["port"] and f)(
            json.loads(get(port, "/status")[1]))), "orvane", CHANNELS)
        for method in ("POST", "PUT", "DELETE"):
            if get(port, "/status", method)[0] < 400:
                fail(f"{method} /status was taken")
        if get(port, "/screen.png", headers={"Host": f"example.com:{port}"})[0] != 403:
            fail("a loopback viewer answered to another host name")

        browser = Browser(work)
        base = f"http://127.0.0.1:{port}/"
        # Two at ?scale=1, one fitted: 3 times is the largest step at which the picture and
        # what explains it fit 1200x800 (4 times is wider than the window).
        pages = [(browser.open(base + "?scale=1", 520, 340), 520, 340, 1, True),
                 (browser.open(base + "?scale=1", 520, 340), 520, 340, 1, True),
                 (browser.open(base, 1200, 800), 1200, 800, 3, False)]
        for session, *_ in pages:
            wait_for_page(browser, session, "that it hears the program", lambda page: page["link"] == "live", timeout=30)

        feed = socket.create_connection(("127.0.0.1", line_port), timeout=10)
        # The batches go once the program has taken the connection: what comes with it may
        # wait in the socket until more comes.
        wait_for("the program to take the line's connection",
                 lambda: json.loads(get(port, "/status")[1])["state"] == "connected")
        png = None
        for phase in range(2):
            feed.sendall(batches(40, phase))
            if phase == 0:  # while the bytes come: their rate and the columns they give
                check_status(wait_for("/status to count bytes and columns", lambda: (
                    lambda f: f["bytes_per_second"] and f["columns_per_second"] and f)(
                        json.loads(get(port, "/status")[1]))), "orvane", CHANNELS)
            png = stable_screen(port, png)
            for number, (session, width, height, scale, fixed) in enumerate(pages):
                place = placement(browser, session, width, height, scale, fixed)
                check_legend(browser, session, "orvane", CHANNELS)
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

        for session, *_ in pages:
            asked = browser.requests.get(session, [])
            if not asked or any(not url.startswith(base) for url in asked):
                fail(f"a page asked for more than its own server has: {asked}")

        for session, *_ in pages:
            shows_status(browser, session, port)
        check_status(json.loads(get(port, "/status")[1]), "orvane", CHANNELS)

        page_picture = top_left(browser.screenshot(pages[0][0]), *placement(browser, pages[0][0], 520, 340, 1, True))
        process.send_signal(signal.SIGINT)  # Ctrl-Break: the program closes its graphics
        if process.wait(timeout=20) != 0:
            fail(f"Ctrl-Break: status {process.returncode}: {open(os.path.join(work, 'program.err')).read()}")
        ended = time.monotonic()
        for session, *_ in pages:
            wait_for_page(browser, session, "that the program has ended, within two seconds",
                          lambda page: page["link"] == "ended" and "the program has ended" in page["text"]
                          and "ended" in page["title"], timeout=max(0.1, ended + 2 - time.monotonic()))
        feed.close()
        if not os.path.exists(shot) or open(shot, "rb").read() != png:
            fail("PC_SCREENSHOT is not the /screen.png of the same picture")
        if page_picture != top_left(grey_png(open(shot, "rb").read())):
            fail("the page at ?scale=1 differs from the program's screenshot")
    finally:
        if browser:
            browser.close()
        end(process)


def event_times(port, seconds):
    """The names of the events /events sends over `seconds`, and when each read that brought
    one came."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        sock.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        data, times = b"", []
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            sock.settimeout(left)
            try:
                chunk = sock.recv(1 << 16)
            except socket.timeout:
                break
            if not chunk:
                fail("/events ended while the program runs")
            data += chunk
            if b"event: " in chunk:
                times.append(time.monotonic())
        return re.findall(rb"^event: (\w+)\r?$", data, re.M), times
    finally:
        sock.close()


def check_silence(dunvel, work):
    """An idle program, nothing plugged into its port: the stream still says every half second
    at the latest that it is there, and a page takes that for a live program; a page says
    within two seconds that the program is silent once it is stopped, shows the status again
    once it goes on, and says it is silent once it is killed. The page explains dunvel's six
    rows, beside a picture that is /screen.png."""
    process = start(dunvel, work, "http:0")
    browser = None
    try:
        _, port = announced_port(work, process)
        check_status(wait_for("/status to name the port", lambda: (lambda f: f["port"] and f)(
            json.loads(get(port, "/status")[1]))), "dunvel", 32)
        names, times = event_times(port, 2.0)
        gaps = [b - a for a, b in zip(times, times[1:])]
        if b"alive" not in names or not gaps or max(gaps) > 0.5:
            fail(f"an idle program's stream sent {[n.decode() for n in names]}, "
                 f"at most {max(gaps, default=0):.2f} s apart")

        browser = Browser(work)
        session = browser.open(f"http://127.0.0.1:{port}/", 1200, 800)
        shows_status(browser, session, port)
        place = placement(browser, session, 1200, 800, 3, False)
        check_legend(browser, session, "dunvel", 32)
        last = {}

        def shows():
            last["picture"] = top_left(browser.screenshot(session), *place)
            last["want"] = top_left(grey_png(get(port, "/screen.png")[1]))
            return last["picture"] == last["want"]
        try:
            wait_for("dunvel's page to show /screen.png", shows, timeout=15, step=0.2)
        except AssertionError:
            fail(f"dunvel's page: {differences(last['picture'], last['want'])} pixels differ from /screen.png")

        quiet_until = time.monotonic() + 2
        while time.monotonic() < quiet_until:
            if (page_says(browser, session) or {}).get("link") != "live":
                fail(f"the page of an idle program that runs says {page_says(browser, session)}")
            time.sleep(0.2)

        # As many streams as may watch at once, with this page's: a page after them is told
        # it is turned away, and is let in once one of them has gone.
        others = []
        for _ in range(VIEWER_LIMIT - 1):
            other = socket.create_connection(("127.0.0.1", port), timeout=10)
            other.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            if not other.recv(64).startswith(b"HTTP/1.1 200"):
                fail("a stream within the limit of viewers was refused")
            others.append(other)
        turned = browser.open(f"http://127.0.0.1:{port}/", 800, 600)
        wait_for_page(browser, turned, "that it is turned away",
                      lambda page: page["link"] == "refused" and "turned away" in page["text"], timeout=15)
        for other in others:
            other.close()
        shows_status(browser, turned, port)

        def silent(page):
            return page["link"] == "lost" and "no word from the program" in page["text"] and "no word" in page["title"]
        for sig, then in ((signal.SIGSTOP, "silent"), (signal.SIGCONT, "live"), (signal.SIGKILL, "silent")):
            process.send_signal(sig)
            if then == "live":
                shows_status(browser, session, port)
            else:
                wait_for_page(browser, session, f"that the program is silent, within two seconds of {sig.name}",
                              silent, timeout=2)
    finally:
        if browser:
            browser.close()
        end(process)


def main():
    orvane = os.path.abspath(sys.argv[1])
    dunvel = os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="view-test-")
    try:
        shutil.copy(os.path.join(os.path.dirname(orvane), "SVGA256.BGI"), work)
        check_bad_settings(orvane, work)
        check_named_host(orvane, work)
        check_viewers(orvane, work)
        check_silence(dunvel, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("view: all checks passed")


if __name__ == "__main__":
    main()
