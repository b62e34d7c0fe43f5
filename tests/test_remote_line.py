"""The caller's line from the outside: every kind of JOINDOOR_COM1 line, with real peers (a TCP
peer, the inetutils telnet client in tmux, pipes, a pseudo-terminal), driven through the FOSSIL
back end by the line_echo probe (and through the UART back end by line_echo_uart), which answers
every byte with its value in hex."""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from remote import IAC, WILL, DO, DONT, SB, SE, ECHO, SGA, BINARY  # noqa: E402

PROBE = os.path.join(bbs.BUILD, "probes", "line_echo")
UART_PROBE = os.path.join(bbs.BUILD, "probes", "line_echo_uart")


def start(com1, probe=PROBE, **popen):
    env = dict(os.environ, JOINDOOR_COM1=com1, JOINDOOR_CONSOLE="none")
    env.pop("TMUX", None)
    popen.setdefault("stdin", subprocess.DEVNULL)
    popen.setdefault("stdout", subprocess.DEVNULL)
    return subprocess.Popen([probe], env=env, stderr=subprocess.PIPE, **popen)


class RemoteLines(unittest.TestCase):
    probe = PROBE  # the back end under test

    def setUp(self):
        if not os.path.exists(self.probe):
            self.skipTest(f"{self.probe} not built")

    def start(self, com1, **popen):
        proc = start(com1, self.probe, **popen)
        self.addCleanup(bbs.end_processes, [proc])
        return proc

    def test_connect_carries_keys_and_a_hang_up_ends_the_run(self):
        server = remote.Server()
        proc = self.start(f"connect:127.0.0.1:{server.port}")
        try:
            conn = server.accept(proc)
            conn.wait_for("LINE ECHO READY")
            self.assertEqual(conn.caller.attrs_of("LINE ECHO")[0:3:2], ("brown", True))
            self.assertIn(b"FF:\xff:", conn.caller.raw, "a raw line passes FFh unchanged")
            conn.send(b"a\r\n")
            conn.wait_for("[61][0D][0A]")
            conn.close()
            self.assertEqual(remote.wait_exit(proc), 3, "carrier lost")
        finally:
            server.close()

    def test_telnet_escapes_and_filters(self):
        port = remote.free_port()
        proc = self.start(f"listen:127.0.0.1:{port},telnet")
        remote.wait_listening(port, proc)
        conn = remote.dial(port)
        conn.wait_raw(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY]))
        conn.wait_raw(b"FF:\xff\xff:\r\n")
        # Negotiation, an unknown option, a subnegotiation, an escaped FFh and the three
        # forms of Enter: only the data reaches the door, Enter as one CR each time.
        conn.send(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, 99, IAC, SB, 24, 0]) +
                  b"VT100" + bytes([IAC, SE]) + b"a" + bytes([IAC, IAC]) + b"\r\0" +
                  b"\r\n" + b"\r" + bytes([IAC, 241]) + b"b")
        conn.wait_for("[61][FF][0D][0D][0D][62]")
        conn.wait_raw(bytes([IAC, DONT, 99]))
        # A subnegotiation that never ends swallows what follows, and nothing breaks: the "q"
        # after its end is the next byte the program gets.
        conn.send(bytes([IAC, SB, 24]) + b"x" * 20000)
        conn.send(b"yyy")
        conn.send(bytes([IAC, SE]) + b"q")
        conn.wait_for("BYE")
        self.assertIn(b"[62][71]", conn.caller.raw)
        self.assertNotIn(b"[00]", conn.caller.raw)
        self.assertNotIn(b"[0A]", conn.caller.raw)
        self.assertNotIn(b"[78]", conn.caller.raw)
        self.assertNotIn(b"[79]", conn.caller.raw)
        self.assertEqual(remote.wait_exit(proc), 0)
        conn.close()

    def test_a_utf8_caller_gets_unicode_and_types_into_the_code_page(self):
        port = remote.free_port()
        proc = self.start(f"listen:127.0.0.1:{port},telnet,utf8")
        remote.wait_listening(port, proc)
        conn = remote.dial(port)
        # FFh is the code page's no-break space: as UTF-8 it needs no telnet escape.
        conn.wait_raw(b"FF:\xc2\xa0:\r\n")
        conn.send("\u00e9\u2500q".encode("utf-8"))  # an e with acute accent, a box line
        conn.wait_for("[82][C4][71]")
        conn.wait_for("BYE")
        self.assertEqual(remote.wait_exit(proc), 0)
        conn.close()

    def test_a_real_telnet_client_goes_to_character_mode(self):
        port = remote.free_port()
        proc = self.start(f"listen:127.0.0.1:{port},telnet")
        tmux = None
        try:
            remote.wait_listening(port, proc)
            tmux = bbs.Tmux(f"telnet 127.0.0.1 {port}", {})
            tmux.wait_for("LINE ECHO READY")
            # A key goes over without Enter, and the client does not echo it itself.
            tmux.keys("x")
            shown = tmux.wait_for("[78]")
            self.assertNotIn("x[78]", shown)
            tmux.keys("Enter")
            tmux.wait_for("[78][0D]")
            # Enter is one CR: the next key's byte comes right after it.
            tmux.keys("q")
            shown = tmux.wait_for("BYE")
            self.assertIn("[78][0D][71]", shown)
            self.assertNotIn("[0A]", shown)
            self.assertNotIn("[00]", shown)
            self.assertEqual(remote.wait_exit(proc), 0)
            tmux.wait_for("Connection closed")
        finally:
            if tmux:
                tmux.close()

    def test_stdio_line(self):
        proc = self.start("stdio", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        got = b""
        end = time.time() + 20
        while b"READY" not in got and time.time() < end:
            got += os.read(proc.stdout.fileno(), 4096)
        proc.stdin.write(b"z")
        proc.stdin.flush()
        while b"[7A]" not in got and time.time() < end:
            got += os.read(proc.stdout.fileno(), 4096)
        self.assertIn(b"[7A]", got)
        proc.stdin.close()  # the BBS side hangs up
        self.assertEqual(remote.wait_exit(proc), 3)

    def test_an_inherited_socket(self):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        proc = self.start(f"fd:{theirs.fileno()}", pass_fds=(theirs.fileno(),))
        theirs.close()
        conn = remote.Connection(ours)
        conn.wait_for("LINE ECHO READY")
        conn.send(b"\x1b[B")
        conn.wait_for("[1B][5B][42]")
        ours.shutdown(socket.SHUT_RDWR)
        self.assertEqual(remote.wait_exit(proc), 3)

    def test_pty_line(self):
        where = tempfile.mkdtemp(prefix="joindoor-pty-")
        link = os.path.join(where, "com1")
        proc = self.start(f"pty:{link}")
        fd = -1
        try:
            bbs.wait_until(lambda: os.path.islink(link), f"no link {link}",
                           lambda: os.listdir(where))
            end = time.time() + 20
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            got = b""
            while b"READY" not in got and time.time() < end:
                got += os.read(fd, 4096)
            os.write(fd, b"k")
            while b"[6B]" not in got and time.time() < end:
                got += os.read(fd, 4096)
            self.assertIn(b"[6B]", got)
            os.close(fd)  # the terminal program goes away: carrier lost
            fd = -1
            self.assertEqual(remote.wait_exit(proc), 3)
            self.assertFalse(os.path.lexists(link), "the symlink is removed at the end")
        finally:
            if fd >= 0:
                os.close(fd)
            if os.path.lexists(link):
                os.unlink(link)
            os.rmdir(where)

    def test_a_line_that_cannot_be_had_ends_the_run_with_one_line(self):
        port = remote.free_port()
        cases = [
            ("bogus:thing", "not a line"),
            ("connect:127.0.0.1", "HOST:PORT"),
            (f"connect:127.0.0.1:{port}", "Connection refused"),
            ("tty:/nonexistent/ttyS0", "cannot open"),
            ("stdio,bogus", "unknown option"),
        ]
        for value, says in cases:
            with self.subTest(value=value):
                proc = self.start(value)
                code = remote.wait_exit(proc)
                err = proc.stderr.read().decode()
                self.assertEqual(code, 1)
                self.assertIn("JOINDOOR_COM1", err)
                self.assertIn(says, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                bbs.end_processes([proc])


class RemoteLinesUart(RemoteLines):
    """The same lines through the UART back end."""
    probe = UART_PROBE


if __name__ == "__main__":
    unittest.main()
