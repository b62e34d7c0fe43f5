"""The sysop's side of a call waiting in the key poll, on the sysop's terminal (tmux): the status
line shows the caller and counts the minutes down, the sysop keys change time and flags and
switch the status line off and on, and the hang-up key and the time limit end the call with
the drop file written."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
from bbs import DROP_SIZE, FLAG_S, TIME_LEFT, LocalBbs  # noqa: E402


def status_rows(shown):
    return shown.splitlines()[:2]


def wait_status(t, text, timeout=20):
    """The two status rows once one shows `text` and both are drawn to their last field."""
    def drawn(shown):
        rows = status_rows(shown) + ["", ""]
        return (any(text in row for row in rows[:2]) and rows[0].rstrip().endswith("kb")
                and "DL:" in rows[1])
    return status_rows(t.wait_until(drawn, f"{text!r} not in the status line", timeout))


def wait_exit(t, timeout=20):
    shown = t.wait_for("EXIT=", timeout=timeout)
    return int(shown.split("EXIT=")[1].split()[0])


class StatusLineAndSysopKeys(unittest.TestCase):
    program = bbs.FOSSIL  # the door program under test

    def start(self, door):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        b = LocalBbs(door=door)
        self.addCleanup(b.cleanup)
        t = bbs.Tmux(bbs.program(self.program) + " 1", b.env(JOINDOOR_CONSOLE="tty"), cwd=b.dir)
        self.addCleanup(t.close)
        t.wait_for("Press Enter to join")
        return b, t

    def test_the_status_line_follows_the_call_and_the_sysop_keys(self):
        # 1203 seconds: 20 minutes at start, 19 a few seconds later.
        b, t = self.start({"TimeLeft": 1203, "CaptureOn": 0, "Location": "Springfield"})
        rows = wait_status(t, "Left: 20")
        self.assertTrue(rows[0].startswith("JOHN DOE"), rows)
        self.assertIn("SecLvl:[20 ]", rows[0])
        self.assertIn("Flags:[Ascqf-]", rows[0])
        self.assertRegex(rows[0], r"\d+kb$")
        self.assertTrue(rows[1].startswith("Springfield"), rows)
        self.assertIn("CnfAxs:[A  ]", rows[1])
        # The once-a-second refresh counts the minutes down.
        wait_status(t, "Left: 19", timeout=15)

        t.keys("PPage")  # five more minutes
        wait_status(t, "Left: 24")
        t.keys("M-s")
        wait_status(t, "Flags:[AScqf-]")
        t.keys("M-a")
        wait_status(t, "Flags:[aScqf-]")

        t.keys("F10")  # off: both rows blank
        shown = t.wait_until(lambda s: not any(r.strip() for r in status_rows(s)),
                             "the status rows are not blanked")
        self.assertEqual([r.strip() for r in status_rows(shown)], ["", ""], shown)
        t.keys("F10")  # on again, every field drawn
        rows = wait_status(t, "JOHN DOE")
        self.assertIn("Flags:[aScqf-]", rows[0])

        t.keys("M-x")
        self.assertEqual(wait_exit(t), 0)
        after = b.drop_bytes()
        self.assertEqual(len(after), DROP_SIZE)
        left = struct.unpack_from("<i", after, TIME_LEFT)[0]
        # 1203 + 300 less the seconds the call took.
        self.assertLess(left, 1503 - 3)
        self.assertGreater(left, 1503 - 120)
        self.assertEqual(after[FLAG_S], 1)  # switched on by the sysop

    def test_the_time_limit_ends_the_call_and_writes_the_drop_file(self):
        b, t = self.start({"TimeLeft": 4, "CaptureOn": 0})
        self.assertEqual(wait_exit(t, timeout=30), 0)
        left = struct.unpack_from("<i", b.drop_bytes(), TIME_LEFT)[0]
        self.assertLessEqual(left, 0)
        self.assertGreater(left, -5)


class StatusLineAndSysopKeysUart(StatusLineAndSysopKeys):
    """The same, served by the program that drives the UART itself."""
    program = bbs.UART


if __name__ == "__main__":
    unittest.main()
