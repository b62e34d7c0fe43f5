"""What a caller types ahead is taken at once: bursts that end in a key the menu acts on, after
keys it does nothing with (keys it does not know, telnet's escaped FFh, a number that names no
entry, cursor keys typed ahead, a flood of 10 KB), each acted on within a second, with the status
line on and off, by both programs and on every chip of the UART family."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

RIGHT, LEFT = b"\x1b[C", b"\x1b[D"
IAC = b"\xff"

# Each burst goes in one packet; the selection line must name the entry within a second. The
# menu starts on General (1); Right and Left step one entry, and clear what was typed.
BURSTS = [
    ("an unknown key, then a number", b"z2", "Local_Talk"),
    ("twenty unknown keys, then a cursor key", b"zq~!#" * 4 + RIGHT, "Programming"),
    ("telnet's escaped FFh, then a number", IAC + IAC + b"x" + IAC + IAC + b"4", "Games"),
    # 49 names no entry: the highlight goes back to Programming, and Left goes on from there.
    ("a number that names no entry, then a cursor key", b"9" + LEFT, "Local_Talk"),
    ("cursor keys typed ahead", (RIGHT + LEFT) * 5 + RIGHT + RIGHT, "Games"),
]
FLOOD = b"z" * 10240
WITHIN = 1  # seconds


class TypedAhead(unittest.TestCase):
    program = bbs.FOSSIL
    chips = ("",)  # the FOSSIL build has no UART to choose
    speed = 38400

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")

    def call(self, chip, status):
        site = bbs.RemoteBbs({"StatusLineOn": status, "OnlineBaud": self.speed})
        self.addCleanup(site.cleanup)
        server = remote.Server()
        self.addCleanup(server.close)
        options = f",uart={chip}" if chip else ""
        proc = remote.start_door(self.program, site,
                                 f"connect:127.0.0.1:{server.port},telnet{options}")
        self.addCleanup(bbs.end_processes, [proc])
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        conn.wait_for(bbs.joining("General"))
        return site, proc, conn

    def test_every_burst_is_acted_on_at_once(self):
        for chip in self.chips:
            for status in (0, 1):
                with self.subTest(chip=chip, status_line=status):
                    site, proc, conn = self.call(chip, status)
                    for what, burst, name in BURSTS:
                        conn.send(burst)
                        conn.wait_until(lambda caller, n=name: bbs.joining(n) in caller.text(),
                                        f"{what}: {name} not chosen within {WITHIN} s", WITHIN)
                    # The choice comes in a packet of its own, after the flood: the UART build
                    # takes the flood at the line's speed, so it runs at 115200 bps here.
                    conn.send(FLOOD)
                    time.sleep(0.3)
                    conn.send(b"2\r")
                    conn.wait_until(lambda caller: "Everybody read this" in caller.text(),
                                    f"not joined within {WITHIN} s of the choice after a flood",
                                    WITHIN)
                    conn.wait_closed()
                    self.assertEqual(remote.wait_exit(proc), 0)
                    self.assertEqual(site.drop()["ConfNumber"], "2")


class TypedAheadUart(TypedAhead):
    program = bbs.UART
    chips = ("8250", "16450", "16550", "16550A")
    speed = 115200  # 10 KB in 0.9 s


if __name__ == "__main__":
    unittest.main()
