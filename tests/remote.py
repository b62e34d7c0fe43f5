"""Helpers for the remote-caller tests: free ports on 127.0.0.1, a caller's terminal (pyte fed with
what the door sends, decoded as code page 437) and the two ways a caller reaches the door: the
door connects to us (connect:) or we connect to the door (listen:)."""
import os
import select
import socket
import sys
import time

try:
    import pyte
except ImportError:  # Debian's python3-pyte, when the interpreter is not the system's
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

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


def wait_listening(port, proc, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if listening(port):
            return
        if proc.poll() is not None:
            raise AssertionError(f"the program ended ({proc.returncode}) before it listened")
        time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {port}")


class AnsiScreen(pyte.Screen):
    """pyte's screen plus the PC ANSI cursor save and restore (CSI s, CSI u), which BBS
    terminals have and pyte leaves out."""

    saved = (0, 0)

    def ansi_save(self, *params, **kwargs):
        self.saved = (self.cursor.x, self.cursor.y)

    def ansi_restore(self, *params, **kwargs):
        # The saved place stays saved: every restore goes back to it.
        self.cursor_position(self.saved[1] + 1, self.saved[0] + 1)


class AnsiStream(pyte.Stream):
    csi = dict(pyte.Stream.csi, s="ansi_save", u="ansi_restore")


class CallerScreen:
    """The caller's terminal: 80 x 25, fed with the door's bytes as code page 437."""

    def __init__(self, rows=25):
        self.screen = AnsiScreen(80, rows)
        self.stream = AnsiStream(self.screen)
        self.raw = bytearray()

    def feed(self, data):
        self.raw += data
        self.stream.feed(data.decode("cp437"))

    def text(self):
        return "\n".join(self.screen.display)

    def row_of(self, text):
        for i, line in enumerate(self.screen.display):
            if text in line:
                return i
        return None

    def char(self, row, col):
        return self.screen.buffer[row][col]

    def attrs_of(self, text):
        """(fg, bg, bold, reverse) of the first character of the first place `text` is shown."""
        row = self.row_of(text)
        if row is None:
            return None
        col = self.screen.display[row].index(text)
        c = self.char(row, col)
        return (c.fg, c.bg, c.bold, c.reverse)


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
        self.caller.feed(data)
        return True

    def wait_for(self, text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.caller.text():
                return self.caller.text()
            if not self.pump():
                break
        if text in self.caller.text():
            return self.caller.text()
        raise AssertionError(f"{text!r} not on the caller's screen:\n{self.caller.text()}")

    def wait_raw(self, data, timeout=20):
        end = time.time() + timeout
        while time.time() < end and bytes(data) not in bytes(self.caller.raw):
            if not self.pump():
                break
        if bytes(data) not in bytes(self.caller.raw):
            raise AssertionError(f"{data!r} not received; got {bytes(self.caller.raw)[-300:]!r}")

    def settle(self, quiet=0.3, timeout=10):
        """Reads until the door has sent nothing for `quiet` seconds."""
        end = time.time() + timeout
        last = len(self.caller.raw)
        quiet_since = time.time()
        while time.time() < end:
            if not self.pump(0.05):
                return
            if len(self.caller.raw) != last:
                last = len(self.caller.raw)
                quiet_since = time.time()
            elif time.time() - quiet_since >= quiet:
                return

    def wait_closed(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end and self.pump():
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
        end = time.time() + timeout
        while time.time() < end:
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


def wait_exit(proc, timeout=20):
    try:
        return proc.wait(timeout=timeout)
    except Exception:
        proc.kill()
        proc.wait()
        raise AssertionError("the program did not end")
