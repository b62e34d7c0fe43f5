"""A ,charset=auto line asks the caller's terminal whether it shows code page 437 or UTF-8, with
real terminals and peers: a socket that answers nothing, scripted peers that answer at once or
late, the PC ANSI terminal of pcansi.py answering from its own cursor (a BBS terminal), and the
inetutils telnet client in tmux and in xterm under Xvfb (in a UTF-8 locale, and in the C locale
with a code page 437 font as a code page 437 terminal). Both back ends: the line_echo probes for the line itself, the door
programs for the menu a caller sees. What was decided is read from the trace."""
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

PROBE = os.path.join(bbs.BUILD, "probes", "line_echo")
UART_PROBE = os.path.join(bbs.BUILD, "probes", "line_echo_uart")
VIEWER = bbs.program("joindoor-view")
CPR = b"\x1b[6n"
CP437_FONT = "-xos4-terminus-medium-r-normal--16-160-72-72-c-80-ibm-cp437"
# A conference whose name has an accent (82h: e acute in code page 437); the menu marks the
# highlighted entry with a guillemet (AFh) and draws box lines (C4h) around its prompt.
BOX = "\u2500" * 20
CONFERENCES = [(1, "General"), (2, "Caf\x82_Talk"), (3, "Files")]


def trace_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").splitlines()
    except OSError:
        return []


def decision(path):
    """The trace's decision line, and the milliseconds the probe took, once it is there."""
    for line in trace_lines(path):
        m = re.search(r"terminal decided (UTF-8|code page 437): .* \((\d+) ms\)", line)
        if m:
            return m.group(1), int(m.group(2))
    return None


class Answering(remote.Connection):
    """A caller's terminal on a socket that answers each cursor report: `answer(conn)` gives the
    report (None: no answer), sent `delay` seconds after the question."""

    def __init__(self, sock, answer, delay=0.0):
        super().__init__(sock)
        self.answer = answer
        self.delay = delay
        self.due = []
        self.tail = b""

    def pump(self, wait=0.05):
        now = time.monotonic()
        for at, data in [d for d in self.due if d[0] <= now]:
            self.send(data)
        self.due = [d for d in self.due if d[0] > now]
        return super().pump(wait)

    def received(self, data):
        self.caller.raw += data
        # What comes before each question is shown first, so that the answer tells where the
        # cursor stands at the question.
        data = self.tail + data
        self.tail = b""
        for k in (3, 2, 1):  # a question cut off at the end waits for its rest
            if data.endswith(CPR[:k]):
                data, self.tail = data[:-k], data[-k:]
                break
        pieces = data.split(CPR)
        for i, piece in enumerate(pieces):
            self.caller.stream.feed(piece.decode("cp437"))
            if i < len(pieces) - 1:
                report = self.answer(self)
                if report is not None:
                    self.due.append((time.monotonic() + self.delay, report))


def utf8_terminal(conn):
    return b"\x1b[1;1R"  # a UTF-8 terminal's cursor does not move over the mark


def pc_terminal(conn):
    """A code page 437 BBS terminal's report: where its own cursor is."""
    c = conn.caller.screen.cursor
    return f"\x1b[{c.y + 1};{c.x + 1}R".encode()


class ProbeLines(unittest.TestCase):
    """The line itself, through the line_echo probe (each byte the door gets comes back in
    hex; its greeting's FFh shows the charset: C2 A0 in UTF-8, FFh itself in code page 437)."""
    probe = PROBE

    def setUp(self):
        if not os.path.exists(self.probe):
            self.skipTest(f"{self.probe} not built")
        self.dir = tempfile.mkdtemp(prefix="joindoor-charset-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.trace = os.path.join(self.dir, "trace")

    def start(self, com1):
        env = dict(os.environ, JOINDOOR_COM1=com1, JOINDOOR_CONSOLE="none",
                   JOINDOOR_TRACE=self.trace + ":line")
        env.pop("TMUX", None)
        proc = subprocess.Popen([self.probe], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(bbs.end_processes, [proc])
        return proc

    def dial(self, proc, answer=None, delay=0.0):
        port = self.port
        remote.wait_listening(port, proc)
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        conn = remote.Connection(sock) if answer is None else Answering(sock, answer, delay)
        self.addCleanup(conn.close)
        return conn

    def listen(self, options=""):
        self.port = remote.free_port()
        return self.start(f"listen:127.0.0.1:{self.port},charset=auto{options}")

    def test_a_terminal_that_answers_nothing_gets_code_page_437_in_time_and_its_keys(self):
        proc = self.listen()
        conn = self.dial(proc)
        started = time.monotonic()
        conn.wait_raw(CPR)
        conn.send(b"ab")  # typed while the door asks
        conn.wait_raw(b"FF:\xff:\r\n")
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertTrue(conn.caller.raw.startswith(CPR + b"\xef\xbb\xbf" + CPR))
        conn.wait_for("[61][62]")
        conn.send(b"q")
        conn.wait_for("BYE")
        self.assertEqual(remote.wait_exit(proc), 0)
        found = decision(self.trace)
        self.assertIsNotNone(found, trace_lines(self.trace))
        self.assertEqual(found[0], "code page 437")
        self.assertLessEqual(found[1], 1500)
        self.assertNotIn(b"[1B]", conn.caller.raw)

    def test_a_utf8_terminal_that_answers_at_once(self):
        proc = self.listen(",telnet")
        conn = self.dial(proc, utf8_terminal)
        conn.wait_raw(b"FF:\xc2\xa0:\r\n")
        conn.send("\u00e9q".encode())
        conn.wait_for("[82][71]")
        self.assertEqual(remote.wait_exit(proc), 0)
        found = decision(self.trace)
        self.assertEqual(found[0], "UTF-8", trace_lines(self.trace))
        self.assertLess(found[1], 250, trace_lines(self.trace))
        lines = trace_lines(self.trace)
        self.assertTrue(any("asks the telnet client" in line for line in lines), lines)
        self.assertEqual(sum("terminal answer" in line for line in lines), 4, lines)
        self.assertNotIn(b"[1B]", conn.caller.raw)

    def test_late_answers_never_reach_the_door(self):
        proc = self.listen()
        conn = self.dial(proc, utf8_terminal, delay=1.3)
        conn.wait_raw(b"FF:\xff:\r\n")
        # The answers come after the probe gave up; the caller's key after them is the first
        # the door gets.
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            conn.pump()
        conn.send(b"q")
        conn.wait_for("BYE")
        self.assertEqual(remote.wait_exit(proc), 0)
        self.assertIn(b"[71]", conn.caller.raw)
        self.assertNotIn(b"[1B]", conn.caller.raw)
        self.assertTrue(any("late answer" in line for line in trace_lines(self.trace)))


class UartProbeLines(ProbeLines):
    probe = UART_PROBE


class Xterm:
    """xterm on an Xvfb display of its own, running `command`; screen() is its text, printed by
    xterm itself (print-everything, bound to F12 and sent with xdotool)."""

    def __init__(self, command, cp437=False):
        self.dir = tempfile.mkdtemp(prefix="joindoor-xterm-")
        self.procs = []
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.procs.append(xvfb)
        display = b""
        end = time.monotonic() + 20
        while not display.endswith(b"\n") and time.monotonic() < end:
            if not select.select([read], [], [], 0.5)[0]:
                continue
            chunk = os.read(read, 16)
            if not chunk:
                break
            display += chunk
        os.close(read)
        if not display.strip():
            raise AssertionError("Xvfb gave no display")
        # The code page 437 terminal is xterm in the C locale (one byte, one cell) with a font
        # in IBM code page 437 order, showing the C1 range as glyphs too.
        locale = "C" if cp437 else "C.UTF-8"
        self.cp437 = cp437
        self.env = dict(os.environ, DISPLAY=":" + display.decode().strip(), LANG=locale,
                        LC_ALL=locale, TERM="xterm")
        self.env.pop("TMUX", None)
        self.out = os.path.join(self.dir, "screen")
        args = ["xterm", "-geometry", "80x25", "-xrm", f"XTerm*printerCommand: cat > {self.out}",
                "-xrm", "XTerm*printAttributes: 0", "-xrm",
                "XTerm*vt100.translations: #override <Key>F12: print-everything()"]
        args += ["+u8", "-fn", CP437_FONT, "-xrm", "XTerm*allowC1Printable: true"] if cp437 \
            else ["-u8"]
        self.xterm = subprocess.Popen(args + ["-e", "sh", "-c", command], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(self.xterm)
        self.window = None

    def screen(self):
        if self.window is None:
            r = subprocess.run(["xdotool", "search", "--sync", "--pid", str(self.xterm.pid)],
                               env=self.env, capture_output=True, text=True, timeout=30)
            self.window = r.stdout.split()[0]
        if os.path.exists(self.out):
            os.unlink(self.out)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window, "key", "F12"],
                       env=self.env, capture_output=True, timeout=30)
        end = time.monotonic() + 5
        text = ""
        while time.monotonic() < end:
            if os.path.exists(self.out):
                time.sleep(0.1)
                with open(self.out, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
                if self.cp437:
                    # xterm prints each cell's byte as the Latin-1 character of that number;
                    # the font shows it as code page 437 has it.
                    text = text.encode("latin-1", "replace").decode("cp437")
                if text:
                    break
            time.sleep(0.05)
        return text

    def wait_for(self, *texts, timeout=30):
        return bbs.wait_until(lambda: (lambda s: s if all(t in s for t in texts) else None)(
            self.screen()), f"{texts!r} not all on xterm's screen", self.screen, timeout,
            poll=0.3)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def xterm_missing():
    missing = [p for p in ("xterm", "Xvfb", "xdotool") if not shutil.which(p)]
    if not os.path.exists("/usr/share/fonts/X11/misc/ter-u16n_ibm437.pcf.gz"):
        missing.append("xfonts-terminus-dos")
    return missing


class DoorCharset(unittest.TestCase):
    """The door's menu on one ,charset=auto node, as terminals of both kinds show it."""
    program = bbs.FOSSIL

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        self.bbs = bbs.RemoteBbs(conferences=CONFERENCES)
        self.addCleanup(self.bbs.cleanup)
        self.trace = os.path.join(self.bbs.dir, "trace")
        self.views = os.path.join(self.bbs.dir, "views")
        os.mkdir(self.views, 0o700)
        self.port = remote.free_port()

    def start(self, options):
        proc = remote.start_door(self.program, self.bbs,
                                 f"listen:127.0.0.1:{self.port}{options},charset=auto",
                                 settings={"JOINDOOR_TRACE": self.trace + ":line",
                                           "JOINDOOR_VIEW_DIR": self.views})
        self.addCleanup(bbs.end_processes, [proc])
        remote.wait_listening(self.port, proc)
        return proc

    def decided(self, charset):
        found = bbs.wait_until(lambda: decision(self.trace), "no decision in the trace",
                               lambda: "\n".join(trace_lines(self.trace)))
        self.assertEqual(found[0], charset, trace_lines(self.trace))
        return found

    def listed(self):
        r = subprocess.run([VIEWER, "--list"], env=dict(os.environ, JOINDOOR_VIEW_DIR=self.views),
                           capture_output=True, text=True, timeout=30)
        return r.stdout

    def test_a_bbs_terminal_answering_reports_gets_code_page_437(self):
        proc = self.start("")
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        conn = Answering(sock, pc_terminal)
        shown = conn.wait_for(bbs.dotted("Files"))
        self.assertIn("Caf\u00e9 Talk", shown)
        self.assertIn("\u00bb", shown)
        self.assertIn(BOX, shown)
        self.decided("code page 437")
        # The three glyphs the mark showed were blanked: nothing but the menu is on the top row.
        self.assertNotIn("\u2229\u2557\u2510", shown)
        self.assertIn("CP437, 80x25", self.listed())
        conn.close()
        remote.wait_exit(proc)

    def test_telnet_in_tmux_gets_utf8(self):
        proc = self.start(",telnet")
        tmux = bbs.Tmux(f"telnet 127.0.0.1 {self.port}", {}, rows=25)
        self.addCleanup(tmux.close)
        shown = tmux.wait_for(bbs.dotted("Files"), "Caf\u00e9 Talk")
        self.assertIn("\u00bb", shown)
        self.assertIn(BOX, shown)
        self.decided("UTF-8")
        lines = trace_lines(self.trace)
        self.assertTrue(any("telnet client's terminal" in line for line in lines), lines)
        self.assertIn("UTF-8, 80x25", self.listed())
        proc.send_signal(signal.SIGHUP)
        remote.wait_exit(proc)

    def xterm_call(self, cp437):
        missing = xterm_missing()
        if missing:
            self.skipTest(f"not installed: {' '.join(missing)}")
        proc = self.start(",telnet")
        xterm = Xterm(f"telnet 127.0.0.1 {self.port}", cp437=cp437)
        self.addCleanup(xterm.close)
        shown = xterm.wait_for(bbs.dotted("Files"), "Caf\u00e9 Talk")
        self.assertIn("\u00bb", shown)
        self.assertIn(BOX, shown)
        self.assertNotIn("\u2229\u2557\u2510", shown)  # no mark left over
        self.assertNotIn("[6n", shown)
        proc.send_signal(signal.SIGHUP)
        remote.wait_exit(proc)

    def test_telnet_in_a_utf8_xterm_gets_utf8(self):
        self.xterm_call(cp437=False)
        self.decided("UTF-8")

    def test_telnet_in_a_code_page_437_xterm_gets_code_page_437(self):
        self.xterm_call(cp437=True)
        self.decided("code page 437")


class UartDoorCharset(DoorCharset):
    program = bbs.UART


if __name__ == "__main__":
    unittest.main()
