"""Real ANSI art on both screens: the door shows an art file to a remote ANSI caller, and the
sysop's local screen must show the picture the caller's terminal shows, cell for cell: the same
character and the same colours.

The probe tests/probes/ansishow runs the door's DisplayFile on a test machine and writes down the
bytes the caller received and the local screen's cells. The caller's terminal is the PC ANSI
terminal of pcansi.py (pyte, a real terminal emulator, with the behaviours of a PC's), the one
every remote-caller test uses, fed with those bytes.

- The art files are taller than the screen: on 25 rows both sides scroll and the final screens
  are compared; on a screen tall enough for the whole file nothing scrolls and the whole
  picture is compared.
- Screens made of the other sequences of the PC set (cursor moves, erases, save and restore,
  wrap, scroll), a table of them and random ones, are compared the same way.
- The sysop's own terminal: the probe's local screen drawn by the terminal front-end in tmux
  and read back from tmux; and the door program itself, with the art in its conference
  selector's header, a caller on a TCP line and the sysop's terminal in tmux.

tests/data/ansi/README.md says where the art comes from and under which licence.
"""
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs  # noqa: E402
import pcansi  # noqa: E402
import remote  # noqa: E402
from bbs import Tmux  # noqa: E402
from pcansi import BLINKING, COLUMNS, BlinkKeeping, cp437_glyph, pyte  # noqa: E402

BUILD = bbs.BUILD
SOURCE = bbs.SOURCE
PROBE = os.path.join(BUILD, "probes", "ansishow")
ART_DIR = os.path.join(SOURCE, "tests", "data", "ansi")
ART_FILES = ["MB4K.ANS", "ANSTMOEB.ANS"]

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


def caller_screen(sent, rows):
    """The caller's PC ANSI terminal (pcansi.py) after it was fed `sent`."""
    return pcansi.shown(sent, rows).screen


def caller_attr(char):
    """A cell of the caller's screen as a PC attribute: foreground 0-15, background 0-7, blink."""
    bg_name = char.bg.removeprefix(BLINKING)
    fg = DEFAULT_FG if char.fg == "default" else ANSI_TO_PC[char.fg]
    bg = DEFAULT_BG if bg_name == "default" else ANSI_TO_PC[bg_name]
    if char.bold:
        fg |= INTENSITY
    return (BLINK if char.bg.startswith(BLINKING) else 0) | bg << 4 | fg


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


def as_sent(text):
    """What a display of `text` sends the caller: the text up to a Ctrl-Z, read line by line
    (a line ends at CR, an LF right after it belongs to the line end, and the text's final line
    end adds no empty line), each line followed by CR LF, and each backspace sent as BS, space,
    BS."""
    end = text.find(CTRL_Z)
    if end >= 0:
        text = text[:end]
    lines = re.split(rb"\r\n?", text)
    if len(lines) > 1 and lines[-1] == b"":
        lines.pop()
    return b"".join(line + b"\r\n" for line in lines).replace(b"\x08", b"\x08 \x08")


def art_body(name):
    """The file's text as the caller must get it: up to the Ctrl-Z (the SAUCE record after it is
    never shown)."""
    with open(os.path.join(ART_DIR, name), "rb") as f:
        data = f.read()
    end = data.find(CTRL_Z)
    return data if end < 0 else data[:end]


def run_probe(test, path, rows, options=()):
    """Runs the probe on a display file; the caller's bytes and the local screen."""
    with tempfile.TemporaryDirectory() as tmp:
        sent_path = os.path.join(tmp, "sent.bin")
        screen_path = os.path.join(tmp, "screen.txt")
        result = subprocess.run([PROBE, *options, path, sent_path, screen_path, str(rows)],
                                capture_output=True, timeout=60)
        test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(sent_path, "rb") as f:
            sent = f.read()
        local = read_local_screen(screen_path)
    test.assertEqual(local[0], rows)
    return sent, local


def picture_differences(sent, local, rows, first_row=0):
    """Cells (and the cursor) where the local screen and the caller's terminal disagree, from
    row `first_row` (0-based) down, as text; and the number of those local cells that show
    something other than a blank."""
    _, cur_row, cur_col, cells = local
    caller = caller_screen(sent, rows)
    diffs = []
    shown = 0
    for r in range(first_row, rows):
        line = caller.buffer[r]
        for c in range(COLUMNS):
            want = line[c]
            byte, attr = cells[r][c]
            got_char = cp437_glyph(byte)
            if got_char != " ":
                shown += 1
            want_attr = caller_attr(want)
            if got_char != want.data or attr != want_attr or want.reverse:
                diffs.append(f"row {r + 1} col {c + 1}: local {got_char!r} {attr:02X}, "
                             f"caller {want.data!r} {want_attr:02X}"
                             + (" reversed" if want.reverse else ""))
    # Where the next character goes.
    if (cur_row, cur_col) != (caller.cursor.y, caller.cursor.x):
        diffs.append(f"cursor: local row {cur_row + 1} col {cur_col + 1}, "
                     f"caller row {caller.cursor.y + 1} col {caller.cursor.x + 1}")
    return diffs, shown


class PictureTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(PROBE), f"probe not built: {PROBE} (JOINDOOR_BUILD)")

    def assert_same_picture(self, what, sent, local, rows, min_shown, first_row=0):
        # pyte does not keep a PC's reverse (SGR 7 swaps the colours once on a PC and is a mode
        # on a VT100): the comparison stands only for streams without it.
        self.assertNotIn(7, sgr_params(sent), f"{what}: SGR 7 is not modelled")
        diffs, shown = picture_differences(sent, local, rows, first_row)
        if diffs:
            self.fail(f"{what} on {rows} rows: {len(diffs)} differences:\n"
                      + "\n".join(diffs[:40]))
        # Both sides blank would agree too: the picture must be there.
        self.assertGreaterEqual(shown, min_shown, f"{what}: the screen is almost empty")
        return shown


class AnsiArtTest(PictureTest):
    def show_art(self, name, rows):
        sent, local = run_probe(self, os.path.join(ART_DIR, name), rows)
        # The caller gets the file byte for byte up to the Ctrl-Z, its last line ended with
        # CR LF; nothing of the SAUCE record reaches the line.
        with open(os.path.join(ART_DIR, name), "rb") as f:
            self.assertEqual(sent, CLEAR + as_sent(f.read()))
        self.assertNotIn(b"SAUCE", sent)
        self.assertNotIn(CTRL_Z, sent)
        self.assert_same_picture(name, sent, local, rows, min_shown=COLUMNS * 10)

    def test_files_are_what_the_tests_need(self):
        # The pictures are taller than 25 rows, hold lines longer than one 255-character text
        # (the display reads such a line in pieces and shows it whole), and carry a SAUCE
        # record behind a Ctrl-Z.
        for name in ART_FILES:
            with self.subTest(name=name):
                with open(os.path.join(ART_DIR, name), "rb") as f:
                    data = f.read()
                body = art_body(name)
                self.assertGreater(body.count(b"\r\n") + 1, 25)
                self.assertIn(b"SAUCE00", data[len(body):])
        self.assertTrue(any(len(line) > 255 for name in ART_FILES
                            for line in art_body(name).split(b"\r\n")))

    def test_whole_picture_on_a_tall_screen(self):
        # Tall enough for every line of the file after the clear: nothing scrolls.
        for name in ART_FILES:
            with self.subTest(name=name):
                lines = art_body(name).count(b"\r\n") + 1
                self.show_art(name, lines + 2)

    def test_scrolled_picture_on_25_rows(self):
        # Both sides scroll, and the last 25 rows agree.
        for name in ART_FILES:
            with self.subTest(name=name):
                self.show_art(name, 25)


    def test_scrolled_picture_under_the_status_line(self):
        # With the status line on top the sysop's window is two rows shorter than the caller's
        # screen. Art that only writes and scrolls ends at the bottom on both sides, so the
        # window shows the caller's bottom 23 rows, row for row, with the cursor in the same
        # place; rows 1 and 2 are the sysop's status line.
        for name in ART_FILES:
            with self.subTest(name=name):
                sent, local = run_probe(self, os.path.join(ART_DIR, name), 25, ["--status-line"])
                with open(os.path.join(ART_DIR, name), "rb") as f:
                    self.assertEqual(sent, CLEAR + as_sent(f.read()))
                self.assertFalse(re.search(rb"\x1b\[[0-9;]*[HfABsu]", sent))
                self.assert_same_picture(name, sent, local, 25, min_shown=COLUMNS * 10,
                                         first_row=2)
                _, _, _, cells = local
                for r in (0, 1):
                    self.assertTrue(any(b != 0x20 for b, _ in cells[r]), f"status row {r + 1}")

    def test_art_longer_than_the_read_buffer(self):
        # The display reads through a 10000-byte buffer: the art files one after the other, three
        # times over, make lines and sequences that straddle its refills. Both sides scroll
        # through all of it and end on the same 25 rows.
        body = b"".join(art_body(name) + b"\r\n" for name in ART_FILES * 3)
        self.assertGreater(len(body), 3 * 10000)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "LONG.ANS")
            with open(path, "wb") as f:
                f.write(body)
            sent, local = run_probe(self, path, 25)
        self.assertEqual(sent, CLEAR + as_sent(body))
        self.assert_same_picture("the art three times over", sent, local, 25,
                                 min_shown=COLUMNS * 10)


# The sysop's terminal: tmux, with 16 colours, taller than the local screen so that the shell's
# line after the probe leaves the picture where it is.
SYSOP_TERM = "tmux-256color"
SYSOP_ROWS = 30


BRIGHT = "bright "


class TerminalScreen(BlinkKeeping):
    """pyte reading a capture of the sysop's terminal. tmux writes the bright foregrounds as SGR
    90-97, which pyte takes for the colour plus a bold that outlasts the colour (a following 32
    would stay bright); here they are colours of their own, as on the terminal."""

    def select_graphic_rendition(self, *attrs, **kwargs):
        attrs = list(attrs) or [0]
        while attrs:
            attr = attrs.pop(0)
            if attr in pyte.graphics.FG_AIXTERM:
                self.cursor.attrs = self.cursor.attrs._replace(
                    fg=BRIGHT + pyte.graphics.FG_AIXTERM[attr])
            elif attr in (38, 48):  # an indexed or direct colour takes what follows
                super().select_graphic_rendition(attr, *attrs)
                return
            else:
                super().select_graphic_rendition(attr)


def terminal_attr(char):
    """A cell of the sysop's terminal as a PC attribute: bright and bold foregrounds both stand
    for the intensity bit."""
    bright = char.fg.startswith(BRIGHT)
    return caller_attr(char._replace(fg=char.fg.removeprefix(BRIGHT), bold=bright or char.bold))


def terminal_cells(capture, rows):
    """The pane's rows as pyte cells, from tmux's capture with colours (each row 80 cells)."""
    screen = TerminalScreen(COLUMNS, rows)
    stream = pyte.Stream(screen)
    for r, line in enumerate(capture.split("\n")[:rows]):
        # Each row is put in place: a full row leaves no pending wrap behind.
        stream.feed(f"\x1b[{r + 1};1H" + line)
    return screen


class SysopTerminalTest(PictureTest):
    """What the sysop sees: the local screen drawn by the terminal front-end in tmux, read back
    from tmux cell by cell, against the local screen's cells and the caller's terminal."""

    def setUp(self):
        super().setUp()
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")

    def check_on_sysops_terminal(self, what, path, min_shown):
        with tempfile.TemporaryDirectory() as tmp:
            sent_path = os.path.join(tmp, "sent.bin")
            screen_path = os.path.join(tmp, "screen.txt")
            command = " ".join(shlex.quote(a) for a in
                               [PROBE, "--tty", path, sent_path, screen_path, "25"])
            tmux = Tmux(f"TERM={SYSOP_TERM} {command}", {"JOINDOOR_CONSOLE": "tty"},
                        rows=SYSOP_ROWS, cwd=tmp)
            try:
                tmux.wait_for("EXIT=")
                self.assertIn("EXIT=0", tmux.screen())
                capture = subprocess.run(
                    tmux.cmd + ["capture-pane", "-p", "-e", "-N", "-t", "t"],
                    capture_output=True, text=True, check=True, timeout=30).stdout
            finally:
                tmux.close()
            with open(sent_path, "rb") as f:
                sent = f.read()
            local = read_local_screen(screen_path)
        sysop = terminal_cells(capture, 25)
        _, cur_row, cur_col, cells = local
        # The terminal keeps its cursor where the local screen's was, as a PC's screen does
        # when a program ends: the shell's next line starts there, on the picture.
        shell = "EXIT=0"
        plain = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in capture.split("\n")]
        self.assertEqual(plain[cur_row][cur_col:cur_col + len(shell)], shell)
        covered = {(cur_row, cur_col + i) for i in range(len(shell))}
        diffs = []
        for r in range(25):
            for c in range(COLUMNS):
                if (r, c) in covered:
                    continue
                byte, attr = cells[r][c]
                seen = sysop.buffer[r][c]
                # Byte FFh is a blank on a PC; the front-end draws it as a space, the code
                # page's table calls it a no-break space: the same picture.
                glyph = " " if byte == 0xFF else cp437_glyph(byte)
                if glyph != seen.data or attr != terminal_attr(seen):
                    diffs.append(f"row {r + 1} col {c + 1}: local {cp437_glyph(byte)!r} "
                                 f"{attr:02X}, sysop's terminal {seen.data!r} "
                                 f"{terminal_attr(seen):02X}")
        if diffs:
            self.fail(f"{what}: {len(diffs)} cells differ on the sysop's terminal:\n"
                      + "\n".join(diffs[:40]))
        # And the same run's caller: the sysop sees what the caller sees.
        self.assert_same_picture(what, sent, local, 25, min_shown=min_shown)

    def test_art_on_the_sysops_terminal(self):
        for name in ART_FILES:
            with self.subTest(name=name):
                self.check_on_sysops_terminal(name, os.path.join(ART_DIR, name), COLUMNS * 10)

    def test_colours_blink_and_glyphs_on_the_sysops_terminal(self):
        wanted = ("colour chart", "blink", "every glyph", "control characters")
        chosen = [(what, data) for what, data in SCREENS if what.startswith(wanted)]
        self.assertEqual(len(chosen), len(wanted))
        with tempfile.TemporaryDirectory() as tmp:
            for n, (what, data) in enumerate(chosen):
                with self.subTest(what=what):
                    path = os.path.join(tmp, f"SCREEN{n}.ANS")
                    with open(path, "wb") as f:
                        f.write(data)
                    self.check_on_sysops_terminal(what, path, 3)


class _Running:
    """Stands for the door's process where the connection helper asks whether it still runs:
    the door runs in tmux, which the test watches instead."""

    def poll(self):
        return None


def capture_with_colours(tmux):
    return subprocess.run(tmux.cmd + ["capture-pane", "-p", "-e", "-N", "-t", "t"],
                          capture_output=True, text=True, check=True, timeout=30).stdout


def picture_disagreement(caller, capture):
    """Cells in which the sysop's terminal (tmux's capture) and the caller's screen differ, as
    text, and the number of cells the sysop's terminal shows something in."""
    sysop = terminal_cells(capture, 25)
    diffs = []
    shown = 0
    for r in range(25):
        for c in range(COLUMNS):
            want, seen = caller.buffer[r][c], sysop.buffer[r][c]
            shown += seen.data != " "
            if want.data != seen.data or caller_attr(want) != terminal_attr(seen):
                diffs.append(f"row {r + 1} col {c + 1}: caller {want.data!r} "
                             f"{caller_attr(want):02X}, sysop {seen.data!r} "
                             f"{terminal_attr(seen):02X}")
    return diffs, shown


def selection_drawn(raw, name):
    """Whether the last thing the door sent is the menu's selection: back to the place saved
    after the label (ESC [u), then, in whatever colours, a blank, `name` and a line end."""
    at = bytes(raw).rfind(b"\x1b[u")
    shown = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", bytes(raw)[at:]) if at >= 0 else b""
    return shown == b" " + name.encode("cp437") + b"\r\n"


class DoorArtTest(unittest.TestCase):
    """The door itself: a caller on a connect: line, the sysop's terminal in tmux, and an art
    file in the conference selector's header (@TYPE:, shown by DisplayFile). When the menu waits,
    the caller's screen and the sysop's terminal hold the same picture."""

    program = bbs.FOSSIL  # the door program under test

    def test_art_in_the_selector_header(self):
        door = bbs.program(self.program)
        self.assertTrue(os.path.exists(door), f"not built: {door}")
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        for name in ART_FILES:
            with self.subTest(name=name):
                site = bbs.RemoteBbs({"StatusLineOn": 0, "PageLength": 99})
                self.addCleanup(site.cleanup)
                stem = os.path.splitext(name)[0]
                shutil.copy(os.path.join(ART_DIR, name), os.path.join(site.dir, stem + ".ANS"))
                dos_path = os.path.join(site.dir, stem).replace("/", "\\")
                with open(os.path.join(site.dir, "CONFHDR.PCB"), "wb") as f:
                    f.write(f"@TYPE:{dos_path}@\r\n".encode())
                server = remote.Server()
                self.addCleanup(server.close)
                env = site.env(JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}",
                               JOINDOOR_CONSOLE="tty")
                tmux = Tmux(f"TERM={SYSOP_TERM} {shlex.quote(door)} 1", env, rows=25,
                            cwd=site.dir)
                self.addCleanup(tmux.close)
                conn = server.accept(_Running())
                self.addCleanup(conn.close)
                # The menu waits for keys once it has drawn the name after its selection label.
                # (Under a header taller than the screen the menu has scrolled, and the label is
                # no longer where the name goes, so the bytes are looked at, not the screen.)
                conn.wait_until(lambda caller: selection_drawn(caller.raw, "General"),
                                "the menu did not draw its selection")
                self.assertIn(bbs.dotted("Files"), conn.caller.text())
                # The header showed the art: the caller got the whole file, as a display sends
                # it, before the menu.
                with open(os.path.join(ART_DIR, name), "rb") as f:
                    self.assertIn(as_sent(f.read()), bytes(conn.caller.raw))

                # The sysop's terminal follows as the front-end draws: it is read until it holds
                # the caller's picture.
                caller = caller_screen(bytes(conn.caller.raw), 25)
                last = {}

                def agrees():
                    last["capture"] = capture_with_colours(tmux)
                    last["diffs"], last["shown"] = picture_disagreement(caller,
                                                                        last["capture"])
                    return not last["diffs"]

                bbs.wait_until(agrees, f"{name}: the sysop's terminal differs from the caller's "
                               "screen", lambda: f"{len(last['diffs'])} cells differ:\n"
                               + "\n".join(last["diffs"][:40]) + "\n" + tmux.screen())
                self.assertGreater(last["shown"], COLUMNS * 10)


def esc(text):
    """A display file's bytes from text in which "^[" stands for ESC "[" (a CSI)."""
    return text.replace("^[", "\x1b[").encode("cp437")


# Screens made of the sequences a PC ANSI terminal understands (the door's local interpreter
# handles the same set): each a display file, shown on 25 rows.
SCREENS = [
    ("colour chart: every foreground on every background",
     b"\r\n".join(
         b"".join(esc(f"^[0;{'1;' if fg >= 8 else ''}{30 + fg % 8};{40 + bg}m{fg:2d}/{bg}")
                  for fg in range(16)) + esc("^[0m")
         for bg in range(8)) + esc("^[1m bold stays ^[32m across colours ^[40m and backgrounds")),
    ("cursor moves, clamped at the screen's edges",
     esc("^[2J^[5;10HA^[3AB^[2BC^[4CD^[6DE^[HF^[;40HG^[12H^[1;31mH^[0m^[50AI^[99DJ"
         "^[99CK^[99BL^[20;1f^[33mM^[0;44m^[15;70HN^[0m")),
    ("erase to the end of the line in the current colour",
     esc("^[2J^[1;37;42m" + "x" * 79 + "^[0m\r\n" + "y" * 60 + "^[1;20H^[44m^[K"
         "^[2;30H^[0m^[K^[3;1H^[45;33m^[K^[0mz")),
    ("save and restore the cursor position",
     esc("^[2J^[10;20H^[s^[1;1Hfirst^[ulater^[s^[24;70Hbottom^[u!^[8;8H^[s\r\n^[33mnext^[u?")),
    ("a line of 80 characters moves to the next line at once",
     esc("^[2J^[36m" + "".join(chr(ord("a") + i % 26) for i in range(80)) + "\r\n" + "^[31m"
         + "after an 80-column line\r\n" + "^[1;34m" + "w" * 100 + "^[0m\r\nend")),
    ("scrolling with a coloured background fills the new rows with it",
     esc("^[2J" + "".join(f"^[0;{30 + n % 8};{40 + (n * 3) % 8}mline {n}\r\n"
                          for n in range(1, 40)) + "^[0mlast")),
    ("a write into the bottom right corner scrolls at once",
     esc("^[2J^[1;1Htop^[25;1Hbottom^[25;80H^[43m*^[0mafter")),
    ("clear screens in colour, by ED 2 and by form feed",
     esc("^[41m^[2Jred screen^[0m\r\n^[44m\x0cblue screen^[0m^[12;12Hmiddle^[2;5H^[42m^[2J"
         "green, at the top")),
    ("blink stays through colour changes, erases and scrolls, and only SGR 0 ends it",
     esc("^[2J^[5;33;41mblinking^[32m still^[44m^[K^[0m plain ^[5m^[1mbright^[0;1;5;46m\r\n"
         + "".join(f"^[{30 + n % 8}mrow {n}\r\n" for n in range(30)) + "^[0mend")),
    ("every glyph of the code page from 20h to FFh",
     esc("^[2J^[1;37;44m") + b"\r\n".join(bytes(range(row, row + 32)) for row in range(32, 256, 32))
     + esc("^[0m")),
    ("control characters without a function on a PC are shown as glyphs",
     esc("^[2J^[1;36m" + "".join(chr(b) for b in [3, 4, 5, 6, 0x0B, *range(0x0E, 0x1A), 0x1C,
                                                   0x1D, 0x1E, 0x1F, 0x7F])
         + "^[0m\r\nkey help: (^[1m\x1d^[0m < >)")),
    # A backspace reaches the caller as BS, space, BS, which blanks the cell it moves to, while
    # the local screen only moves left: the pictures agree where the next characters overwrite
    # that cell, as they do here.
    ("backspace, bell and carriage return",
     esc("^[2Jabcdef\x08\x08XY\x07\rZ\r\n\x08\x08still column 1^[1;33m\r\n^[5Cx\x08y")),
]


class AnsiScreenTest(PictureTest):
    def test_screens(self):
        with tempfile.TemporaryDirectory() as tmp:
            for n, (what, data) in enumerate(SCREENS):
                with self.subTest(what=what):
                    path = os.path.join(tmp, f"SCREEN{n}.ANS")
                    with open(path, "wb") as f:
                        f.write(data)
                    sent, local = run_probe(self, path, 25)
                    self.assertEqual(sent, CLEAR + as_sent(data))
                    self.assert_same_picture(what, sent, local, 25, min_shown=3)



def pc_ansi_stream(rnd, tokens):
    """A random display file made of what a PC ANSI terminal and the door's local interpreter
    both understand: text in code page 437 (control characters without a function among it, as
    glyphs; no tab and no backspace, which the two sides treat differently by design), line
    ends, bell, form feed, SGR 0, 1, 5, 30-37 and 40-47, CUP and HVP with any of their parameters
    left out and beyond the screen's edges, CUU, CUD, CUF and CUB with and without a count, EL,
    ED 2, SCP and RCP. A restore comes only after a save: before any save a PC ANSI terminal
    goes to the top left corner (its saved place starts there) and the door's local interpreter
    stays where it is, so a save stands in for such a restore."""
    saved = False
    glyphs = [3, 4, 5, 6, 0x0B, *range(0x0E, 0x1A), *range(0x1C, 0x20)]
    printable = list(range(0x20, 0x100)) + glyphs
    sgr = [0, 1, 5] + list(range(30, 38)) + list(range(40, 48))
    out = []
    for _ in range(tokens):
        k = rnd.random()
        if k < 0.35:
            out.append(bytes(rnd.choice(printable) for _ in range(rnd.randint(1, 30))))
        elif k < 0.45:
            out.append(rnd.choice([b"\r\n", b"\r", b"\n", b"\x07", b"\x0c"]))
        elif k < 0.65:
            params = [str(rnd.choice(sgr)) for _ in range(rnd.randint(1, 3))]
            out.append(esc("^[" + ";".join(params) + "m"))
        elif k < 0.75:
            form = rnd.choice(["{r};{c}", "{r}", ";{c}", "", "{r};"])
            text = form.format(r=rnd.randint(0, 30), c=rnd.randint(0, 90))
            out.append(esc("^[" + text + rnd.choice("Hf")))
        elif k < 0.88:
            count = str(rnd.randint(0, 99)) if rnd.random() < 0.8 else ""
            out.append(esc("^[" + count + rnd.choice("ABCD")))
        elif k < 0.93:
            out.append(esc(rnd.choice(["^[K", "^[2J"])))
        else:
            sequence = rnd.choice(["^[s", "^[u"])
            if sequence == "^[u" and not saved:
                sequence = "^[s"
            saved = saved or sequence == "^[s"
            out.append(esc(sequence))
    return b"".join(out)


class RandomScreenTest(PictureTest):
    def test_random_screens(self):
        # Fixed seeds: the same streams on every run. A stream may end in a clear, so one
        # screen may be blank; most must not be.
        blank = 0
        with tempfile.TemporaryDirectory() as tmp:
            for seed in range(40):
                rnd = random.Random(seed)
                data = pc_ansi_stream(rnd, rnd.randint(20, 400))
                with self.subTest(seed=seed):
                    path = os.path.join(tmp, f"RANDOM{seed}.ANS")
                    with open(path, "wb") as f:
                        f.write(data)
                    sent, local = run_probe(self, path, 25)
                    self.assertEqual(sent, CLEAR + as_sent(data))
                    shown = self.assert_same_picture(f"random screen {seed}", sent, local, 25,
                                                     min_shown=0)
                    blank += shown == 0
        self.assertLess(blank, 10)


class DoorArtTestUart(DoorArtTest):
    """The same, served by the program that drives the UART itself."""
    program = bbs.UART


if __name__ == "__main__":
    unittest.main()
