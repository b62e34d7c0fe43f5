"""Real ANSI art on both screens: the door shows an art file to a remote ANSI caller, and the
sysop's local screen must show the picture the caller's terminal shows, cell for cell: the same
character and the same colours.

The probe tests/probes/ansishow runs the door's DisplayFile on a test machine and writes down the
bytes the caller received and the local screen's cells. The caller's terminal is pyte, a real
terminal emulator, fed with those bytes decoded as code page 437, with a few behaviours set to
those of a PC ANSI terminal (the kind of terminal ANSI art and BBS doors are made for) where
pyte, a VT100-style emulator, does otherwise; each is explained where it is set.

The art files are taller than the screen: on 25 rows both sides scroll and the final screens are
compared; on a screen tall enough for the whole file nothing scrolls and the whole picture is
compared. tests/data/ansi/README.md says where the art comes from and under which licence.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import pyte
except ImportError:  # Debian's python3-pyte, when the interpreter is not the system's
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

BUILD = os.environ.get("JOINDOOR_BUILD", "")
SOURCE = os.environ.get("JOINDOOR_SOURCE", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROBE = os.path.join(BUILD, "probes", "ansishow")
ART_DIR = os.path.join(SOURCE, "tests", "data", "ansi")
ART_FILES = ["MB4K.ANS", "ANSTMOEB.ANS"]

COLUMNS = 80
CTRL_Z = b"\x1a"
CLEAR = b"\x1b[2J"  # the probe clears both screens before the display, as a door does

# ANSI colour names (pyte's, in the order of SGR 30..37) as PC colour numbers. PC order is
# black, blue, green, cyan, red, magenta, brown, light grey.
ANSI_TO_PC = {
    "black": 0, "red": 4, "green": 2, "brown": 6,
    "blue": 1, "magenta": 5, "cyan": 3, "white": 7,
}
DEFAULT_FG = 7  # a terminal's default colours are a PC's light grey on black
DEFAULT_BG = 0
INTENSITY = 0x08
BLINK = 0x80

# Code page 437 glyphs of the control bytes, as a PC's screen shows them from text memory.
CP437_LOW = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
             "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
             "\u2190\u221f\u2194\u25b2\u25bc")


def cp437_glyph(byte):
    if byte < 0x20:
        return CP437_LOW[byte]
    if byte == 0x7F:
        return "\u2302"
    return bytes([byte]).decode("cp437")


class PcAnsiScreen(pyte.Screen):
    """pyte's screen with the behaviours in which a PC ANSI terminal differs from a VT100, as far
    as a door's output meets them."""

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        # On a PC ANSI terminal ESC [2J clears the screen and homes the cursor; a VT100 leaves
        # the cursor where it was. Doors (this one included: its screen clear is ESC [2J and
        # then text from the top left corner) rely on the PC meaning.
        if how == 2:
            self.cursor_position()

    def draw(self, data):
        # A PC terminal moves to the next line as soon as the last column is written; a VT100
        # keeps the cursor on the last column until the next printable character. The two
        # differ for a line of exactly 80 characters followed by CR LF (one line down on a
        # VT100, two on a PC).
        for char in data:
            super().draw(char)
            if self.cursor.x >= self.columns:
                self.carriage_return()
                self.linefeed()


def caller_screen(sent, rows):
    screen = PcAnsiScreen(COLUMNS, rows)
    stream = pyte.Stream(screen)
    stream.feed(sent.decode("cp437"))
    return screen


def caller_attr(char):
    """A pyte cell's colours as a PC attribute (foreground 0-15, background 0-7); blink is not
    kept by pyte and is looked at apart."""
    fg = DEFAULT_FG if char.fg == "default" else ANSI_TO_PC[char.fg]
    bg = DEFAULT_BG if char.bg == "default" else ANSI_TO_PC[char.bg]
    if char.bold:
        fg |= INTENSITY
    return bg << 4 | fg


def read_local_screen(path):
    """The probe's dump: (rows, cursor row, cursor column, cells), cells[r][c] = (byte, attr),
    all 0-based."""
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    head = lines[0].split()
    assert head[0] == "screen" and int(head[1]) == COLUMNS, lines[0]
    rows, cur_row, cur_col = int(head[2]), int(head[3]), int(head[4])
    cells = []
    for line in lines[1:1 + rows]:
        words = line.split()
        assert len(words) == COLUMNS, line
        cells.append([(int(w[:2], 16), int(w[2:], 16)) for w in words])
    assert len(cells) == rows
    return rows, cur_row - 1, cur_col - 1, cells


def sgr_params(sent):
    """Every SGR parameter value the caller received."""
    values = set()
    for params in re.findall(rb"\x1b\[([0-9;]*)m", sent):
        values.update(int(p) if p else 0 for p in params.split(b";"))
    return values


def art_body(name):
    """The file's text as the caller must get it: up to the Ctrl-Z (the SAUCE record after it is
    never shown)."""
    with open(os.path.join(ART_DIR, name), "rb") as f:
        data = f.read()
    end = data.find(CTRL_Z)
    return data if end < 0 else data[:end]


@unittest.skipUnless(os.path.exists(PROBE), f"probe not built: {PROBE}")
class AnsiArtTest(unittest.TestCase):
    def show(self, name, rows):
        """Runs the probe on an art file; the caller's bytes and the local screen."""
        with tempfile.TemporaryDirectory() as tmp:
            sent_path = os.path.join(tmp, "sent.bin")
            screen_path = os.path.join(tmp, "screen.txt")
            result = subprocess.run(
                [PROBE, os.path.join(ART_DIR, name), sent_path, screen_path, str(rows)],
                capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            with open(sent_path, "rb") as f:
                sent = f.read()
            local = read_local_screen(screen_path)
        return sent, local

    def assert_same_picture(self, name, rows):
        sent, (local_rows, cur_row, cur_col, cells) = self.show(name, rows)
        self.assertEqual(local_rows, rows)

        # The caller gets the file byte for byte up to the Ctrl-Z, its last line ended with
        # CR LF; nothing of the SAUCE record reaches the line.
        body = art_body(name)
        expected = CLEAR + body + (b"" if body.endswith(b"\r\n") else b"\r\n")
        self.assertEqual(sent, expected)
        self.assertNotIn(b"SAUCE", sent)
        self.assertNotIn(CTRL_Z, sent)

        caller = caller_screen(sent, rows)
        # pyte keeps neither blink nor a PC's reverse: the comparison below stands only for
        # streams without them, which is what these files are. Blink must then be off locally.
        used = sgr_params(sent)
        self.assertFalse(used & {5, 7}, f"{name}: SGR {sorted(used & {5, 7})} not modelled")

        diffs = []
        shown = 0
        for r in range(rows):
            line = caller.buffer[r]
            for c in range(COLUMNS):
                want = line[c]
                byte, attr = cells[r][c]
                got_char = cp437_glyph(byte)
                if got_char != " ":
                    shown += 1
                self.assertFalse(want.reverse)
                want_attr = caller_attr(want)
                if got_char != want.data or attr != want_attr:
                    diffs.append(f"row {r + 1} col {c + 1}: local {got_char!r} {attr:02X}, "
                                 f"caller {want.data!r} {want_attr:02X}")
        if diffs:
            self.fail(f"{name} on {rows} rows: {len(diffs)} cells differ:\n" + "\n".join(diffs[:40]))
        # Both sides blank would agree too: the picture must be there.
        self.assertGreater(shown, COLUMNS * 10, f"{name}: the screen is almost empty")
        # Where the next character would go.
        self.assertEqual((cur_row, cur_col), (caller.cursor.y, caller.cursor.x))
        return body

    def test_whole_picture_on_a_tall_screen(self):
        # Tall enough for every line of the file after the clear: nothing scrolls.
        for name in ART_FILES:
            with self.subTest(name=name):
                lines = art_body(name).count(b"\r\n") + 1
                self.assertGreater(lines, 25)
                self.assert_same_picture(name, lines + 2)

    def test_scrolled_picture_on_25_rows(self):
        # The files are taller than 25 rows: both sides scroll, and the last 25 rows agree.
        for name in ART_FILES:
            with self.subTest(name=name):
                self.assert_same_picture(name, 25)


if __name__ == "__main__":
    unittest.main()
