"""Nothing a caller pastes is lost: 2,000 and 100,000 bytes of "z" before "2" Enter, sent in one
piece or one byte per packet, at the conference menu and in the sysop's chat, by both programs.
The door takes it all in order: at the menu it joins conference 2, in the chat it echoes every
"z" before the caller's EXIT ends the chat and "2" Enter joins. The FOSSIL build reads from its
socket only what its receive buffer holds, so TCP holds the caller back; the UART build takes
the paste at the line's speed (115200 bps here), so its bound counts from the paste's wire
time."""
import os
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

MENU_READY = bbs.joining("General")
CHAT_OPEN = b"How can I help you?"
CHAT_END = b"Ending Chat."
JOINED = "Everybody read this"  # the mail listing of conference 2
WITHIN = 10  # seconds, after the wire time of the paste in the UART build

# (where, bytes of "z", one byte per packet)
CASES = [(where, size, per_byte)
         for where in ("menu", "chat")
         for size in (2000, 100000)
         for per_byte in (False, True)]


class Sender(threading.Thread):
    """Sends `data` on the caller's socket while the test reads what the door answers: whole, or
    one byte per send with Nagle's algorithm off, so that every byte goes in a packet of its own
    as far as the door takes them."""

    def __init__(self, sock, data, per_byte):
        super().__init__(daemon=True)
        self.sock, self.data, self.per_byte = sock, data, per_byte
        self.error = None
        self.done = False

    def run(self):
        try:
            if self.per_byte:
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            step = 1 if self.per_byte else len(self.data)
            at = 0
            while at < len(self.data):
                try:
                    at += self.sock.send(self.data[at:at + step])
                except BlockingIOError:
                    # The door is not reading: TCP holds us back until it does.
                    select.select([], [self.sock], [], 1)
            self.done = True
        except OSError as e:
            self.error = e


class Paste(unittest.TestCase):
    program = bbs.FOSSIL
    speed = 38400

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")

    def wire_time(self, size):
        return 0

    def open_call(self, where):
        """The door on a board at this class's speed, connected to us; for the chat with the
        sysop's terminal in tmux, where F1 opens it. Returns the site, the connection and a
        function that gives the door's exit code."""
        site = bbs.RemoteBbs({"OnlineBaud": self.speed})
        self.addCleanup(site.cleanup)
        server = remote.Server()
        self.addCleanup(server.close)
        com1 = f"connect:127.0.0.1:{server.port},telnet"
        if where == "menu":
            proc = remote.start_door(self.program, site, com1)
            self.addCleanup(bbs.end_processes, [proc])
            conn = server.accept(proc)
            self.addCleanup(conn.close)
            conn.wait_for(MENU_READY)
            return site, conn, lambda: remote.wait_exit(proc)
        env = site.env(JOINDOOR_CONSOLE="tty", JOINDOOR_COM1=com1)
        t = bbs.Tmux(bbs.program(self.program) + " 1", env, cwd=site.dir)
        self.addCleanup(t.close)
        end = time.monotonic() + 20
        while not select.select([server.sock], [], [], 0.1)[0]:
            self.assertLess(time.monotonic(), end, "the door did not connect")
        sock, _ = server.sock.accept()
        conn = remote.Connection(sock)
        self.addCleanup(conn.close)
        conn.wait_for(MENU_READY)
        t.keys("F1")
        conn.wait_raw(CHAT_OPEN)

        def exit_code():
            shown = t.wait_for("EXIT=")
            return int(shown.split("EXIT=")[1].split()[0])
        return site, conn, exit_code

    def test_a_paste_is_taken_whole_and_in_order(self):
        for where, size, per_byte in CASES:
            with self.subTest(where=where, size=size, per_byte=per_byte):
                site, conn, exit_code = self.open_call(where)
                start = len(conn.caller.raw)
                paste = b"z" * size + (b"\rEXIT\r" if where == "chat" else b"") + b"2\r"
                sender = Sender(conn.sock, paste, per_byte)
                began = time.monotonic()
                sender.start()
                bound = self.wire_time(len(paste)) + WITHIN
                conn.wait_until(lambda caller: JOINED in caller.text(),
                                f"conference 2 not joined within {bound:.1f} s", bound)
                took = time.monotonic() - began
                sender.join(5)
                self.assertIsNone(sender.error)
                self.assertTrue(sender.done, "the whole paste was sent")
                if where == "chat":
                    seen = bytes(conn.caller.raw[start:])
                    self.assertIn(CHAT_END, seen)
                    echoed = seen[:seen.index(CHAT_END)]
                    self.assertEqual(echoed.count(b"z"), size,
                                     "every character of the paste echoed in the chat")
                conn.wait_closed()
                self.assertEqual(exit_code(), 0)
                self.assertEqual(site.drop()["ConfNumber"], "2")
                print(f"\n  {self.program} {where} {size} bytes"
                      f"{' one per packet' if per_byte else ''}: joined after {took:.2f} s",
                      file=sys.stderr)


class PasteUart(Paste):
    program = bbs.UART
    speed = 115200

    def wire_time(self, size):
        return size * 10 / self.speed  # start, 8 data bits, stop


if __name__ == "__main__":
    unittest.main()
