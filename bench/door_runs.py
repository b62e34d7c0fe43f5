#!/usr/bin/env python3
"""Whole-process benchmarks of one door program: what a sysop and a caller feel, each figure
beside a baseline measured in the same run, with the ratio.

  start-up     spawn to the first byte the caller gets (the clear before the menu),
               against spawn to the end of /bin/true
  mail scan    a local call that joins a conference of 32 767 message headers (1 000 of them
               for the caller) and lists its mail, against cat of the header file
  display      a 1 MB ANSI display file to a caller on a socket, against cat of the file to the
               same kind of socket (CPU and wall)
  confinement  what the door's confinement costs that display: its CPU confined (the default)
               against the same door with JOINDOOR_CONFINE=off, in alternating rounds
  key to echo  a key the caller types in the menu until the door's answer to that key arrives
               (each answer is matched to its key; keys whose answer does not come count as
               lost, apart from the times), and the CPU the door uses while it waits in the
               menu, against cat echoing on a socket
  instructions the instructions the door runs per byte of a display (a shorter file, under
               valgrind's callgrind, less the same call with an empty file), when valgrind is
               installed

Given both programs, the two figures compared across them (the display's CPU per byte and the
key to echo median) are measured once more side by side: in alternating rounds of each
program's display and of a block of keys to each program's menu, so that the machine's drift
during a run (its clock speed, its neighbours) falls on both alike. The targets are judged on
those.

The BBS is made in a temporary directory with the record tool. The caller is this script, on
127.0.0.1 only. The mail scan and the display are also run over an empty header file and an
empty display file: that run is the door's fixed cost (start, records, menu, end), and the
work is the whole run less it. Figures are medians over several runs.

Usage: door_runs.py BUILD PROGRAM...    e.g. door_runs.py build joindoor_fossil joindoor_uart
"""
import os
import select
import shutil
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import Fail, kvrec  # noqa: E402

CALLER = "BENCH CALLER"
HEADERS = 32767
HITS = 1000
DISPLAY_BYTES = 1 << 20
END_MARK = b"END OF THE BENCH PICTURE"
STARTUP_RUNS = 40
SCAN_RUNS = 15
DISPLAY_RUNS = 10
# The confined and unconfined displays: a round is one of each (and one of each over the empty
# file), the two in turn first. A difference of a few per cent needs more rounds than the
# display's figure against cat does; each run takes some milliseconds.
CONFINE_ROUNDS = 40
# The display counted instruction by instruction: smaller, since callgrind runs it some fifty
# times slower.
COUNTED_BYTES = 1 << 16
KEYS = 200
# An answer later than this counts its key as lost.
ANSWER_WAIT = 1.0
IDLE_SECONDS = 3.0
# The side-by-side rounds: each a display of each program and KEYS / ROUNDS keys to each menu.
ROUNDS = 5


# ---- The BBS ---------------------------------------------------------------------------------

def header_lines(count, hits):
    """Name=value lines for `count` headers; `hits` of them, spread over the file, are for the
    caller (status * or blank), the rest for others."""
    step = count // hits if hits else 0
    blocks = []
    for n in range(count):
        mine = hits and n % step == step // 2 and n // step < hits
        to = CALLER if mine else f"Somebody {n % 97}"
        status = 42 if n % 2 else 32
        blocks.append(f"To={to}\nFrom=Sender {n}\nSubject=Subject of message {n}\n"
                      f"Status={status}\nFlag=32\n\n")
    return "".join(blocks)


def ansi_picture(size):
    """About `size` bytes of coloured ANSI art, CR LF lines of 79 columns, with the no-pause mark
    (Ctrl-B) on its first line so that no More prompt stops it, and END_MARK on its last."""
    lines = [b"\x02\x1b[0m"]
    total = len(lines[0])
    n = 0
    while total < size:
        colour = 31 + n % 7
        body = bytes((0xB0 + (n + i) % 3) for i in range(66))
        line = b"\x1b[1;%dm" % colour + body + b"\x1b[0;%dm row %5d" % (colour, n % 100000)
        lines.append(line)
        total += len(line) + 2
        n += 1
    lines.append(END_MARK)
    return b"\r\n".join(lines)


class Bbs:
    """A demo-like BBS for node 1: conference 1 holds the big header file, conference 2 an empty
    one; conferences 3 and 4 have no message base at all."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="joindoor-bench-")
        d = self.dir
        for sub in ("NODE1", "TEXT", "MSGS/BIG/MSGBASE", "MSGS/EMPTY/MSGBASE", "MSGS/NONE"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        kvrec(build, "config", os.path.join(d, "CONFIG.1"),
              {"BoardName": "Bench Board", "SysopName": "Sysop", "NodeDir": "NODE1",
               "ConfListDir": ".", "CaptureDir": ".", "TextDir0": "TEXT", "ComPort": 1,
               "RemoteOutput": 1, "FossilRequired": 0, "LineParity": "N", "LineDataBits": 8,
               "LineStopBits": 1})
        with open(os.path.join(d, "a.nfo"), "wb") as f:
            f.write(b"CONF 1 Big\r\nCONF 2 Empty\r\nCONF 3 Music\r\nCONF 4 Games\r\n")
        with open(os.path.join(d, "CONFCFG.1"), "wb") as f:
            f.write(b"P 1 X MSGS\\BIG\r\nP 2 X MSGS\\EMPTY\r\nP 3 X MSGS\\NONE\r\n"
                    b"P 4 X MSGS\\NONE\r\n")
        self.headers = os.path.join(d, "MSGS/BIG/MSGBASE/HEADERS.DAT")
        kvrec(build, "headers", self.headers, header_lines(HEADERS, HITS))
        open(os.path.join(d, "MSGS/EMPTY/MSGBASE/HEADERS.DAT"), "wb").close()
        self.picture = os.path.join(d, "TEXT/BIG.ANS")
        with open(self.picture, "wb") as f:
            f.write(ansi_picture(DISPLAY_BYTES))
        self.counted = os.path.join(d, "TEXT/COUNTED.ANS")
        with open(self.counted, "wb") as f:
            f.write(ansi_picture(COUNTED_BYTES))
        with open(os.path.join(d, "TEXT/NOTHING.ANS"), "wb") as f:
            f.write(b"\x02" + END_MARK)
        self.drops = {}
        base = {"UserName": CALLER, "ConfAccess": "a", "ConfNumber": 1, "PageLength": 24,
                "Security": 20, "TimeLeft": 3600, "Graphics": "ANS", "OnlineBaud": 38400,
                "StatusLineOn": 1}
        for name, fields in {
            "scan": {"LocalMode": 1, "DoorCommand": "J 1"},
            "scan-empty": {"LocalMode": 1, "DoorCommand": "J 2"},
            # The menu starts on conference 3, which has no message base: Enter there ends the
            # call after one line.
            "menu": {"LocalMode": 0, "DoorCommand": "JOIN", "ConfNumber": 3},
        }.items():
            path = os.path.join(d, f"KVDOOR.{name}")
            kvrec(build, "door", path, dict(base, **fields))
            self.drops[name] = path

    def use(self, drop, header_line=None):
        """Puts a fresh copy of a drop file in place (the door rewrites it) and the conference
        header (CONFHDR.PCB) the menu shows first, or none."""
        shutil.copyfile(self.drops[drop], os.path.join(self.dir, "NODE1/KVDOOR.1"))
        header = os.path.join(self.dir, "CONFHDR.PCB")
        if header_line is None:
            if os.path.exists(header):
                os.remove(header)
        else:
            with open(header, "wb") as f:
                f.write(header_line + b"\r\n")

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- Processes -------------------------------------------------------------------------------

def spawn(argv, env, stdin="/dev/null", stdout="/dev/null", fds=None):
    """Starts a program with its standard input and output on files (or on the descriptors in
    `fds`, as {target: source}); returns its pid."""
    actions = []
    fds = fds or {}
    if 0 not in fds:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0))
    if 1 not in fds:
        actions.append((os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY, 0))
    for target, source in fds.items():
        actions.append((os.POSIX_SPAWN_DUP2, source, target))
    actions.append((os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0))
    return os.posix_spawn(argv[0], argv, env, file_actions=actions)


def reap(pid):
    """Waits for the program; returns (exit code, CPU seconds it used)."""
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return code, usage.ru_utime + usage.ru_stime


def door_env(bbs, line=None, confine=True):
    # Unpublished unless a benchmark asks (doors publish their screens by default).
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SYSTEM": bbs.dir,
           "JOINDOOR_CONSOLE": "none", "JOINDOOR_VIEW_DIR": "off", "JOINDOOR_LOG": "off"}
    if line:
        env["JOINDOOR_COM1"] = line
    if not confine:
        env["JOINDOOR_CONFINE"] = "off"
    return env


class Listener:
    """A listening socket on 127.0.0.1 for a door's connect: line or a baseline's socket."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.line = f"connect:127.0.0.1:{self.port}"

    def accept(self, pid, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.sock], [], [], 0.05)
            if r:
                conn, _ = self.sock.accept()
                return conn
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                raise Fail(f"the program ended ({os.waitstatus_to_exitcode(status)}) before it "
                           "connected")
        raise Fail("nobody connected")

    def close(self):
        self.sock.close()


def read_until(conn, mark, seen=b"", timeout=60):
    """Reads until `mark` has arrived (or the peer closes, then Fail); returns all it read."""
    data = bytearray(seen)
    end = time.monotonic() + timeout
    while mark not in data[-(len(mark) + 65536):]:
        if time.monotonic() > end:
            raise Fail(f"{mark!r} did not arrive")
        r, _, _ = select.select([conn], [], [], 1.0)
        if not r:
            continue
        chunk = conn.recv(1 << 16)
        if not chunk:
            raise Fail(f"the connection closed before {mark!r}; got {bytes(data[-200:])!r}")
        data += chunk
    return data


def read_to_end(conn, timeout=60):
    total = 0
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r, _, _ = select.select([conn], [], [], 1.0)
        if not r:
            continue
        try:
            chunk = conn.recv(1 << 16)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return total
        total += len(chunk)
    raise Fail("the connection did not close")


def drain(conn):
    while select.select([conn], [], [], 0)[0]:
        if not conn.recv(1 << 16):
            return False
    return True


def process_cpu(pid):
    """CPU seconds a running process has used so far: the nanoseconds on the CPU of each of its
    threads (/proc/PID/task/*/schedstat), or else the clock ticks of /proc/PID/stat."""
    try:
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---- Reports ---------------------------------------------------------------------------------

def ms(seconds):
    return f"{seconds * 1e3:8.3f} ms"


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def verdict(ok):
    return "met" if ok else "MISSED"


# ---- The measurements ------------------------------------------------------------------------

def start_up(bbs, door):
    """Spawn to the first byte on the caller's socket, confined (the default) and with
    JOINDOOR_CONFINE=off side by side, and spawn to the end of /bin/true."""
    listener = Listener()
    env = door_env(bbs, listener.line)
    unconfined_env = dict(env, JOINDOOR_CONFINE="off")
    door_times, unconfined_times, true_times = [], [], []
    try:
        for _ in range(STARTUP_RUNS):
            for run_env, times in ((env, door_times), (unconfined_env, unconfined_times)):
                bbs.use("menu")
                start = time.perf_counter()
                pid = spawn([door, "1"], run_env)
                conn = listener.accept(pid)
                if not select.select([conn], [], [], 20)[0] or not conn.recv(1):
                    raise Fail("the door sent nothing")
                times.append(time.perf_counter() - start)
                # Hanging up ends the door the kit's way (carrier lost).
                conn.close()
                code, _ = reap(pid)
                if code != 0:
                    raise Fail(f"the door ended with {code}")

            start = time.perf_counter()
            pid = spawn(["/bin/true"], {})
            reap(pid)
            true_times.append(time.perf_counter() - start)
    finally:
        listener.close()
    d, t = statistics.median(door_times), statistics.median(true_times)
    u = statistics.median(unconfined_times)
    print("start-up: spawn to the caller's first byte (median of %d)" % STARTUP_RUNS)
    print(f"  door       {ms(d)}   confined (the default)")
    print(f"  door       {ms(u)}   JOINDOOR_CONFINE=off")
    print(f"  confined - unconfined {ms(d - u)}   (target: within 0.5 ms: {verdict(d - u <= 0.0005)})")
    print(f"  /bin/true  {ms(t)}   (spawn to its end)")
    print(f"  ratio door/true {ratio(d, t):.2f}   door - true {ms(d - t)}   "
          f"(target: within 2 ms of true: {verdict(d - t <= 0.002)})")


def local_run(bbs, door, drop):
    bbs.use(drop)
    start = time.perf_counter()
    pid = spawn([door, "1"], door_env(bbs))
    code, cpu = reap(pid)
    wall = time.perf_counter() - start
    if code != 0:
        raise Fail(f"the door ended with {code} in a local call ({drop})")
    return cpu, wall


def mail_scan(bbs, door):
    runs = {"door": [], "empty": [], "cat": []}
    for _ in range(SCAN_RUNS):
        runs["door"].append(local_run(bbs, door, "scan"))
        runs["empty"].append(local_run(bbs, door, "scan-empty"))
        start = time.perf_counter()
        pid = spawn(["/bin/cat", bbs.headers], {})
        code, cpu = reap(pid)
        runs["cat"].append((cpu, time.perf_counter() - start))
        if code != 0:
            raise Fail("cat failed")
    med = {k: (statistics.median(c for c, _ in v), statistics.median(w for _, w in v))
           for k, v in runs.items()}
    size = os.path.getsize(bbs.headers)
    print(f"mail scan: {HEADERS} headers ({size} bytes), {HITS} for the caller, a local call "
          f"(median of {SCAN_RUNS})")
    print("                              CPU          wall")
    print(f"  door, whole run       {ms(med['door'][0])}   {ms(med['door'][1])}")
    print(f"  door, empty header    {ms(med['empty'][0])}   {ms(med['empty'][1])}   "
          "(its fixed cost)")
    work = med["door"][0] - med["empty"][0]
    print(f"  door, the scan        {ms(work)}")
    print(f"  cat of the file       {ms(med['cat'][0])}   {ms(med['cat'][1])}")
    ok = med["door"][0] <= 3 * med["cat"][0] + med["empty"][0]
    print(f"  ratio whole/cat {ratio(med['door'][0], med['cat'][0]):.2f}   "
          f"scan/cat {ratio(work, med['cat'][0]):.2f}   "
          f"(target: whole within 3x cat plus the fixed cost: {verdict(ok)})")


def display_run(bbs, door, listener, picture, wrapper=(), confine=True):
    """One call whose menu shows `picture` (a TEXT name) first; the caller takes everything,
    chooses the first conference once the picture is through, and reads until the hang-up.
    `wrapper` is a command line the door runs under (valgrind); `confine` False runs it with
    JOINDOOR_CONFINE=off."""
    bbs.use("menu", b"@TYPE:" + picture + b"@")
    start = time.perf_counter()
    pid = spawn([*wrapper, door, "1"], door_env(bbs, listener.line, confine))
    conn = listener.accept(pid, timeout=120 if wrapper else 20)
    try:
        seen = read_until(conn, END_MARK)
        total = len(seen)
        # The menu follows the picture; the key waits in the socket until the door polls.
        conn.sendall(b"\r")
        total += read_to_end(conn)
    finally:
        conn.close()
    code, cpu = reap(pid)
    wall = time.perf_counter() - start
    if code != 0:
        raise Fail(f"the door ended with {code} after the display")
    return cpu, wall, total


def cat_to_socket(listener, path):
    client = socket.create_connection(("127.0.0.1", listener.port))
    start = time.perf_counter()
    pid = spawn(["/bin/cat", path], {}, fds={1: client.fileno()})
    client.close()
    conn = listener.accept(pid)
    try:
        total = read_to_end(conn)
    finally:
        conn.close()
    code, cpu = reap(pid)
    if code != 0:
        raise Fail("cat failed")
    return cpu, time.perf_counter() - start, total


def display(bbs, door):
    listener = Listener()
    runs = {"door": [], "empty": [], "cat": []}
    sent = 0
    try:
        for _ in range(DISPLAY_RUNS):
            cpu, wall, sent = display_run(bbs, door, listener, b"BIG")
            runs["door"].append((cpu, wall))
            cpu, wall, _ = display_run(bbs, door, listener, b"NOTHING")
            runs["empty"].append((cpu, wall))
            cpu, wall, got = cat_to_socket(listener, bbs.picture)
            if got != os.path.getsize(bbs.picture):
                raise Fail(f"cat sent {got} bytes")
            runs["cat"].append((cpu, wall))
    finally:
        listener.close()
    med = {k: (statistics.median(c for c, _ in v), statistics.median(w for _, w in v))
           for k, v in runs.items()}
    work = (med["door"][0] - med["empty"][0], med["door"][1] - med["empty"][1])
    print(f"display: a {os.path.getsize(bbs.picture)}-byte ANSI file to a caller on a socket "
          f"({sent} bytes sent in all, median of {DISPLAY_RUNS})")
    print("                              CPU          wall")
    print(f"  door, whole call      {ms(med['door'][0])}   {ms(med['door'][1])}")
    print(f"  door, empty file      {ms(med['empty'][0])}   {ms(med['empty'][1])}   "
          "(its fixed cost)")
    print(f"  door, the display     {ms(work[0])}   {ms(work[1])}")
    print(f"  cat to a socket       {ms(med['cat'][0])}   {ms(med['cat'][1])}")
    print(f"  ratio display/cat  CPU {ratio(work[0], med['cat'][0]):.2f}   "
          f"wall {ratio(work[1], med['cat'][1]):.2f}   "
          f"(target: within 3x cat in CPU: {verdict(work[0] <= 3 * med['cat'][0])})")
    return work[0] / max(sent, 1)


def confinement_cost(bbs, door):
    """The display's CPU confined against JOINDOOR_CONFINE=off: the confined/unconfined ratio of
    the display's work (the whole call less the empty file's, each the median of its runs)."""
    listener = Listener()
    runs = {(confine, picture): [] for confine in (True, False) for picture in (b"BIG", b"NOTHING")}
    try:
        for n in range(CONFINE_ROUNDS):
            for confine in ((True, False) if n % 2 == 0 else (False, True)):
                for picture in (b"BIG", b"NOTHING"):
                    cpu, _, _ = display_run(bbs, door, listener, picture, confine=confine)
                    runs[(confine, picture)].append(cpu)
    finally:
        listener.close()
    med = {k: statistics.median(v) for k, v in runs.items()}
    confined = med[(True, b"BIG")] - med[(True, b"NOTHING")]
    unconfined = med[(False, b"BIG")] - med[(False, b"NOTHING")]
    r = ratio(confined, unconfined)
    print(f"confinement: the display's CPU confined and with JOINDOOR_CONFINE=off "
          f"({CONFINE_ROUNDS} rounds of each in turn, medians)")
    print(f"  display, confined     {ms(confined)}   (the default; fixed cost "
          f"{ms(med[(True, b'NOTHING')]).strip()})")
    print(f"  display, unconfined   {ms(unconfined)}   (JOINDOOR_CONFINE=off; fixed cost "
          f"{ms(med[(False, b'NOTHING')]).strip()})")
    print(f"  ratio confined/unconfined {r:.3f}   (target: within 1.05x: {verdict(r <= 1.05)})")
    return r


# The menu's answer to a key: the old selection drawn plain, the new one with the mark (AFh) and
# its number, and the new selection's name after the saved place, up to the line's end. The keys
# alternate between the two conferences the menu starts on (3 and 4), so each answer tells which
# key it belongs to.
ANSWER_MARK = {b">": b"\xaf \x1b[1;37;44m04", b"<": b"\xaf \x1b[1;37;44m03"}
ANSWER_START = b"\x1b[3;"


def answer_span(data, key):
    """Where the answer to `key` starts and ends in `data` (start, end), or None while it has not
    arrived whole."""
    mark = data.find(ANSWER_MARK[key])
    if mark < 0:
        return None
    end = data.find(b"\r\n", mark)
    if end < 0:
        return None
    # The answer draws the old selection first, then the new one: two cursor moves before the
    # mark.
    second = data.rfind(ANSWER_START, 0, mark)
    first = data.rfind(ANSWER_START, 0, second) if second > 0 else -1
    return (first if first >= 0 else max(second, 0)), end + 2


def echo_times(conn, pid, keys=KEYS):
    """Sends `keys` keys with a typist's pauses between them. Returns the seconds from each key to
    the first byte of its own answer, and how many keys got no answer of theirs within
    ANSWER_WAIT (lost: they are left out of the times, and what comes late is set aside)."""
    times, lost = [], 0
    for i in range(keys):
        time.sleep(0.004 + 0.001 * (i % 7))
        if not drain(conn):
            raise Fail("the connection closed")
        key = b">" if i % 2 == 0 else b"<"
        start = time.perf_counter()
        conn.sendall(key)
        data = bytearray()
        arrivals = []  # (offset in data, seconds after the key) of each chunk
        span = None
        while span is None:
            left = start + ANSWER_WAIT - time.perf_counter()
            if left <= 0 or not select.select([conn], [], [], left)[0]:
                break
            chunk = conn.recv(1 << 16)
            if not chunk:
                raise Fail("the connection closed")
            arrivals.append((len(data), time.perf_counter() - start))
            data += chunk
            span = answer_span(data, key)
        if span is None:
            lost += 1
            # What comes of it later must not pass for the next key's answer: wait for quiet.
            while select.select([conn], [], [], 0.2)[0]:
                if not conn.recv(1 << 16):
                    raise Fail("the connection closed")
            continue
        times.append(max(t for offset, t in arrivals if offset <= span[0]))
    return times, lost


def cat_echo_times(conn):
    """The baseline: cat sends each key straight back."""
    times = []
    for i in range(KEYS):
        time.sleep(0.004 + 0.001 * (i % 7))
        if not drain(conn):
            raise Fail("the connection closed")
        start = time.perf_counter()
        conn.sendall(b">")
        if not select.select([conn], [], [], 5)[0] or not conn.recv(1 << 16):
            raise Fail("no answer to a key")
        times.append(time.perf_counter() - start)
    return times


def idle_cpu(pid):
    before = process_cpu(pid)
    time.sleep(IDLE_SECONDS)
    return process_cpu(pid) - before


def menu_echo_times(bbs, door, listener, keys=KEYS, idle=False):
    """One call in the menu: the key to echo times of `keys` keys and the keys lost, with the
    CPU the door used in IDLE_SECONDS without a key first when `idle` is asked (else None)."""
    bbs.use("menu")
    pid = spawn([door, "1"], door_env(bbs, listener.line))
    conn = listener.accept(pid)
    # The menu is drawn when the selection's name has been written after the saved place.
    read_until(conn, b"\x1b[u\x1b[K")
    door_idle = idle_cpu(pid) if idle else None
    times, lost = echo_times(conn, pid, keys)
    conn.close()
    code, _ = reap(pid)
    if code != 0:
        raise Fail(f"the door ended with {code}")
    return times, lost, door_idle


def key_to_echo(bbs, door):
    listener = Listener()
    try:
        door_times, lost, door_idle = menu_echo_times(bbs, door, listener, idle=True)

        client = socket.create_connection(("127.0.0.1", listener.port))
        pid = spawn(["/bin/cat"], {}, fds={0: client.fileno(), 1: client.fileno()})
        client.close()
        conn = listener.accept(pid)
        # One echo first, so that cat has started and waits in its read.
        conn.sendall(b"x")
        read_until(conn, b"x")
        cat_idle = idle_cpu(pid)
        cat_times = cat_echo_times(conn)
        conn.shutdown(socket.SHUT_WR)
        read_to_end(conn)
        conn.close()
        reap(pid)
    finally:
        listener.close()

    if not door_times:
        raise Fail(f"no key of {KEYS} got its answer")

    def line(name, times):
        times = sorted(times)
        p99 = times[min(len(times) - 1, len(times) * 99 // 100)]
        return (f"  {name:<10} median {times[len(times) // 2] * 1e3:7.3f}  p99 {p99 * 1e3:7.3f}"
                f"  worst {times[-1] * 1e3:7.3f}")

    print(f"key to echo: a key in the menu until the first byte of its answer, over {KEYS} keys "
          "(milliseconds)")
    print(line("door", door_times) + f"  ({len(door_times)} answered, lost {lost})")
    print(line("cat echo", cat_times))
    dm, cm = statistics.median(door_times), statistics.median(cat_times)
    print(f"  ratio door/cat  median {ratio(dm, cm):.2f}   (target: door under 1 ms: "
          f"{verdict(dm < 0.001)})")
    print(f"idle: CPU while the caller types nothing for {IDLE_SECONDS:.0f} s in the menu")
    print(f"  door       {door_idle * 1e3:8.3f} ms  {door_idle / IDLE_SECONDS * 100:6.3f} % "
          "of a core")
    print(f"  cat        {cat_idle * 1e3:8.3f} ms  {cat_idle / IDLE_SECONDS * 100:6.3f} % "
          f"of a core   (target: door under 0.5 %: "
          f"{verdict(door_idle / IDLE_SECONDS < 0.005)})")
    return dm


def callgrind_instructions(bbs, door, listener, picture):
    """The instructions one display call runs, counted by callgrind; with the bytes it sent."""
    log = os.path.join(bbs.dir, "callgrind.log")
    wrapper = (shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=/dev/null",
               f"--log-file={log}")
    _, _, sent = display_run(bbs, door, listener, picture, wrapper)
    with open(log) as f:
        text = f.read()
    collected = [line for line in text.splitlines() if "Collected :" in line]
    if not collected:
        raise Fail(f"callgrind counted nothing: {text[-300:]}")
    return int(collected[-1].split(":")[-1].strip().replace(",", "")), sent


def instructions(bbs, door):
    """Instructions per byte of a display, or None without valgrind."""
    if not shutil.which("valgrind"):
        print("instructions: valgrind is not installed; not counted")
        return None
    listener = Listener()
    try:
        full, sent = callgrind_instructions(bbs, door, listener, b"COUNTED")
        empty, sent_empty = callgrind_instructions(bbs, door, listener, b"NOTHING")
    finally:
        listener.close()
    per_byte = (full - empty) / max(sent - sent_empty, 1)
    print(f"instructions: a {os.path.getsize(bbs.counted)}-byte display under callgrind")
    print(f"  whole call {full:>14,}   empty file {empty:>12,}   per byte of the display "
          f"{per_byte:8.1f}")
    return per_byte


def side_by_side(build, doors):
    """The display's CPU per byte and the key to echo median of each door, measured in ROUNDS
    alternating rounds (see the top of this file): {door: (CPU per byte, median)}."""
    bbs = Bbs(build)
    here = os.getcwd()
    work = {door: [] for door in doors}
    keys = {door: [] for door in doors}
    listener = Listener()
    try:
        os.chdir(bbs.dir)
        for _ in range(ROUNDS):
            for door in doors:
                cpu, _, sent = display_run(bbs, door, listener, b"BIG")
                empty, _, _ = display_run(bbs, door, listener, b"NOTHING")
                work[door].append((cpu - empty) / max(sent, 1))
                times, _, _ = menu_echo_times(bbs, door, listener, KEYS // ROUNDS)
                keys[door] += times
    finally:
        listener.close()
        os.chdir(here)
        bbs.cleanup()
    for door in doors:
        if not keys[door]:
            raise Fail(f"{os.path.basename(door)}: no key got its answer")
    return {door: (statistics.median(work[door]), statistics.median(keys[door]))
            for door in doors}


def run_program(build, name):
    """Every measurement for one program: {figure: value} (the display's CPU per byte, the key
    to echo median, the instructions per byte), or None on failure."""
    door = os.path.join(build, name)
    if not os.access(door, os.X_OK):
        print(f"door_runs.py: {door} is not built", file=sys.stderr)
        return None
    bbs = Bbs(build)
    here = os.getcwd()
    figures = {}
    try:
        # The door finds its conference header in its current directory.
        os.chdir(bbs.dir)
        print(f"-- {name}")
        for measure in (start_up, mail_scan, display, confinement_cost, key_to_echo,
                        instructions):
            got = measure(bbs, door)
            if got is not None:
                figures[measure.__name__] = got
            print()
    except Fail as e:
        print(f"door_runs.py: {name}: {e}", file=sys.stderr)
        return None
    finally:
        os.chdir(here)
        bbs.cleanup()
    return figures


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    status = 0
    figures = {}
    for name in sys.argv[2:]:
        got = run_program(build, name)
        if got is None:
            status = 1
        else:
            figures[name] = got
    uart, fossil = figures.get("joindoor_uart", {}), figures.get("joindoor_fossil", {})
    if uart and fossil:
        doors = [os.path.join(build, name) for name in ("joindoor_fossil", "joindoor_uart")]
        try:
            both = side_by_side(build, doors)
        except Fail as e:
            print(f"door_runs.py: side by side: {e}", file=sys.stderr)
            return 1
        print(f"-- side by side: {ROUNDS} rounds, each a display and {KEYS // ROUNDS} keys of "
              "each program in turn")
        fossil["display"], fossil["key_to_echo"] = both[doors[0]]
        uart["display"], uart["key_to_echo"] = both[doors[1]]
    if "display" in uart and "display" in fossil:
        u, f = uart["display"], fossil["display"]
        print(f"display CPU per byte: joindoor_uart {u * 1e9:.1f} ns, joindoor_fossil "
              f"{f * 1e9:.1f} ns, ratio {ratio(u, f):.2f}   (target: the UART build within 10x: "
              f"{verdict(u <= 10 * f)})")
    if "key_to_echo" in uart and "key_to_echo" in fossil:
        u, f = uart["key_to_echo"], fossil["key_to_echo"]
        print(f"key to echo median: joindoor_uart {u * 1e3:.3f} ms, joindoor_fossil "
              f"{f * 1e3:.3f} ms, ratio {ratio(u, f):.2f}   (target: the UART build within 1.2x: "
              f"{verdict(u <= 1.2 * f)})")
    if "instructions" in uart and "instructions" in fossil:
        u, f = uart["instructions"], fossil["instructions"]
        print(f"instructions per byte of a display: joindoor_uart {u:.1f}, joindoor_fossil "
              f"{f:.1f}, ratio {ratio(u, f):.2f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
