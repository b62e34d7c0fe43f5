"""Start-up as the sysop sees it: every failure of start-up on a headless console (the lines on
standard error, exit code 0, the drop file untouched), the fatal-error picture left in the sysop's
terminal, and a door waiting at its menu with the status line and the sysop's keys."""
import os
import struct
import subprocess
import unittest

from bbs import FLAG_S, FOSSIL, PROGRAMS, TIME_LEFT, Bbs, Tmux, program

MARK = "\u25a0"  # code page 437 byte 254 as the terminal shows it


def run(name, args, env):
    return subprocess.run([program(name), *args], env=env, capture_output=True, timeout=30,
                          stdin=subprocess.DEVNULL)


class StartupFailures(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs()
        self.before = self.bbs.drop_bytes()

    def tearDown(self):
        self.bbs.cleanup()

    def check(self, name, args, env, lines):
        r = run(name, args, env)
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode("utf-8").splitlines()
        self.assertIn("serial back end", err[0])
        self.assertEqual(err[1], "-" * len(err[0]))
        self.assertEqual(err[2:], lines)
        self.assertEqual(self.bbs.drop_bytes(), self.before)

    def test_failure_table(self):
        bbs = self.bbs
        upper = bbs.dir.upper()
        cases = [
            ([], bbs.env(), ["Usage  : DOORNAME <Node Number>"]),
            (["0"], bbs.env(), ["\xfe Invalid Node Number!"]),
            (["256"], bbs.env(), ["\xfe Invalid Node Number!"]),
            (["abc"], bbs.env(), ["\xfe Invalid Node Number!"]),
            (["-1"], bbs.env(), ["\xfe Invalid Node Number!"]),
            (["1"], bbs.env(SYSTEM=""),
             ["\xfe You Must have enviroment SYSTEM set to point to your bbs path!",
              "\xfe Example: SET SYSTEM=C:\\BBS\\"]),
            (["2"], bbs.env(), [f"\xfe File Not Found: {upper}\\\\CONFIG.2"]),
        ]
        for name in PROGRAMS:
            for args, env, lines in cases:
                with self.subTest(program=name, args=args):
                    self.check(name, args, env, [l.encode("latin-1").decode("cp437")
                                                 for l in lines])

    def test_missing_drop_file_names_the_node_directory(self):
        os.remove(self.bbs.drop_path)
        r = run(FOSSIL, ["01"], self.bbs.env())
        self.assertEqual(r.returncode, 0)
        last = r.stderr.decode("utf-8").splitlines()[-1]
        self.assertEqual(last, f"{MARK} File Not Found: {self.bbs.dir.upper()}\\KVDOOR.1")
        self.assertFalse(os.path.exists(self.bbs.drop_path))

    def test_required_fossil_driver_missing(self):
        bbs = Bbs(config={"FossilRequired": 1}, door={"LocalMode": 0})
        try:
            env = bbs.env()
            env.pop("JOINDOOR_COM1", None)
            r = run(FOSSIL, ["1"], env)
            self.assertEqual(r.returncode, 0)
            self.assertIn(f"{MARK} ERROR: There is no Fossil Driver Resident in Memory.",
                          r.stderr.decode("utf-8"))
        finally:
            bbs.cleanup()


class SysopTerminal(unittest.TestCase):
    def test_fatal_error_picture_stays(self):
        bbs = Bbs()
        tmux = Tmux(f"{program(FOSSIL)} 7", bbs.env(JOINDOOR_CONSOLE="tty"))
        try:
            screen = tmux.wait_for("EXIT=0")
            rows = screen.splitlines()
            banner = next(i for i, r in enumerate(rows) if "serial back end" in r)
            self.assertIn("joindoor_fossil", rows[banner])
            self.assertEqual(rows[banner + 1].rstrip(), "-" * len(rows[banner].rstrip()))
            self.assertIn(f"{MARK} File Not Found: {bbs.dir.upper()}\\\\CONFIG.7",
                          rows[banner + 2])
        finally:
            tmux.close()
            bbs.cleanup()

    def test_waiting_door_shows_status_line_and_obeys_sysop_keys(self):
        bbs = Bbs(door={"TimeLeft": 1800, "FlagS": 0})
        bbs.add_conferences([(1, "Main_Board"), (2, "Chat")], [(1, "msgs"), (2, "msgs")])
        tmux = Tmux(f"{program(FOSSIL)} 1", bbs.env(JOINDOOR_CONSOLE="tty"), cwd=bbs.dir)
        try:
            # The status line's first row is drawn to its last field.
            screen = tmux.wait_until(
                lambda s: "SecLvl:[20 ]" in s and s.splitlines()[0].rstrip().endswith("kb"),
                "the status line is not drawn")
            top = screen.splitlines()[0]
            self.assertTrue(top.startswith("JOHN DOE"), top)
            self.assertIn("Left: 30", top)
            self.assertIn("Flags:[Asc", top)  # ANSI on, FlagS and FlagC off
            tmux.keys("M-s")  # Alt-S: FlagS on
            tmux.wait_for("Flags:[ASc")
            tmux.keys("PPage")  # PgUp: five more minutes
            tmux.wait_for("Left: 35")
            tmux.keys("M-x")  # Alt-X: the kit ends the call and writes the drop file
            tmux.wait_for("EXIT=0")
            drop = bbs.drop_bytes()
            time_left = struct.unpack_from("<i", drop, TIME_LEFT)[0]
            self.assertGreater(time_left, 1800 + 300 - 60)
            self.assertLessEqual(time_left, 1800 + 300)
            self.assertEqual(drop[FLAG_S], 1)  # as the sysop left it
        finally:
            tmux.close()
            bbs.cleanup()


if __name__ == "__main__":
    unittest.main()
