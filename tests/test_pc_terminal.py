"""The caller's terminal that every remote-caller test reads (pcansi.py) behaves as a PC ANSI
terminal where a door's output depends on it, and not as the VT100 that pyte emulates: each
case is a stream a door may send and where a DOS ANSI driver leaves the cursor and the text."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcansi  # noqa: E402

ESC = "\x1b["


def feed(text):
    return pcansi.shown(text.replace("^[", ESC).encode("cp437"))


class PcAnsiCaller(unittest.TestCase):
    def test_cursor_after_a_stream(self):
        # (what, stream, (row, column) of the cursor afterwards, 0-based)
        cases = [
            ("a restore goes back to the place saved", "^[5;10H^[s^[20;70Hx^[u", (4, 9)),
            ("the saved place stays saved", "^[3;3H^[s^[9;9H^[u^[12;12H^[u", (2, 2)),
            ("a restore before any save goes to the top left corner", "^[9;9Habc^[u", (0, 0)),
            ("a clear homes the cursor", "^[10;10Hxyz^[2J", (0, 0)),
            ("a form feed clears and homes", "^[10;10Hxyz\x0c", (0, 0)),
            ("writing the last column moves to the next line at once", "x" * 80, (1, 0)),
            ("an 80-column line and CR LF go two lines down", "x" * 80 + "\r\n", (2, 0)),
        ]
        for what, stream, cursor in cases:
            with self.subTest(what=what):
                screen = feed(stream).screen
                self.assertEqual((screen.cursor.y, screen.cursor.x), cursor)

    def test_restore_keeps_the_colours_in_use(self):
        # The position only: the colour chosen after the save stays after the restore.
        screen = feed("^[s^[1;31m^[10;1Hred^[u^[32mgreen^[uX").screen
        self.assertEqual(screen.display[0][:5], "Xreen")
        self.assertEqual((screen.buffer[0][0].fg, screen.buffer[0][0].bold), ("green", True))

    def test_code_page_bytes_are_glyphs(self):
        # Block characters, the arrows of control bytes and DEL, as a PC's screen shows them.
        caller = pcansi.shown(b"\xc4\xdb\xb0 \x1d\x18 \x7f")
        self.assertEqual(caller.text().splitlines()[0].rstrip(),
                         "\u2500\u2588\u2591 \u2194\u2191 \u2302")


if __name__ == "__main__":
    unittest.main()
