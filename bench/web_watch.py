#!/usr/bin/env python3
"""What watching from a browser costs the caller: a door shows a 16 MB ANSI display file to a
caller on a socket while publishing its local screen, and the time from the caller's connect to
the door's hang-up is measured, and the CPU the door used (which other work on the machine
disturbs less than the wall time)

  unwatched          published, nobody watching (the baseline)
  browser reads      joindoor-web watching, one browser taking every update
  browser stopped    joindoor-web watching, one browser that took the board and then stopped
                     reading
  10 tabs stopped    the same with ten such browsers

each the median of a few runs (the modes take turns), with its ratio against the baseline. joindoor-web sends up to 60
updates a second here, so that a browser that stops reading has its socket full within the run.
Every connection is to 127.0.0.1 or a Unix socket on this machine.

Usage: web_watch.py BUILD [PROGRAM, default joindoor_fossil]
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import door_runs  # noqa: E402
from bench_common import open_websocket  # noqa: E402
from door_runs import END_MARK, Fail  # noqa: E402

RUNS = 7
DISPLAY_BYTES = 16 << 20


class Browser:
    """A WebSocket client of the page's socket: reads until the board lists a node, then
    either goes on reading everything (`reads`) or stops reading for good."""

    def __init__(self, port, token, reads):
        self.sock, self.got = open_websocket(port, token, None if reads else 4096)
        self.reads = reads
        self.stop = False
        self.thread = None

    def wait_for_node(self, timeout=20):
        end = time.monotonic() + timeout
        while b'"node":1' not in self.got:
            if time.monotonic() > end:
                raise Fail("the board never listed the door")
            data = self.sock.recv(65536)
            if not data:
                raise Fail("joindoor-web closed the socket before the board listed the door")
            self.got += data
        if self.reads:
            self.thread = threading.Thread(target=self._read_all, daemon=True)
            self.thread.start()

    def _read_all(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                if not self.sock.recv(1 << 16):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.stop = True
        if self.thread:
            self.thread.join()
        self.sock.close()


def one_run(bbs, door, web, browsers, reads):
    views = os.path.join(bbs.dir, "views")
    server = None
    clients = []
    listener = door_runs.Listener()
    try:
        if browsers:
            server = subprocess.Popen([web, "--dir", views, "--port", "0", "--fps", "60"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True)
            url = next(w for _ in range(3) for w in server.stdout.readline().split()
                       if w.startswith("http://"))
            port, token = int(url.split(":")[2].split("/")[0]), url.split("token=")[1]
            clients = [Browser(port, token, reads) for _ in range(browsers)]
        bbs.use("menu", b"@TYPE:BIG@")
        env = dict(door_runs.door_env(bbs, listener.line), JOINDOOR_VIEW_DIR=views)
        pid = door_runs.spawn([door, "1"], env)
        # The caller is let in once the door is watched (or, unwatched, publishes).
        for c in clients:
            c.wait_for_node()
        end = time.monotonic() + 20
        while not os.path.exists(os.path.join(views, "node1.sock")):
            if time.monotonic() > end:
                raise Fail("the door did not publish")
            time.sleep(0.01)
        conn = listener.accept(pid)
        start = time.perf_counter()
        try:
            door_runs.read_until(conn, END_MARK)
            conn.sendall(b"\r")
            door_runs.read_to_end(conn)
        finally:
            conn.close()
        wall = time.perf_counter() - start
        code, cpu = door_runs.reap(pid)
        if code != 0:
            raise Fail(f"the door ended with {code}")
        if server and server.poll() is not None:
            raise Fail("joindoor-web ended during the run")
        return wall, cpu
    finally:
        for c in clients:
            c.close()
        if server:
            server.terminate()
            server.wait(timeout=20)
            server.stdout.close()
        listener.sock.close()
        shutil.rmtree(views, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    door = os.path.join(build, sys.argv[2] if len(sys.argv) > 2 else "joindoor_fossil")
    web = os.path.join(build, "joindoor-web")
    bbs = door_runs.Bbs(build)
    with open(bbs.picture, "wb") as f:
        f.write(door_runs.ansi_picture(DISPLAY_BYTES))
    here = os.getcwd()
    # The door finds its conference header in its current directory.
    os.chdir(bbs.dir)
    rows = [("unwatched (baseline)", 0, False), ("browser reads", 1, True),
            ("browser stopped", 1, False), ("10 tabs stopped", 10, False)]
    try:
        print(f"web watch: a {os.path.getsize(bbs.picture)}-byte ANSI display to a caller, "
              f"connect to hang-up, median of {RUNS} runs")
        # The modes take turns, round after round, so that the machine's drift (caches, other
        # work) falls on each alike; one round first warms the caches and is not counted.
        times = {name: [] for name, _, _ in rows}
        for round_ in range(RUNS + 1):
            for name, browsers, reads in rows[round_ % len(rows):] + rows[:round_ % len(rows)]:
                t = one_run(bbs, door, web, browsers, reads)
                if round_ > 0:
                    times[name].append(t)
        base_wall = statistics.median(t[0] for t in times[rows[0][0]])
        base_cpu = statistics.median(t[1] for t in times[rows[0][0]])
        print("                           wall            the door's CPU")
        for name, _, _ in rows:
            wall = statistics.median(t[0] for t in times[name])
            cpu = statistics.median(t[1] for t in times[name])
            print(f"  {name:22} {wall * 1000:7.1f} ms  {wall / base_wall:4.2f}   "
                  f"{cpu * 1000:7.1f} ms  {cpu / base_cpu:4.2f}")
        print("  (target: every ratio under 1.1; a browser never slows the door)")
    except Fail as e:
        print(f"web watch: {e}", file=sys.stderr)
        return 1
    finally:
        os.chdir(here)
        bbs.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
