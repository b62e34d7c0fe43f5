"""The whole door in local mode, as the sysop runs it on the BBS machine: each program joins a
conference named in the door command on a headless console and leaves the choice in the drop
file, every other byte as the BBS wrote it; and in tmux, the sysop picks a conference with the
arrow keys and sees the menu, the highlight and the mail listing."""
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
from bbs import CONF_NAME, CONF_NUMBER, CONF_PATH, DROP_SIZE, TIME_LEFT  # noqa: E402
from bbs import LocalBbs, dotted  # noqa: E402


def expected_drop(before, position, path, name):
    """The drop file as the BBS wrote it with the choice recorded: the position, and the path
    and name texts (length byte, then the characters; the bytes after them untouched)."""
    out = bytearray(before)
    out[CONF_NUMBER:CONF_NUMBER + 4] = struct.pack("<i", position)
    for offset, text in ((CONF_PATH, path), (CONF_NAME, name)):
        data = text.encode()
        out[offset] = len(data)
        out[offset + 1:offset + 1 + len(data)] = data
    return bytes(out)


class DirectJoin(unittest.TestCase):
    """A door command that names a list position: no key is needed from anybody."""

    def run_program(self, name):
        program = bbs.program(name)
        if not os.path.exists(program):
            self.skipTest(f"{name} not built")
        b = LocalBbs(door={"DoorCommand": "J 3"})
        self.addCleanup(b.cleanup)
        before = b.drop_bytes()
        r = subprocess.run([program, "1"], env=b.env(), cwd=b.dir, capture_output=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        after = b.drop_bytes()
        self.assertEqual(len(after), DROP_SIZE)
        self.assertEqual(after, expected_drop(before, 3, b.base, dotted("Programming")))
        # The kit's shut-down did not run: the time left is the BBS's figure.
        self.assertEqual(struct.unpack_from("<i", after, TIME_LEFT)[0], 1234)
        # What the caller would have seen, from the capture file: no menu, then the mail.
        shown = b.capture()
        self.assertNotIn(b"General", shown)
        self.assertIn(b"Your patch is in", shown)
        self.assertIn(b"Meeting on Friday", shown)
        self.assertNotIn(b"Not for you", shown)
        self.assertNotIn(b"Read already", shown)
        self.assertIn(b"PRIV8", shown)
        self.assertIn(b"EALL", shown)

    def test_joindoor_uart(self):
        self.run_program(bbs.UART)

    def test_joindoor_fossil(self):
        self.run_program(bbs.FOSSIL)


class SysopPicks(unittest.TestCase):
    """The menu on the sysop's terminal (tmux), driven with the arrow keys."""

    program = bbs.UART  # the door program under test

    def test_arrow_keys_choose_and_the_mail_is_listed(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        b = LocalBbs(door={"ConfNumber": 1})
        self.addCleanup(b.cleanup)
        before = b.drop_bytes()
        t = bbs.Tmux(bbs.program(self.program) + " 1", b.env(JOINDOOR_CONSOLE="tty"),
                     cwd=b.dir)
        self.addCleanup(t.close)
        # The selection line is the last the menu draws.
        screen = t.wait_for("Press Enter to join", bbs.joining("General")).splitlines()
        # Status line on rows 1 and 2, an empty row, then the list: six entries in three rows.
        self.assertTrue(screen[3].startswith("  » 01: " + dotted("General")), screen)
        self.assertIn("   02: " + dotted("Local_Talk"), screen[3])
        self.assertTrue(screen[4].startswith("    03: " + dotted("Programming")), screen)
        self.assertTrue(screen[5].startswith("    05: " + dotted("Files")), screen)
        self.assertIn("The conference you will be joining: General", "\n".join(screen))

        # Down goes to 3 in the left column; Right walks on to 4, Left back to 3.
        t.keys("Down")
        t.wait_for("joining: Programming")
        t.keys("Right")
        t.wait_for("joining: Games")
        t.keys("Left")
        screen = t.wait_for("joining: Programming").splitlines()
        self.assertTrue(screen[3].startswith("    01: "), screen[3])
        self.assertTrue(screen[4].startswith("  » 03: "), screen[4])
        # The highlight's number is white on blue in the sysop's colours.
        coloured = t.screen(colours=True).splitlines()[4]
        self.assertRegex(coloured, r"\x1b\[[0-9;]*44m[^\x1b]*03")

        t.keys("Enter")
        shown = t.wait_for("End of the list")
        self.assertIn("Your patch is in", shown)
        self.assertIn("Meeting on Friday", shown)
        self.assertNotIn("Not for you", shown)
        self.assertNotIn("Local Talk", shown)  # the menu was cleared away
        t.wait_for("EXIT=0")
        self.assertEqual(b.drop_bytes(), expected_drop(before, 3, b.base, dotted("Programming")))


if __name__ == "__main__":
    unittest.main()
