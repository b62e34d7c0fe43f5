#!/usr/bin/env python3
"""What joindoor-web itself costs, each figure beside a baseline measured in the same run, as a
ratio, with its target and whether it was met:

  idle, 1,000 doors   the server's CPU (share of a core) and its wakes a second while 1,000
                      doors are published and nothing changes, no browser, beside a server
                      with no doors measured over the same seconds
  first message       the bytes a browser gets on connecting to those 1,000 doors on four
                      boards, until the server has nothing more to send, beside the bytes the
                      doors sent the server (who they are and their whole screens)
  one browser         the server's CPU while one browser watches one door that changes 20
                      times a second, --fps 10, beside the same browser with the frame rate
                      above the changes (--fps 60) and the door changing 10 times a second (the
                      ratio: cost follows the frames sent)
  50 browsers         the server's CPU with 50 browsers on that door, --fps 10, beside the one
                      browser
                      (each of these three the median of a few runs, taken in turn)

A wake is a thread of the server put to sleep and woken again (its voluntary context switches,
summed over every thread of the server); a switch forced on a running thread is no wake. The
library the server is built on wakes its loop once every 30 s for housekeeping of its own, with
no setting to turn it off; the server with no doors beside it shows that floor.

The doors here are this script's own: each listens on node<N>.sock, says who it is in the view
protocol and sends its screen's changes, as a door does. Every connection is to 127.0.0.1 or a
Unix socket on this machine.

Usage: web_server.py BUILD   (BENCH_WEB_SECS: seconds each figure is measured, default 5;
BENCH_WEB_IDLE_SECS: seconds the idle server is measured, default 60, two of the library's
30 s housekeeping wakes)
"""
import os
import resource
import selectors
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import Fail, open_websocket, web_start  # noqa: E402

SECS = float(os.environ.get("BENCH_WEB_SECS", "5"))
IDLE_SECS = float(os.environ.get("BENCH_WEB_IDLE_SECS", "60"))
ROUNDS = 3


def info(node, pid):
    caller = f"CALLER {node}".encode()
    p = (bytes([node, 25]) + struct.pack("<I", pid) + bytes([len(caller)]) + caller +
         struct.pack("<I", int(time.time())) + bytes([15]) + b"joindoor_fossil" +
         bytes([4]) + b"Main" + bytes([19]) + b"UTF-8, 80x25, xterm")
    return bytes([1]) + struct.pack("<I", len(p)) + p


def frame(row, text, full=False):
    runs = []
    if full:
        for r in range(1, 26):
            line = (text if r == row else "").ljust(80)[:80].encode()
            runs.append(bytes([r, 1, 80]) + b"".join(bytes([c, 0x1F]) for c in line))
    else:
        line = text.encode()
        runs.append(bytes([row, 1, len(line)]) + b"".join(bytes([c, 0x1F]) for c in line))
    p = bytes([row, 1, 6, 7]) + struct.pack("<I", 0) + struct.pack("<H", len(runs)) + b"".join(runs)
    return bytes([2]) + struct.pack("<I", len(p)) + p


class Doors:
    """Doors on `boards` directories under `root`, `per_board` each, served by one thread."""

    def __init__(self, root, boards, per_board):
        self.sel = selectors.DefaultSelector()
        self.viewers = {}  # socket -> node
        self.dirs = []
        for b in range(boards):
            d = os.path.join(root, f"board{b}")
            os.makedirs(d, mode=0o700)
            self.dirs.append(d)
            for node in range(1, per_board + 1):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.bind(os.path.join(d, f"node{node}.sock"))
                s.listen(8)
                s.setblocking(False)
                self.sel.register(s, selectors.EVENT_READ, ("listen", node))
        self.lock = threading.Lock()
        self.sent = 0  # bytes sent to the server on its connections, all told
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            for key, _ in self.sel.select(0.2):
                kind, node = key.data
                if kind == "listen":
                    try:
                        c, _ = key.fileobj.accept()
                    except BlockingIOError:
                        continue
                    hello = (b"JDVW\x02D\x00\x00" + info(node, os.getpid()) +
                             frame(1, f"Welcome, caller {node}", full=True))
                    try:
                        c.sendall(hello)
                    except OSError:  # a connection the server gave up on while it waited
                        c.close()
                        continue
                    with self.lock:
                        self.sent += len(hello)
                    c.setblocking(False)
                    with self.lock:
                        self.viewers[c] = node
                    self.sel.register(c, selectors.EVENT_READ, ("viewer", node))
                else:
                    try:
                        data = key.fileobj.recv(4096)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        self.sel.unregister(key.fileobj)
                        with self.lock:
                            self.viewers.pop(key.fileobj, None)
                        key.fileobj.close()

    def connected(self):
        with self.lock:
            return len(self.viewers)

    def change(self, node, text):
        with self.lock:
            targets = [c for c, n in self.viewers.items() if n == node]
        for c in targets:
            try:
                c.sendall(frame(2, text))
            except OSError:
                pass

    def close(self):
        self.stop = True
        self.thread.join()


def cpu_and_wakes(pids):
    """The CPU seconds each process of `pids` has run (the scheduler's count, to the nanosecond,
    of every thread) and the times its threads have been woken from a sleep (their voluntary
    context switches)."""
    out = []
    for pid in pids:
        cpu, wakes = 0.0, 0
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    cpu += int(f.read().split()[0]) / 1e9
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches"):
                            wakes += int(line.split()[1])
            except FileNotFoundError:  # a thread that ended while it was read
                continue
        out.append((cpu, wakes))
    return out


def measure(pids, secs, during=None):
    """The share of a core and the wakes a second of each process of `pids` over the same
    `secs`: [(share, wakes a second), ...]."""
    before = cpu_and_wakes(pids)
    t0 = time.monotonic()
    if during:
        during(secs)
    else:
        time.sleep(secs)
    after = cpu_and_wakes(pids)
    wall = time.monotonic() - t0
    return [((c1 - c0) / wall, (w1 - w0) / wall) for (c0, w0), (c1, w1) in zip(before, after)]


class Browser:
    """The page's WebSocket: says what it has in sight, then reads (counting bytes) in a
    thread of its own."""

    def __init__(self, port, token, see=None):
        try:
            self.sock, got = open_websocket(port, token)
        except Fail as e:
            raise SystemExit(str(e)) from None
        self.bytes = len(got.split(b"\r\n\r\n", 1)[1])
        self.last = time.monotonic()
        if see is not None:
            self.send("see " + " ".join(str(i) for i in see))
        self.stop = False
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        head = bytes([0x81, 0x80 | len(data)]) if len(data) < 126 else \
            bytes([0x81, 0xFE]) + struct.pack(">H", len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                data = self.sock.recv(1 << 16)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)
            self.last = time.monotonic()

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def start_web(build, dirs, fps=None):
    args = [os.path.join(build, "joindoor-web"), "--port", "0"]
    for d in dirs:
        args += ["--dir", d]
    if fps:
        args += ["--fps", str(fps)]
    web = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    started = web_start(web.stdout)
    if started is None:
        web.kill()
        web.wait()
        raise SystemExit(f"web_server: joindoor-web did not start ({' '.join(args)})")
    return (web, *started)


def stop_web(web):
    web.terminate()
    web.wait()
    web.stdout.close()


def wait_for(what, cond, secs=60):
    end = time.monotonic() + secs
    while not cond():
        if time.monotonic() > end:
            raise SystemExit(f"web_server: {what} did not happen")
        time.sleep(0.05)


def row(name, figure, unit, baseline_name, baseline, target, met):
    """One figure: its value, the baseline's, the ratio, the target and whether it was met."""
    ratio = f"{figure / baseline:7.2f}x" if baseline else "      -"
    print(f"  {name:<36} {figure:9.3f} {unit:<4}  {baseline_name:<22} {baseline:9.3f} {unit:<4}"
          f" ratio {ratio}  (target {target}: {'MET' if met else 'MISSED'})")


def board_of_a_thousand(build, top):
    """The idle server, beside one with no doors, and the first message, with 1,000 doors on
    four boards."""
    root = os.path.join(top, "thousand")
    os.makedirs(root, mode=0o700)
    empty = os.path.join(top, "no-doors")
    os.makedirs(empty, mode=0o700)
    doors = Doors(root, 4, 250)
    web = bare = None
    try:
        # One server for the four boards' directories, as for a views root of four boards.
        web, port, token = start_web(build, doors.dirs)
        bare, _, _ = start_web(build, [empty])
        wait_for("the server connecting to 1,000 doors", lambda: doors.connected() >= 1000)
        time.sleep(1)
        (cpu, wakes), (bare_cpu, bare_wakes) = measure([web.pid, bare.pid], IDLE_SECS)
        print(f"  server with no browsers, 1,000 idle doors published ({IDLE_SECS:.0f} s), "
              "beside a server with no doors:")
        row("CPU, % of a core", cpu * 100, "%", "no doors", bare_cpu * 100,
            "<= 0.2 %", cpu <= 0.002)
        # Both were measured over the same seconds: the library's housekeeping wakes each as
        # often, and any wake past the bare server's is the doors' or the server's own.
        row("wakes a second", wakes, "/s", "no doors", bare_wakes,
            "0 past the library's own 1 in 30 s", wakes <= bare_wakes <= 1 / 30 + 1 / IDLE_SECS)
        b = Browser(port, token)
        wait_for("the first message", lambda: b.bytes > 0)
        wait_for("the server going quiet", lambda: time.monotonic() - b.last > 1.0)
        b.close()
        with doors.lock:
            sent = doors.sent
        row("first message, 1,000 doors", b.bytes / 1000, "kB", "the doors sent it",
            sent / 1000, "<= 300 kB", b.bytes <= 300_000)
    finally:
        for w in (web, bare):
            if w:
                stop_web(w)
        doors.close()


def one_door(build, top, fps, changes, browsers, secs, round_=0):
    views = os.path.join(top, f"one-{fps}-{changes}-{browsers}-{round_}")
    doors = Doors(views, 1, 1)
    web, port, token = start_web(build, doors.dirs, fps)
    tabs = []
    try:
        wait_for("the server connecting to the door", lambda: doors.connected() >= 1)
        tabs = [Browser(port, token) for _ in range(browsers)]
        wait_for("the browsers' first messages", lambda: all(t.bytes > 0 for t in tabs))
        time.sleep(0.5)

        def changing(secs):
            end, i = time.monotonic() + secs, 0
            while time.monotonic() < end:
                i += 1
                doors.change(1, f"change {i:08d}")
                time.sleep(1 / changes)
        [(cpu, _)] = measure([web.pid], secs, changing)
        return cpu
    finally:
        for t in tabs:
            t.close()
        stop_web(web)
        doors.close()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 8192)), hard))
    with tempfile.TemporaryDirectory(prefix="joindoor-web-bench-") as top:
        os.chmod(top, 0o700)
        board_of_a_thousand(build, top)
        print(f"  one door, server CPU (% of a core), the median of {ROUNDS} runs of each, "
              "taking turns:")
        # A few milliseconds of CPU in each run: the machine's drift (its clock speed, its
        # neighbours) is as large as the figure, so each is the median of runs taken in turn.
        runs = {"held": [], "free": [], "many": []}
        for round_ in range(ROUNDS):
            for name, fps, changes, tabs in [("held", 10, 20, 1), ("free", 60, 10, 1),
                                             ("many", 10, 20, 50)]:
                runs[name].append(one_door(build, top, fps, changes, tabs, SECS, round_) * 100)
        held, free, many = (statistics.median(runs[n]) for n in ("held", "free", "many"))
        row("1 browser, 20 changes/s, --fps 10", held, "%", "--fps 60, 10 changes/s", free,
            "<= 1 %, <= 2x", held <= 1.0 and held <= 2 * free)
        row("50 browsers, 20 changes/s, --fps 10", many, "%", "1 browser", held, "<= 3 %",
            many <= 3.0)


if __name__ == "__main__":
    main()
