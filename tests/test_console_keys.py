"""The local console on the sysop's terminal, in tmux: the keys the sysop presses reach the
keyboard buffer as the PC keys they stand for (0 and the scan code for function and cursor
keys), in the sequences tmux, xterm and the Linux console send, and the coloured picture on the
local screen stays in the terminal after the program has ended.

The probe (tests/probes/keyprobe.cpp) prints each key it reads on standard output, one a line,
and ends at Esc."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from bbs import BUILD, Tmux, wait_until

PROBE = os.path.join(BUILD, "probes", "keyprobe")

# Scan codes of the PC keyboard.
F1, F10, SHIFT_F1, SHIFT_F3, SHIFT_F10, CTRL_F1, CTRL_F5, ALT_F1 = 59, 68, 84, 86, 93, 94, 98, 104
HOME, UP, PGUP, LEFT, RIGHT, END, DOWN, PGDN = 71, 72, 73, 75, 77, 79, 80, 81
ALT_A, ALT_C, ALT_F, ALT_H, ALT_Q, ALT_S, ALT_X = 30, 46, 33, 35, 16, 31, 45


def ext(scan):
    return f"0,{scan}"


class Probe:
    """The probe running in a tmux pane of its own, its keys going to a file."""

    def __init__(self, term=None, rows=25):
        self.dir = tempfile.mkdtemp(prefix="joindoor-keys-")
        self.out = os.path.join(self.dir, "keys.txt")
        env = {"JOINDOOR_CONSOLE": "tty"}
        prefix = f"TERM={term} " if term else ""
        self.tmux = Tmux(f"{prefix}{PROBE} > {self.out}", env, rows=rows, cwd=self.dir)
        self.wait_lines(1)  # ROWS=..., printed once the terminal is set up
        self.tmux.wait_for("ready")

    def lines(self):
        try:
            with open(self.out) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_lines(self, n, timeout=20):
        def read():
            lines = self.lines()
            return lines if len(lines) >= n else None
        return wait_until(read, f"{n} lines expected",
                          lambda: f"got {self.lines()}; screen:\n{self.tmux.screen()}", timeout)

    def press(self, *keys, literal=False):
        """Sends keys one at a time, each read before the next goes, so that no two run into
        one sequence; returns the keys read for them."""
        got = []
        for key in keys:
            before = len(self.lines())
            self.tmux.keys(*(["-l", key] if literal else [key]))
            got.extend(self.wait_lines(before + 1)[before:])
        return got

    def end(self):
        self.tmux.keys("Escape")
        self.tmux.wait_for("EXIT=")

    def close(self):
        self.tmux.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class SysopKeys(unittest.TestCase):
    def setUp(self):
        self.probe = None

    def tearDown(self):
        if self.probe:
            self.probe.close()

    def test_tmux_keys_become_pc_keys(self):
        self.probe = p = Probe()
        cases = [
            ("S-F1", ext(SHIFT_F1)), ("M-x", ext(ALT_X)), ("PPage", ext(PGUP)),
            ("NPage", ext(PGDN)), ("Up", ext(UP)), ("Down", ext(DOWN)), ("Left", ext(LEFT)),
            ("Right", ext(RIGHT)), ("Home", ext(HOME)), ("End", ext(END)), ("F1", ext(F1)),
            ("F10", ext(F10)), ("S-F10", ext(SHIFT_F10)), ("C-F1", ext(CTRL_F1)),
            ("C-F5", ext(CTRL_F5)), ("M-a", ext(ALT_A)), ("M-h", ext(ALT_H)),
            ("M-q", ext(ALT_Q)), ("M-s", ext(ALT_S)), ("M-c", ext(ALT_C)), ("M-f", ext(ALT_F)),
            ("q", "113"), ("Z", "90"), ("BSpace", "8"), ("Enter", "13"), ("Tab", "9"),
            ("C-a", "1"),
        ]
        for key, want in cases:
            with self.subTest(key=key):
                self.assertEqual(p.press(key), [want])
        # Typed text outside ASCII arrives as its code page 437 character.
        self.assertEqual(p.press("é", "£", "½", literal=True), ["130", "156", "171"])
        p.end()
        self.assertEqual(p.lines()[-1], "27")
        self.assertTrue(p.lines()[0].startswith("ROWS="))

    def test_xterm_sequences(self):
        self.probe = p = Probe(term="xterm")
        cases = [
            ("\033OP", ext(F1)), ("\033[21~", ext(F10)), ("\033[1;2P", ext(SHIFT_F1)),
            ("\033[1;2R", ext(SHIFT_F3)), ("\033[21;2~", ext(SHIFT_F10)),
            ("\033[15;5~", ext(CTRL_F5)), ("\033[1;3P", ext(ALT_F1)), ("\033OA", ext(UP)),
            ("\033[A", ext(UP)), ("\033[5~", ext(PGUP)), ("\033OH", ext(HOME)),
            ("\033[F", ext(END)), ("\033x", ext(ALT_X)), ("\x7f", "8"), ("\r", "13"),
        ]
        for seq, want in cases:
            with self.subTest(seq=repr(seq)):
                self.assertEqual(p.press(seq, literal=True), [want])
        p.end()

    def test_linux_console_sequences(self):
        self.probe = p = Probe(term="linux")
        cases = [
            ("\033[[A", ext(F1)), ("\033[[E", ext(F1 + 4)), ("\033[21~", ext(F10)),
            ("\033[23~", ext(SHIFT_F1)), ("\033[25~", ext(SHIFT_F3)),
            ("\033[34~", ext(SHIFT_F10)), ("\033[1~", ext(HOME)), ("\033[4~", ext(END)),
            ("\033[6~", ext(PGDN)), ("\033[D", ext(LEFT)), ("\033h", ext(ALT_H)),
        ]
        for seq, want in cases:
            with self.subTest(seq=repr(seq)):
                self.assertEqual(p.press(seq, literal=True), [want])
        p.end()

    def test_unknown_sequence_is_dropped_whole(self):
        self.probe = p = Probe()
        # Ctrl-Alt-Up is no PC key: nothing arrives for it, and the next key is itself.
        p.tmux.keys("-l", "\033[1;7A")
        self.assertEqual(p.press("x"), ["120"])
        p.end()


class LastPicture(unittest.TestCase):
    def test_coloured_picture_stays_after_the_end(self):
        p = Probe(rows=30)
        try:
            self.assertEqual(p.lines()[0], "ROWS=30")  # the terminal's rows at start-up
            p.press("k")
            # A child program gets the terminal and gives it back: the picture returns and
            # keys go on arriving.
            self.assertEqual(p.press("!"), ["33"])
            shown = p.tmux.wait_for("child 0", "KEYPROBE")
            self.assertIn("KEYPROBE", shown)
            self.assertEqual(p.press("m"), ["109"])
            p.end()
            shown = p.tmux.screen()
            self.assertIn("EXIT=0", shown)
            full = subprocess.run(p.tmux.cmd + ["capture-pane", "-p", "-e", "-S", "-100", "-t",
                                                "t"], capture_output=True, text=True,
                                  check=True, timeout=30).stdout
            rows = full.splitlines()
            title = next(i for i, r in enumerate(rows) if "KEYPROBE" in r)
            # Yellow (bright brown) on blue: bold and 33, or 93, or the 256-colour 11.
            self.assertRegex(rows[title], r"\x1b\[(1;)?(93|33|38;5;11)m|\x1b\[1m\x1b\[33m")
            self.assertRegex(rows[title], r"44m")
            self.assertIn("\u2500" * 20, rows[title + 1])  # 0xC4 rule, light red
            self.assertRegex(rows[title + 1], r"(91|1;31|\x1b\[31)m")
            self.assertIn("\u2591\u2592\u2593\u2588", rows[title + 2])  # shades and block
            self.assertIn("\u25a0", rows[title + 2])  # 0xFE
            self.assertIn("\u263a\u2665\u2302", rows[title + 3])  # 0x01, 0x03, 0x7F as glyphs
            plain = [re.sub(r"\x1b\[[0-9;]*m", "", r) for r in rows]
            self.assertIn("key 107", plain)
            done = plain.index("done")
            exit_row = next(i for i, r in enumerate(plain) if "EXIT=0" in r)
            self.assertGreater(exit_row, done)  # the shell goes on below the picture
            # What the child wrote is on the terminal's own screen, before the picture.
            child = next(i for i, r in enumerate(plain) if "CHILD RAN" in r)
            self.assertLess(child, title)
        finally:
            p.close()


class NoTerminal(unittest.TestCase):
    def test_tty_mode_without_a_terminal_is_an_error(self):
        env = dict(os.environ, JOINDOOR_CONSOLE="tty", TERM="xterm")
        r = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=30,
                           stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("JOINDOOR_CONSOLE=tty: cannot open /dev/tty", r.stderr)


if __name__ == "__main__":
    unittest.main()
