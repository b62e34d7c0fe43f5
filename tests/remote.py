"""Helpers for the remote-caller tests: free ports on 127.0.0.1, a door program started for a
caller on its COM1 line, the caller's terminal (the PC ANSI terminal of pcansi.py, fed with what
the door sends) and the ways a caller reaches the door: the door connects to us (connect:), we
connect to the door (listen:), or the door's standard input and output (stdio)."""
import os
import select
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
from pcansi import PcTerminal as CallerScreen  # noqa: E402,F401

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, BINARY = 1, 3, 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when something listens on 127.0.0.1:port (read from /proc, so that looking does not
    use up the one connection a listen: line accepts)."""
    want = f"0100007F:{port:04X}"
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == want and fields[3] == "0A":
                    return True
    except OSError:
        pass
    return False


def read_until(sock, mark):
    """Reads from a blocking socket until `mark` has arrived or the peer closes; returns all it
    read (the caller checks what is in it)."""
    got = b""
    while mark not in got:
        data = sock.recv(4096)
        if not data:
            break
        got += data
    return got


def wait_listening(port, proc, timeout=20):
    def ready():
        if proc.poll() is not None:
            raise AssertionError(f"the program ended ({proc.returncode}) before it listened")
        return listening(port)
    bbs.wait_until(ready, f"nothing listens on port {port}", lambda: "", timeout)


class Connection:
    """A connected socket to the door, feeding a CallerScreen (and, for telnet, answering
    nothing: the raw bytes are kept so a test can look at the negotiation)."""

    def __init__(self, sock, rows=25):
        self.sock = sock
        self.sock.setblocking(False)
        self.caller = CallerScreen(rows)
        self.closed = False

    def pump(self, wait=0.05):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], wait)
        if not r:
            return True
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, BlockingIOError):
            data = b""
        if not data:
            self.closed = True
            return False
        self.received(data)
        return True

    def received(self, data):
        """What the door sent, for the caller's screen (a terminal that answers does more)."""
        self.caller.feed(data)

    def drain(self):
        """Takes whatever has arrived already, without waiting for more."""
        while not self.closed and select.select([self.sock], [], [], 0)[0]:
            self.pump(0)

    def wait_until(self, condition, what, timeout=20):
        """Reads what the door sends until `condition(caller)` holds; at the deadline, or when
        the door hangs up first, the test fails with `what` and the caller's last screen."""
        end = time.monotonic() + timeout
        while not condition(self.caller):
            if time.monotonic() >= end or not self.pump():
                # What the door sent in time counts even when this process, on a loaded
                # machine, got to read it only later: all that waits in the socket is taken.
                self.drain()
                if condition(self.caller):
                    break
                raise AssertionError(f"{what}; the caller's screen:\n{self.caller.text()}\n"
                                     f"last bytes: {bytes(self.caller.raw)[-300:]!r}")
        return self.caller.text()

    def wait_for(self, text, timeout=20):
        return self.wait_until(lambda caller: text in caller.text(),
                               f"{text!r} not on the caller's screen", timeout)

    def wait_raw(self, data, timeout=20):
        self.wait_until(lambda caller: bytes(data) in caller.raw, f"{data!r} not received",
                        timeout)

    def wait_closed(self, timeout=20):
        """Reads until the door hangs up; whether it did within `timeout` seconds."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.pump():
            pass
        return self.closed

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class PipeConnection(Connection):
    """The caller on a program's standard input and output, as a BBS passes a caller on them."""

    def __init__(self, proc, rows=25):
        self.proc = proc
        self.caller = CallerScreen(rows)
        self.closed = False
        os.set_blocking(proc.stdout.fileno(), False)

    def pump(self, wait=0.05):
        if self.closed:
            return False
        r, _, _ = select.select([self.proc.stdout], [], [], wait)
        if not r:
            return True
        try:
            data = os.read(self.proc.stdout.fileno(), 65536)
        except BlockingIOError:
            return True
        if not data:
            self.closed = True
            return False
        self.caller.feed(data)
        return True

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def close(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()


class Server:
    """Where a connect: line dials: a listening socket on a free port of 127.0.0.1."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]

    def accept(self, proc, timeout=20, rows=25):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r, _, _ = select.select([self.sock], [], [], 0.1)
            if r:
                conn, _ = self.sock.accept()
                return Connection(conn, rows)
            if proc.poll() is not None:
                raise AssertionError(f"the door ended ({proc.returncode}) without connecting: "
                                     f"{proc.stderr.read() if proc.stderr else ''}")
        raise AssertionError("the door did not connect")

    def close(self):
        self.sock.close()


def dial(port, rows=25):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    return Connection(sock, rows)


def start_door(program, site, com1, node=1, settings=None, **popen):
    """Starts the door program `program` (a name in the build, see bbs.PROGRAMS) on the BBS
    `site` with its COM1 line set to `com1` (and the other JOINDOOR_ settings in `settings`);
    standard input and output go nowhere unless `popen` says otherwise, standard error is
    kept."""
    popen.setdefault("stdin", subprocess.DEVNULL)
    popen.setdefault("stdout", subprocess.DEVNULL)
    env = site.env(JOINDOOR_COM1=com1, **(settings or {}))
    return subprocess.Popen([bbs.program(program), str(node)], env=env,
                            stderr=subprocess.PIPE, cwd=site.dir, **popen)


def wait_exit(proc, timeout=20):
    try:
        return proc.wait(timeout=timeout)
    except Exception:
        proc.kill()
        proc.wait()
        raise AssertionError("the program did not end")


def join_the_second(conn, proc, timeout=20):
    """The caller, at the menu with General shown, types 2 and Enter: the door joins the second
    conference, shows its mail and ends. Gives the door's exit code."""
    conn.wait_for(bbs.joining("General"), timeout=timeout)
    conn.send(b"2\r")
    conn.wait_for("Everybody read this")
    return wait_exit(proc)


def web_address(lines):
    """joindoor-web's address with its token, from the lines it printed on starting. Its output
    here is not a terminal, so the address ends at "token=" and the token is in the file that
    the same line names."""
    said = next(line for line in lines if " followed by the token in " in line)
    with open(said.split(" followed by the token in ")[1].strip()) as f:
        return said.split()[2] + f.read().strip()
