#!/usr/bin/env python3
"""What watching from a browser costs the caller, each figure beside the same door unwatched in
the same run, as a ratio, with its target (a browser never slows the door: every ratio <= 1.1).

A display: a door shows a 16 MB ANSI display file to a caller on a socket while publishing its
local screen, and the time from the caller's connect to the door's hang-up is measured, and the
CPU the door used (which other work on the machine disturbs less than the wall time)

  unwatched          published, nobody watching (the baseline)
  browser reads      joindoor-web watching, one browser taking every update
  browser stopped    joindoor-web watching, one browser that took the board and then stopped
                     reading
  10 tabs stopped    the same with ten such browsers

each the median of a few runs (the modes take turns), with its ratio against the baseline.
joindoor-web sends up to 60 updates a second here, so that a browser that stops reading has its
socket full within the run.

A key to echo: the caller types keys in the door's menu, and each key's time until the door's
answer to it arrives is measured (door_runs.py's key to echo), the median of every key of every
run

  unwatched          published, nobody watching (the baseline)
  1 browser          joindoor-web at its default frame rate, one browser with the door open
  5 browsers         the same with five browsers

Every connection is to 127.0.0.1 or a Unix socket on this machine.

Usage: web_watch.py BUILD [PROGRAM, default joindoor_fossil]   (BENCH_WATCH_RUNS: runs of each
mode, default 7)
"""
import contextlib
import os
import re
import signal
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import door_runs  # noqa: E402
from bench_common import open_websocket, web_start  # noqa: E402
from door_runs import END_MARK, Fail  # noqa: E402

RUNS = int(os.environ.get("BENCH_WATCH_RUNS", "7"))
DISPLAY_BYTES = 16 << 20
# Keys typed in each run of the key to echo (door_runs.py types them with a typist's pauses).
ECHO_KEYS = 100
TARGET = 1.1


class Browser:
    """A WebSocket client of the page's socket: reads until the board lists a node, then
    either goes on reading everything (`reads`) or stops reading for good."""

    def __init__(self, port, token, reads, opens=False):
        self.sock, self.got = open_websocket(port, token, None if reads else 4096)
        self.reads = reads
        self.opens = opens
        self.stop = False
        self.thread = None

    def wait_for_node(self, timeout=20):
        end = time.monotonic() + timeout
        while not (listed := re.search(rb'"id":(\d+),"node":1,', self.got)):
            if time.monotonic() > end:
                raise Fail("the board never listed the door")
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise Fail("the board did not list the door") from None
            if not data:
                raise Fail("joindoor-web closed the socket before the board listed the door")
            self.got += data
        if self.opens:
            # The door opened, as a sysop who clicks its row: its whole screen at every update.
            self.send(f"open {int(listed.group(1))}")
        if self.reads:
            self.thread = threading.Thread(target=self._read_all, daemon=True)
            self.thread.start()

    def send(self, text):
        data, mask = text.encode(), os.urandom(4)
        self.sock.sendall(bytes([0x81, 0x80 | len(data)]) + mask +
                          bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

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


class Tabs:
    """`count` browsers in a process of their own (this script run with --tabs), so that their
    reading shares nothing with the caller's, which this process plays: in one Python process
    the browsers' thread would hold up the caller's reads, and the door would seem slowed."""

    def __init__(self, port, token, count, reads, opens):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--tabs", str(port), token, str(count),
             str(int(reads)), str(int(opens))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expect("up")

    def expect(self, word):
        line = self.proc.stdout.readline().strip()
        if line != word:
            raise Fail(line or "the browsers' process ended")

    def wait_for_node(self):
        self.proc.stdin.write("listed?\n")
        self.proc.stdin.flush()
        self.expect("listed")

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def tabs_main(port, token, count, reads, opens):
    """The browsers' process: connects them, says "up"; on "listed?" waits until each has the
    door on its board and says "listed"; ends when its input closes."""
    try:
        clients = [Browser(int(port), token, reads == "1", opens == "1")
                   for _ in range(int(count))]
        print("up", flush=True)
        for line in sys.stdin:
            if line.strip() == "listed?":
                for c in clients:
                    c.wait_for_node()
                print("listed", flush=True)
    except (Fail, OSError) as e:
        print(f"the browsers: {e}", flush=True)
        return 1
    for c in clients:
        c.close()
    return 0


def start_server(web, views, browsers, reads, opens, fps):
    """joindoor-web on `views` with `browsers` browsers connected (none: no server)."""
    if not browsers:
        return None, []
    args = [web, "--dir", views, "--port", "0"] + (["--fps", str(fps)] if fps else [])
    server = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        started = web_start(server.stdout)
        if started is None:
            raise Fail("joindoor-web did not start")
        port, token = started
        return server, [Tabs(port, token, browsers, reads, opens)]
    except BaseException:
        stop_server(server, [])
        raise


def stop_server(server, clients):
    for c in clients:
        c.close()
    if server:
        server.terminate()
        server.wait(timeout=20)
        server.stdout.close()


def published(views, clients, pid):
    """Waits until door `pid` has published and is on every browser's board."""
    end = time.monotonic() + 20
    while not os.path.exists(os.path.join(views, "node1.sock")):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            raise Fail(f"the door ended ({os.waitstatus_to_exitcode(status)}) before it "
                       "published")
        if time.monotonic() > end:
            raise Fail("the door did not publish")
        time.sleep(0.01)
    for c in clients:
        c.wait_for_node()


def end_door(pid):
    """A door a failed run left behind is ended."""
    if pid is None:
        return
    try:
        # Only a child not yet reaped is ended: its number is still its own.
        if os.waitpid(pid, os.WNOHANG) == (0, 0):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    except ChildProcessError:
        pass


class Call:
    """A caller's connection to a watched door's process; `cpu` is the door's CPU seconds once it
    ended."""

    def __init__(self, conn, pid):
        self.conn = conn
        self.pid = pid
        self.cpu = None


@contextlib.contextmanager
def watched_call(bbs, door, web, watch, *menu):
    """A call on `door` with its menu set to `menu`, watched by joindoor-web as start_server's
    `watch` arguments say (browsers, reads, opens, fps). The caller is let in once the door is
    watched (or, unwatched, publishes). When the call ends the door must end well and the server
    still run, else Fail; whatever the end, the door, the server and the views are cleaned up."""
    views = os.path.join(bbs.dir, "views")
    listener = door_runs.Listener()
    server, clients, pid = None, [], None
    try:
        server, clients = start_server(web, views, *watch)
        bbs.use(*menu)
        env = dict(door_runs.door_env(bbs, listener.line), JOINDOOR_VIEW_DIR=views)
        pid = door_runs.spawn([door, "1"], env)
        published(views, clients, pid)
        call = Call(listener.accept(pid), pid)
        try:
            yield call
        finally:
            call.conn.close()
        code, call.cpu = door_runs.reap(pid)
        pid = None
        if code != 0:
            raise Fail(f"the door ended with {code}")
        if server and server.poll() is not None:
            raise Fail("joindoor-web ended during the run")
    finally:
        end_door(pid)
        stop_server(server, clients)
        listener.sock.close()
        shutil.rmtree(views, ignore_errors=True)


def one_run(bbs, door, web, browsers, reads):
    """One display: (wall seconds, the door's CPU seconds)."""
    with watched_call(bbs, door, web, (browsers, reads, False, 60), "menu", b"@TYPE:BIG@") as call:
        start = time.perf_counter()
        door_runs.read_until(call.conn, END_MARK)
        call.conn.sendall(b"\r")
        door_runs.read_to_end(call.conn)
        wall = time.perf_counter() - start
    return wall, call.cpu


def one_echo_run(bbs, door, web, browsers):
    """One call in the menu, watched by `browsers` browsers with the door open: the key to echo
    seconds of each key answered, and the keys lost."""
    with watched_call(bbs, door, web, (browsers, True, True, None), "menu") as call:
        # The menu is drawn when the selection's name has been written after the saved place.
        door_runs.read_until(call.conn, b"\x1b[u\x1b[K")
        times, lost = door_runs.echo_times(call.conn, call.pid, ECHO_KEYS)
    return times, lost


def verdict(ratio):
    return f"(target <= {TARGET:.1f}x: {'MET' if ratio <= TARGET else 'MISSED'})"


def rounds(modes, run):
    """`run(mode)` for every mode, RUNS rounds that each take the modes in a turned order, so
    that the machine's drift (caches, other work) falls on each alike; one round first warms
    the caches and is not counted. {name: [result, ...]}"""
    results = {name: [] for name, *_ in modes}
    for round_ in range(RUNS + 1):
        for mode in modes[round_ % len(modes):] + modes[:round_ % len(modes)]:
            got = run(mode)
            if round_ > 0:
                results[mode[0]].append(got)
    return results


def display(bbs, door, web):
    modes = [("unwatched (baseline)", 0, False), ("browser reads", 1, True),
             ("browser stopped", 1, False), ("10 tabs stopped", 10, False)]
    print(f"display: a {os.path.getsize(bbs.picture)}-byte ANSI display to a caller, connect "
          f"to hang-up, median of {RUNS} runs, each beside the door unwatched")
    times = rounds(modes, lambda m: one_run(bbs, door, web, m[1], m[2]))
    base_wall = statistics.median(t[0] for t in times[modes[0][0]])
    base_cpu = statistics.median(t[1] for t in times[modes[0][0]])
    print("                           wall     ratio         the door's CPU  ratio")
    for name, *_ in modes[1:]:
        wall = statistics.median(t[0] for t in times[name])
        cpu = statistics.median(t[1] for t in times[name])
        print(f"  {name:22} {wall * 1000:7.1f} ms {wall / base_wall:5.2f}x  "
              f"{cpu * 1000:7.1f} ms {cpu / base_cpu:5.2f}x  "
              f"{verdict(max(wall / base_wall, cpu / base_cpu))}")
    print(f"  {modes[0][0]:22} {base_wall * 1000:7.1f} ms          {base_cpu * 1000:7.1f} ms")


def key_to_echo(bbs, door, web):
    modes = [("unwatched (baseline)", 0), ("1 browser watching", 1), ("5 browsers watching", 5)]
    print(f"key to echo: a key in the door's menu until its answer, {ECHO_KEYS} keys in each of "
          f"{RUNS} calls, the median of every key, beside the door unwatched")
    got = rounds(modes, lambda m: one_echo_run(bbs, door, web, m[1]))
    medians = {}
    for name, *_ in modes:
        times = sorted(t for run_times, _ in got[name] for t in run_times)
        if not times:
            raise Fail(f"{name}: no key got its answer")
        medians[name] = (statistics.median(times), times[len(times) * 9 // 10],
                         len(times), sum(lost for _, lost in got[name]))
    base = medians[modes[0][0]][0]
    for name, *_ in modes[1:] + modes[:1]:
        median, p90, answered, lost = medians[name]
        ratio = "" if name == modes[0][0] else f"{median / base:5.2f}x  {verdict(median / base)}"
        print(f"  {name:22} median {median * 1000:7.3f} ms  p90 {p90 * 1000:7.3f} ms  "
              f"({answered} answered, {lost} lost)  {ratio}")


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--tabs":
        return tabs_main(*sys.argv[2:])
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
    try:
        display(bbs, door, web)
        key_to_echo(bbs, door, web)
    except Fail as e:
        print(f"web watch: {e}", file=sys.stderr)
        return 1
    finally:
        os.chdir(here)
        bbs.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
