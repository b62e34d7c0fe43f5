"""The board in a browser: joindoor_fossil runs headless for a telnet caller (the inetutils
client in tmux), publishing its local screen; joindoor-web serves the board on loopback and
headless Chromium watches it. The board lists the node; the page's screen is the door's, cell
for cell, and drawn in its colours; a key typed in the page moves the door's highlight; the
token and the Origin are checked; junk requests leave the door and the server as they were."""
import json
import re
import select
import os
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import endings  # noqa: E402
import remote  # noqa: E402
import web_browser  # noqa: E402
from bbs import RemoteBbs, dotted, wait_until  # noqa: E402

DOOR = bbs.program("joindoor_fossil")
WEB = bbs.program("joindoor-web")
SOURCE = os.environ.get("JOINDOOR_SOURCE", os.path.join(os.path.dirname(__file__), ".."))
SCREENSHOT = os.path.join(bbs.BUILD, "joindoor-web.png")
BOARD_SCREENSHOT = os.path.join(bbs.BUILD, "joindoor-web-board.png")
ViewHeaderSecs = 3  # how long the server waits for a door's header
PALETTE = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170),
           (170, 85, 0), (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85),
           (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255)]


def cp437_glyph(byte):
    """The Unicode character the server sends for a code page 437 byte."""
    low = [0x20, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
           0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6,
           0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2,
           0x25BC]
    if byte < 0x20:
        return low[byte]
    if byte == 0x7F:
        return 0x2302
    return ord(bytes([byte]).decode("cp437"))


class DoorScreen:
    """The door's local screen as a viewer of its socket sees it (the view protocol)."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.sock.sendall(b"JDVW\x02V\x00\x00")
        self.buf = b""
        self.rows = 0
        self.cells = []
        self.cursor = (1, 1)
        self.header = False

    def pump(self, seconds=0.3):
        end = time.time() + seconds
        self.sock.settimeout(0.05)
        while time.time() < end:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                break
            self.buf += data
            self._decode()

    def _decode(self):
        if not self.header:
            if len(self.buf) < 8:
                return
            assert self.buf[:6] == b"JDVW\x02D", self.buf[:8]
            self.buf, self.header = self.buf[8:], True
        while len(self.buf) >= 5:
            kind, length = struct.unpack_from("<BI", self.buf)
            if len(self.buf) < 5 + length:
                return
            p, self.buf = self.buf[5:5 + length], self.buf[5 + length:]
            if kind == 1:
                self.rows = p[1]
                if len(self.cells) != self.rows * 80:
                    self.cells = [(0x20, 0x07)] * (self.rows * 80)
            elif kind == 2:
                self.cursor = (p[0], p[1])
                (runs,) = struct.unpack_from("<H", p, 8)
                at = 10
                for _ in range(runs):
                    row, col, count = p[at], p[at + 1], p[at + 2]
                    at += 3
                    for i in range(count):
                        self.cells[(row - 1) * 80 + col - 1 + i] = (p[at], p[at + 1])
                        at += 2

    def glyphs(self):
        return [[cp437_glyph(ch), attr] for ch, attr in self.cells]

    def close(self):
        self.sock.close()


def unix_connections(pid):
    """How many connected Unix stream sockets process `pid` holds (its doors' view sockets)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/unix") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    # Num RefCount Protocol Flags Type St Inode [Path]: type 0001 stream, state 03 connected.
    return sum(1 for r in rows if r[4] == "0001" and r[5] == "03" and r[6] in inodes)


def http(url, headers=None):
    req = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def websocket_handshake(port, origin, cookie=None, path="/ws"):
    """The status line a WebSocket upgrade gets."""
    return websocket_answer(port, origin, cookie, path, whole=False)[0]


def websocket_answer(port, origin, cookie=None, path="/ws", whole=True):
    """What a WebSocket upgrade gets: the status line, the headers (lower-case names) and, when
    `whole`, the body, read to the server's close."""
    lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
             "Sec-WebSocket-Version: 13", "Sec-WebSocket-Protocol: joindoor-web"]
    if origin:
        lines.append(f"Origin: {origin}")
    if cookie:
        lines.append(f"Cookie: {cookie}")
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        got = remote.read_until(s, b"\r\n")
        while whole:
            data = s.recv(65536)
            if not data:
                break
            got += data
    head, _, body = got.partition(b"\r\n\r\n")
    status, *fields = head.decode(errors="replace").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (f.partition(":") for f in fields)}
    return status, headers, body.decode(errors="replace")


class Socket:
    """The page's WebSocket, spoken by hand: text messages each way."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: joindoor-web\r\n"
                           f"Origin: http://127.0.0.1:{port}\r\n"
                           f"Cookie: joindoor_web_token={token}\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def _need(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the server closed the socket")
            self.buf += data

    def receive(self):
        self._need(2)
        length, at = self.buf[1] & 0x7F, 2
        if length == 126:
            self._need(4)
            length, at = struct.unpack(">H", self.buf[2:4])[0], 4
        elif length == 127:
            self._need(10)
            length, at = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(at + length)
        payload, self.buf = self.buf[at:at + length], self.buf[at + length:]
        return json.loads(payload)

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        self.sock.sendall(bytes([0x81, 0x80 | len(data)]) + mask +
                          bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()


@unittest.skipUnless(os.path.exists(DOOR) and os.path.exists(WEB) and web_browser.available(),
                     "programs or Chromium missing")
class Web(unittest.TestCase):
    def setUp(self):
        top = tempfile.mkdtemp(prefix="joindoor-web-")
        self.addCleanup(shutil.rmtree, top, True)
        self.views = os.path.join(top, "views")
        self.bbs = RemoteBbs({"TimeLeft": 1800})
        self.addCleanup(self.bbs.cleanup)
        port = remote.free_port()
        env = self.bbs.env(JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet",
                           JOINDOOR_VIEW_DIR=self.views)
        self.door = subprocess.Popen([DOOR, "1"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     cwd=self.bbs.dir)
        self.addCleanup(bbs.end_processes, [self.door])
        remote.wait_listening(port, self.door)
        self.caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(self.caller.close)
        self.caller.wait_for(dotted("Files"))

        self.web = subprocess.Popen([WEB, "--dir", self.views, "--port", "0", "--fps", "20"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(bbs.end_processes, [self.web])
        lines = [self.web.stdout.readline() for _ in range(3)]
        urls = [w for line in lines for w in line.split() if w.startswith("http://")]
        self.assertEqual(len(urls), 1, lines)
        self.url = remote.web_address(lines)
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.token = self.url.split("token=")[1]

        self.browser = web_browser.Browser()
        self.addCleanup(self.browser.close)

    def board_text(self):
        return self.browser.run("return document.getElementById('nodes').innerText;")

    def board_cells(self, door_id):
        """The page's screen of door `door_id`, as lines of text."""
        page = self.browser.run("return window.joindoorScreen(arguments[0]);", door_id)
        if not page:
            return []
        glyphs = "".join(chr(ch) for ch, _ in page["cells"])
        return [glyphs[i:i + 80] for i in range(0, len(glyphs), 80)]

    def test_the_sysop_watches_and_steers_a_call_from_the_browser(self):
        path = os.path.join(self.views, "web.token")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            self.assertEqual(f.read().strip(), self.token)

        # The board lists the node: the caller, the program, the time on.
        self.browser.go(self.url)
        row = wait_until(lambda: "JOHN DOE" in (t := self.board_text()) and t, "the board listing")
        self.assertIn("joindoor_fossil", row)
        self.assertRegex(row, r"\d+:\d\d:\d\d")
        self.assertEqual(self.browser.run("return location.search;"), "",
                         "the token leaves the address bar")
        # The page maps typed keys with the code page's table the server wrote for it.
        self.assertEqual(self.browser.run("return CP437;"), [cp437_glyph(b) for b in range(256)])
        self.assertTrue(self.browser.run(
            "const c = document.querySelector('#nodes canvas'); return c.width > 0;"))
        wait_until(lambda: self.browser.run(
            "const c = document.querySelector('#nodes canvas');"
            "return c.getContext('2d').getImageData(0, 0, c.width, c.height).data"
            ".some((v, i) => i % 4 !== 3 && v !== 0);"), "the thumbnail drawn")
        self.browser.screenshot(BOARD_SCREENSHOT)
        # One connection to the door however many browsers watch.
        tabs = [Socket(self.port, self.token) for _ in range(3)]
        for t in tabs:
            self.addCleanup(t.close)
            self.assertEqual(t.receive()["t"], "nodes")
        self.assertEqual(unix_connections(self.web.pid), 1)

        # Full size: the page's cells are the door's, cell for cell, cursor and all.
        door_id = int(self.browser.run("return document.querySelector('#nodes tr').dataset.id;"))
        self.browser.click("#nodes tr")
        door = DoorScreen(os.path.join(self.views, "node1.sock"))
        self.addCleanup(door.close)

        def same():
            door.pump()
            page = self.browser.run("return window.joindoorScreen(arguments[0]);", door_id)
            if not page or not door.cells:
                return False
            return page["cells"] == door.glyphs() and \
                tuple(page["cursor"][:2]) == door.cursor and page
        page = wait_until(same, "the page showing the door's screen")
        self.assertEqual(page["rows"], 25)

        # ... and drawn in the PC's colours: the middle of every blank cell is its background,
        # of every full block its foreground.
        centres = self.browser.run("""
            const c = document.getElementById('screen'), w = c.width / 80, h = c.height / 25;
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const out = [];
            for (let r = 0; r < 25; ++r) for (let k = 0; k < 80; ++k) {
              const i = ((r * h + h / 2) * c.width + k * w + w / 2) * 4;
              out.push([d[i], d[i + 1], d[i + 2]]);
            }
            return out;""")
        checked = 0
        for i, (ch, attr) in enumerate(door.cells):
            if i == (door.cursor[0] - 1) * 80 + door.cursor[1] - 1:
                continue
            if ch in (0x20, 0x00):
                want = PALETTE[(attr >> 4) & 7]
            elif ch == 0xDB:
                want = PALETTE[attr & 15]
            else:
                continue
            self.assertEqual(tuple(centres[i]), want, f"cell {i // 80 + 1},{i % 80 + 1}")
            checked += 1
        self.assertGreater(checked, 500)
        # The cursor is drawn in a colour that is neither its cell's foreground nor background
        # (it blinks: some look sees it).
        row, col = door.cursor
        ch, attr = door.cells[(row - 1) * 80 + col - 1]
        cell = {PALETTE[attr & 15], PALETTE[(attr >> 4) & 7]}

        def cursor_pixel():
            got = self.browser.run("""
                const c = document.getElementById('screen'), w = c.width / 80, h = c.height / 25;
                const [row, col] = arguments;
                const d = c.getContext('2d').getImageData((col - 1) * w + w / 2,
                                                          (row - 1) * h + h * 7 / 8 + 1, 1, 1).data;
                return [d[0], d[1], d[2]];""", row, col)
            return tuple(got) not in cell and tuple(got)
        self.assertIn(wait_until(cursor_pixel, "the cursor in a colour of its own"), PALETTE)
        self.browser.screenshot(SCREENSHOT)

        # Steering: a key typed in the page moves the door's highlight, for the caller too.
        self.browser.click("#steer")
        self.browser.type("#screen", "Right")
        wait_until(lambda: len([ln for ln in self.caller.screen().splitlines()
                                if "Local Talk" in ln]) == 2, "the caller's highlight moving")

        # The caller joins; the board says which conference, then that the door ended.
        self.browser.click("#close")
        self.caller.keys("Enter")
        self.assertEqual(remote.wait_exit(self.door), 0)
        ended = wait_until(lambda: "ended: exit code 0" in (t := self.board_text()) and t,
                           "the board showing the end")
        self.assertIn("Local Talk", ended)

        # The server stops on SIGTERM and takes its token with it.
        self.web.terminate()
        self.assertEqual(self.web.wait(timeout=20), 0)
        self.assertFalse(os.path.exists(path))

    def test_the_token_and_the_origin_are_checked(self):
        base = f"http://127.0.0.1:{self.port}"
        status, headers, _ = http(self.url)
        self.assertEqual(status, 200)
        csp = headers.get("content-security-policy", "")
        self.assertIn("default-src 'none'", csp)
        self.assertIn("script-src 'self'", csp)
        self.assertIn("HttpOnly", headers.get("set-cookie", ""))
        for wrong in (base + "/", base + "/?token=" + "0" * len(self.token),
                      base + "/?token=" + self.token[:-1], base + "/app.js",
                      base + "/cp437.js"):
            with self.subTest(url=wrong):
                self.assertEqual(http(wrong)[0], 403)
        cookie = f"joindoor_web_token={self.token}"
        for script in ("/app.js", "/cp437.js"):
            self.assertEqual(http(base + script, {"Cookie": cookie})[0], 200, script)

        own = f"http://127.0.0.1:{self.port}"
        self.assertIn(" 101 ", websocket_handshake(self.port, own, cookie))
        # A refused upgrade is a 403 with one line saying which check failed.
        for name, origin, c, path, says in (
                ("no token", own, None, "/ws", "needs the token"),
                ("a wrong token", own, "joindoor_web_token=" + "0" * len(self.token), "/ws",
                 "needs the token"),
                ("another site", "http://evil.example", cookie, "/ws",
                 "Origin http://evil.example is not the page's own"),
                ("another port", f"http://127.0.0.1:{self.port + 1}", cookie, "/ws",
                 f"--origin http://127.0.0.1:{self.port + 1} to allow it"),
                ("no origin", None, cookie, "/ws", "no Origin header"),
                ("another path", own, cookie, "/other", "at /ws, not /other")):
            with self.subTest(name):
                status, headers, body = websocket_answer(self.port, origin, c, path)
                self.assertIn(" 403 ", status)
                self.assertTrue(headers.get("content-type", "").startswith("text/plain"),
                                headers)
                self.assertIn(says, body)
                self.assertEqual(len(body.splitlines()), 1, body)

        # The page with a wrong token shows no board, and says in one line what it needs; it
        # asks for nothing more than the icon, which is served to anyone.
        self.browser.go(base + "/?token=" + "0" * len(self.token))
        self.assertIn("needs the token joindoor-web printed at start",
                      self.browser.run("return document.body.innerText;"))
        self.assertFalse(self.browser.run("return !!document.getElementById('nodes');"))
        status, headers, body = http(base + "/nothing")
        self.assertEqual(status, 403)
        self.assertEqual(len(body.splitlines()), 1, body)
        self.assertNotIn(b"error.css", body)
        status, headers, icon = http(base + "/favicon.ico")
        self.assertEqual(status, 200)
        self.assertEqual({k.lower(): v for k, v in headers.items()}.get("content-type"),
                         "image/x-icon")
        self.assertEqual(icon[:4], b"\x00\x00\x01\x00", "an icon file")
        self.assertEqual(self.browser.run(
            "return performance.getEntriesByType('resource').map((e) => e.name)"
            ".filter((n) => !n.endsWith('/favicon.ico'));"), [])

    def test_doors_that_hang_go_silent_or_stop_reading_hold_up_no_other(self):
        def listening(node, backlog=4):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.bind(os.path.join(self.views, f"node{node}.sock"))
            s.listen(backlog)
            return s
        # Node 2 hangs: it takes no connection, and its queue is full.
        hung = listening(2, 0)
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(filler.close)
        filler.connect(os.path.join(self.views, "node2.sock"))
        # Node 3 takes the connection and never says a word.
        silent = listening(3)
        # Node 4 says who it is, then reads nothing: the sysop's keys pile up in its socket.
        deaf = listening(4)
        info = bytes([4, 25]) + struct.pack("<I", os.getpid()) + bytes([8]) + b"DEAF ONE" + \
            struct.pack("<I", int(time.time())) + bytes([4]) + b"deaf" + bytes([0])
        held = []

        def answer(listener, greet):
            conn, _ = listener.accept()
            held.append(conn)
            if greet:
                conn.sendall(b"JDVW\x02D\x00\x00" + bytes([1]) + struct.pack("<I", len(info)) +
                             info)
        threads = [threading.Thread(target=answer, args=a, daemon=True)
                   for a in ((silent, False), (deaf, True))]
        for t in threads:
            t.start()
        self.addCleanup(lambda: [c.close() for c in held])

        self.browser.go(self.url)
        wait_until(lambda: "DEAF ONE" in (t := self.board_text()) and "JOHN DOE" in t and t,
                   "the board listing the door and the deaf one")
        tab = Socket(self.port, self.token)
        self.addCleanup(tab.close)
        ids = {}
        while len(ids) < 2:
            m = tab.receive()
            if m["t"] == "nodes":
                ids = {n["node"]: n["id"] for n in m["nodes"]}
        for _ in range(60000):  # far more than a socket's buffer holds
            tab.send(f"key {ids[4]} 0 77")
        # The real door's screen goes on in the page, and a key from the page still reaches it.
        door_id = ids[1]
        self.browser.click(f"#nodes tr[data-id='{door_id}']")
        self.caller.keys("Right")
        wait_until(lambda: sum("Local Talk" in ln for ln in self.board_cells(door_id)) == 2,
                   "the page showing the caller's highlight moved")
        self.browser.click("#steer")
        self.browser.type("#screen", "Left")
        wait_until(lambda: len([ln for ln in self.caller.screen().splitlines()
                                if "General" in ln]) == 2, "the page's key reaching the door")
        # Neither the hung door nor the silent one is on the board; the silent one was dropped
        # when its header did not come, and the server still answers at once.
        time.sleep(ViewHeaderSecs + 0.5)
        text = self.board_text()
        self.assertNotIn("\n2\t", "\n" + text)
        self.assertNotIn("\n3\t", "\n" + text)
        self.assertEqual(http(self.url)[0], 200)
        self.assertIsNone(self.web.poll())
        # It stops on SIGTERM with the doors still connected, and connects to none again.
        self.web.terminate()
        self.assertEqual(self.web.wait(timeout=20), 0)

    def test_steering_can_be_turned_off(self):
        watcher = subprocess.Popen([WEB, "--dir", self.views, "--port", "0", "--no-steer"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bbs.end_processes, [watcher])
        url = remote.web_address([watcher.stdout.readline() for _ in range(3)])
        port, token = int(url.split(":")[2].split("/")[0]), url.split("token=")[1]

        def door_id(ws, steer):
            while True:
                m = ws.receive()
                if m["t"] == "nodes" and m["nodes"]:
                    self.assertIs(m["steer"], steer)
                    return m["nodes"][0]["id"]

        def highlighted():
            return len([ln for ln in self.caller.screen().splitlines() if "Local Talk" in ln])

        # Keys to the watch-only server go nowhere ...
        ws = Socket(port, token)
        self.addCleanup(ws.close)
        ws.send(f"key {door_id(ws, False)} 0 77")  # Right
        time.sleep(1.5)
        self.assertEqual(highlighted(), 1, "the highlight stays")
        # ... the same key to the steering one moves the highlight.
        steering = Socket(self.port, self.token)
        self.addCleanup(steering.close)
        steering.send(f"key {door_id(steering, True)} 0 77")
        wait_until(lambda: highlighted() == 2, "the highlight moving")

        # The page of the watch-only server offers no steering.
        self.browser.go(url)
        wait_until(lambda: "JOHN DOE" in self.board_text(), "the board listing")
        self.browser.click("#nodes tr")
        self.assertFalse(self.browser.run(
            "return document.getElementById('steer').offsetParent !== null;"))
        self.assertIn("watching only", self.browser.run(
            "return document.getElementById('note').textContent;"))

    def test_junk_requests_leave_the_door_and_the_server_as_they_were(self):
        junk = [b"\x00\x01\x02\xff" * 64 + b"\r\n\r\n",
                b"GET\r\n\r\n",
                b"GET / HTTP/9.9\r\n\r\n",
                b"BREW / HTTP/1.1\r\nHost: x\r\n\r\n",
                b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
                b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n",
                b"GET / HTTP/1.1\r\n" + b"X-Junk: " + b"j" * 20000 + b"\r\n\r\n",
                b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
                b"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
                b"GET / HTTP/1.1\r\nHost: x\r\n",  # never finished
                b""]
        held = []
        for request in junk:
            with self.subTest(request=request[:24]):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(request)
                if request.endswith(b"\r\n\r\n") or b"hello" in request:
                    try:
                        got = s.recv(4096)
                    except (ConnectionResetError, socket.timeout):
                        got = b""
                    self.assertNotIn(b" 200 ", got.split(b"\r\n")[0])
                    s.close()
                else:
                    held.append(s)  # left open, as a client that went away would
        try:
            self.assertIsNone(self.web.poll(), "the server goes on")
            self.assertIsNone(self.door.poll(), "the door goes on")
            self.assertEqual(http(self.url)[0], 200)
            self.caller.keys("Right")
            self.browser.go(self.url)
            wait_until(lambda: "JOHN DOE" in self.board_text(), "the board after the junk")
        finally:
            for s in held:
                s.close()


def cpu_seconds(pid):
    """The processor time process `pid` has used so far (user and system)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Drain:
    """Reads a pipe to its end in a thread, counting what came."""

    def __init__(self, pipe):
        self.pipe, self.size, self.head = pipe, 0, b""
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while chunk := self.pipe.read1(65536):
            self.size += len(chunk)
            if len(self.head) < 4096:
                self.head += chunk[:4096]


def start_web(args, prefix=()):
    """joindoor-web on a free port with a view directory of its own; its process, the address
    it printed and the token."""
    views = tempfile.mkdtemp(prefix="joindoor-web-views-")
    web = subprocess.Popen(list(prefix) + [WEB, "--dir", views, "--port", "0"] + args,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = [web.stdout.readline().decode() for _ in range(3)]
    urls = [w for line in lines for w in line.split() if w.startswith("http://")]
    if len(urls) == 1:
        urls = [remote.web_address(lines)]
    return web, views, urls, lines


@unittest.skipUnless(os.path.exists(WEB) and shutil.which("prlimit"), "joindoor-web or prlimit")
class OutOfDescriptors(unittest.TestCase):
    def test_at_its_descriptor_limit_the_server_waits_quietly_and_the_sysop_gets_in(self):
        web, views, urls, lines = start_web([], prefix=["prlimit", "--nofile=40"])
        self.addCleanup(shutil.rmtree, views, True)
        self.addCleanup(bbs.end_processes, [web])
        self.assertEqual(len(urls), 1, lines)
        url = urls[0]
        port = int(url.split(":")[2].split("/")[0])
        out, err = Drain(web.stdout), Drain(web.stderr)
        with open(f"/proc/{web.pid}/limits") as f:
            self.assertRegex(f.read(), r"Max open files\s+40\s+40", "the limit the test set")

        # Connections that send nothing, more than the server has descriptors for.
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(60):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            held.append(s)
        time.sleep(0.5)
        before_cpu, before_out = cpu_seconds(web.pid), out.size + err.size
        time.sleep(3)
        used = cpu_seconds(web.pid) - before_cpu
        said = out.size + err.size - before_out
        self.assertIsNone(web.poll(), "the server goes on")
        self.assertLess(used, 0.5, f"{used:.2f} s of processor time in 3 s")
        self.assertLess(said, 100_000, f"{said} bytes written in 3 s: {err.head[:300]!r}")

        # While they are held, the sysop's page still comes.
        status, _, body = http(url)
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body.lower())
        # A connection that sends nothing is dropped after a few seconds.
        quiet = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.addCleanup(quiet.close)
        started = time.monotonic()
        self.assertEqual(quiet.recv(1), b"", "the server closes it")
        self.assertLess(time.monotonic() - started, 15)


def wakes(pid):
    """How often the threads of process `pid` have been put to sleep and woken: their voluntary
    context switches, summed."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as f:
            total += sum(int(line.split()[1]) for line in f
                         if line.startswith("voluntary_ctxt_switches"))
    return total


@unittest.skipUnless(os.path.exists(WEB), "joindoor-web missing")
class Idle(unittest.TestCase):
    # The library under the server wakes its loop every 30 s for its own housekeeping, counted
    # from the server's start; the quiet seconds watched here end well before that.
    LibraryWakeSecs = 30

    def test_with_its_doors_connected_and_nothing_changing_the_server_sleeps(self):
        started = time.monotonic()
        web, views, urls, lines = start_web([])
        self.addCleanup(shutil.rmtree, views, True)
        self.addCleanup(bbs.end_processes, [web])
        self.assertEqual(len(urls), 1, lines)
        # Doors come after the server: the directory's watch finds them, and each says who it
        # is and then nothing more.
        held, greeted = [], threading.Semaphore(0)
        self.addCleanup(lambda: [c.close() for c in held])

        def door(node):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            held.append(s)
            s.bind(os.path.join(views, f"node{node}.sock"))
            s.listen(4)
            conn, _ = s.accept()
            held.append(conn)
            caller = f"IDLE CALLER {node}".encode()
            info = bytes([node, 25]) + struct.pack("<I", os.getpid()) + bytes([len(caller)]) + \
                caller + struct.pack("<I", int(time.time())) + bytes([4]) + b"idle" + bytes([0])
            conn.sendall(b"JDVW\x02D\x00\x00" + bytes([1]) + struct.pack("<I", len(info)) +
                         info)
            greeted.release()
        for node in (1, 2, 3):
            threading.Thread(target=door, args=(node,), daemon=True).start()
        for _ in range(3):
            self.assertTrue(greeted.acquire(timeout=20), "the server connecting to each door")
        # Once the headers are in, no timer of the server's is left: past the time it gives a
        # door for its header (a check that once stayed armed and fired for nothing), nothing
        # wakes it.
        time.sleep(0.5)
        before = wakes(web.pid)
        time.sleep(ViewHeaderSecs + 1)
        after = wakes(web.pid)
        if time.monotonic() - started >= self.LibraryWakeSecs - 1:
            self.skipTest("the machine was too slow to watch the seconds before the "
                          "library's own housekeeping wake")
        self.assertEqual(after - before, 0, "wakes of a server with nothing to do")
        self.assertIsNone(web.poll())


@unittest.skipUnless(os.path.exists(WEB), "joindoor-web missing")
class StartUp(unittest.TestCase):
    def test_a_refused_start_names_the_setting_to_fix(self):
        missing = tempfile.mkdtemp(prefix="joindoor-web-assets-")
        self.addCleanup(shutil.rmtree, missing, True)
        cases = [  # arguments, JOINDOOR_VIEW_DIR, exit code, what stderr names
            (["--port", "70000"], None, 2, '--port: "70000" is not 0 to 65535'),
            (["--fps", "0"], None, 2, '--fps: "0" is not 1 to 60'),
            ([], "off", 1, "JOINDOOR_VIEW_DIR (or --dir) is off"),
            (["--dir", "off"], None, 1, "JOINDOOR_VIEW_DIR (or --dir) is off"),
            (["--assets", missing, "--port", "0"], None, 1,
             f"the page's files are not in {missing} (give --assets)"),
        ]
        for args, view_dir, code, said in cases:
            with self.subTest(args=args, view_dir=view_dir):
                env = {k: v for k, v in os.environ.items() if k != "JOINDOOR_VIEW_DIR"}
                if view_dir is not None:
                    env["JOINDOOR_VIEW_DIR"] = view_dir
                r = subprocess.run([WEB] + args, env=env, capture_output=True, text=True,
                                   timeout=20)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_a_port_in_use_is_one_clean_line(self):
        busy = socket.socket()
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        port = busy.getsockname()[1]
        views = tempfile.mkdtemp(prefix="joindoor-web-views-")
        self.addCleanup(shutil.rmtree, views, True)
        r = subprocess.run([WEB, "--dir", views, "--port", str(port)], capture_output=True,
                           text=True, timeout=20)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.splitlines(),
                         [f"joindoor-web: cannot listen on 127.0.0.1 port {port} (is it in use?)"])

    def test_the_token_is_printed_to_a_terminal_and_kept_output_names_its_file(self):
        for to_terminal in (True, False):
            with self.subTest(to_terminal=to_terminal):
                web, views, lines = self.start_printing(to_terminal)
                self.addCleanup(shutil.rmtree, views, True)
                self.addCleanup(bbs.end_processes, [web])
                token_file = os.path.join(views, "web.token")
                with open(token_file) as f:
                    token = f.read().strip()
                opened = [line for line in lines if line.startswith("joindoor-web: open ")]
                self.assertEqual(len(opened), 1, lines)
                if to_terminal:
                    self.assertRegex(opened[0], r"^joindoor-web: open http://127\.0\.0\.1:\d+/"
                                                r"\?token=" + token + "$")
                    self.assertIn(f"joindoor-web: the token is also in {token_file}", lines)
                else:
                    self.assertRegex(opened[0], r"^joindoor-web: open http://127\.0\.0\.1:\d+/"
                                                r"\?token= followed by the token in "
                                                + re.escape(token_file) + "$")
                    self.assertNotIn(token, "".join(lines))
                    self.assertIn(f"joindoor-web: the token is in {token_file}", lines)
                    self.assertEqual(http(remote.web_address(lines))[0], 200)

    def start_printing(self, to_terminal):
        """joindoor-web with its standard output on a terminal or a pipe: the process, its
        views directory and the three lines it printed on starting."""
        views = tempfile.mkdtemp(prefix="joindoor-web-views-")
        args = [WEB, "--dir", views, "--port", "0"]
        if not to_terminal:
            web = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
            return web, views, [web.stdout.readline().rstrip("\n") for _ in range(3)]
        controller, terminal = os.openpty()
        web = subprocess.Popen(args, stdout=terminal, stderr=subprocess.DEVNULL)
        os.close(terminal)
        self.addCleanup(os.close, controller)
        said = b""
        while said.count(b"\n") < 3:
            ready = select.select([controller], [], [], 20)[0]
            self.assertTrue(ready, f"three lines on the terminal: {said!r}")
            said += os.read(controller, 4096)
        return web, views, said.decode().replace("\r\n", "\n").splitlines()[:3]



def serve_board(test, views):
    """joindoor-web on a free port of loopback for the doors that publish in `views`: the
    process, its port and its token."""
    web = subprocess.Popen([WEB, "--dir", views, "--port", "0", "--fps", "20"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    test.addCleanup(bbs.end_processes, [web])
    lines = [web.stdout.readline() for _ in range(3)]
    urls = [w for line in lines for w in line.split() if w.startswith("http://")]
    test.assertEqual(len(urls), 1, lines)
    url = remote.web_address(lines)
    return web, url, int(url.split(":")[2].split("/")[0]), url.split("token=")[1]


@unittest.skipUnless(os.path.exists(WEB) and web_browser.available(),
                     "programs or Chromium missing")
class WhyTheCallEnded(unittest.TestCase):
    """The page says how each call ended, for each way a call ends and both programs, on the
    node's row while it stays and in the list of the calls that ended, the latest first."""

    def test_the_page_says_how_each_call_ended_and_keeps_the_list(self):
        top = tempfile.mkdtemp(prefix="joindoor-web-")
        self.addCleanup(shutil.rmtree, top, True)
        views = os.path.join(top, "views")
        web, url, port, token = serve_board(self, views)
        browser = web_browser.Browser()
        self.addCleanup(browser.close)
        browser.go(url)
        board = lambda: browser.run("return document.getElementById('nodes').innerText;")
        tab = Socket(port, token)  # sees each door come, and steers
        self.addCleanup(tab.close)
        tab.send("see")
        seen = set()
        ended = []
        for program in bbs.PROGRAMS:
            for what, fields, act, code, reason in endings.CASES:
                with self.subTest(program=program, end=what):
                    call = endings.Call(self, program, views, fields)
                    # The server has the door (a short call may have ended already).
                    door = None
                    while door is None:
                        m = tab.receive()
                        if m["t"] == "nodes":
                            door = next((n["id"] for n in m["nodes"] if n["id"] not in seen),
                                        None)
                    seen.add(door)
                    call.sysop_hang_up = lambda door=door: tab.send(f"key {door} 0 35")  # Alt-H
                    act(call)
                    self.assertEqual(call.wait_exit(), code, call.proc.stderr.read())
                    row = f"ended: exit code {code} \\({reason}\\)"
                    wait_until(lambda: re.search(row, board()), "the board showing the end",
                               timeout=20)
                    ended.append((program, code, reason))
        # The calls that ended, the latest first, each with its program, reason and exit code.
        rows = browser.run("return [...document.querySelectorAll('#calls-body tr')]"
                           ".map((tr) => [...tr.children].map((td) => td.innerText));")
        self.assertEqual(len(rows), len(ended), rows)
        for row, (program, code, reason) in zip(rows, reversed(ended)):
            self.assertEqual(row[0], "1")
            self.assertEqual(row[1], "JOHN DOE")
            self.assertEqual(row[2], program)
            self.assertRegex(row[4], r"^\d+:\d\d:\d\d$")
            self.assertRegex(row[6], f"^{reason} \\(exit code {code}\\)$")
        self.assertTrue(browser.run("return document.getElementById('no-calls').hidden;"))


if __name__ == "__main__":
    unittest.main()
