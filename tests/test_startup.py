"""Start-up as the sysop sees it: every failure of start-up on a headless console (the lines on
standard error with the one that says what to fix, the check's exit code, the drop file
untouched), the fatal-error picture left in the sysop's terminal, two doors on one node, and a
door waiting at its menu with the status line and the sysop's keys."""
import fcntl
import os
import struct
import subprocess
import time
import unittest

from bbs import FLAG_S, FOSSIL, PROGRAMS, TIME_LEFT, UART, Bbs, Tmux, program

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

    def check(self, name, args, env, lines, code, fix):
        """The screen's lines, then one line that holds every piece of `fix`; exit `code`."""
        r = run(name, args, env)
        self.assertEqual(r.returncode, code, r.stderr)
        err = r.stderr.decode("utf-8").splitlines()
        self.assertIn("serial back end", err[0])
        self.assertEqual(err[1], "-" * len(err[0]))
        self.assertEqual(err[2:-1], lines)
        for piece in fix:
            self.assertIn(piece, err[-1])
        self.assertEqual(self.bbs.drop_bytes(), self.before)

    def test_failure_table(self):
        bbs = self.bbs
        upper = bbs.dir.upper()
        config2 = os.path.join(os.path.realpath(bbs.dir), "CONFIG.2")
        cases = [
            ([], bbs.env(), ["Usage  : DOORNAME <Node Number>"], 64,
             ["no node number", "the node number as its argument"]),
            (["0"], bbs.env(), ["\xfe Invalid Node Number!"], 65,
             ['"0" is not a node number', "from 1 to 255"]),
            (["256"], bbs.env(), ["\xfe Invalid Node Number!"], 65, ['"256"']),
            (["abc"], bbs.env(), ["\xfe Invalid Node Number!"], 65, ['"abc"']),
            (["-1"], bbs.env(), ["\xfe Invalid Node Number!"], 65, ['"-1"']),
            (["1"], bbs.env(SYSTEM=""),
             ["\xfe You Must have enviroment SYSTEM set to point to your bbs path!",
              "\xfe Example: SET SYSTEM=C:\\BBS\\"], 78,
             ["SYSTEM is not set", "the BBS directory", "CONFIG.1"]),
            (["2"], bbs.env(), [f"\xfe File Not Found: {upper}\\\\CONFIG.2"], 66,
             ["configuration record", f'host path "{config2}"', "No such file or directory"]),
        ]
        for name in PROGRAMS:
            for args, env, lines, code, fix in cases:
                with self.subTest(program=name, args=args):
                    self.check(name, args, env, [l.encode("latin-1").decode("cp437")
                                                 for l in lines], code, fix)

    def test_a_setting_that_cannot_be_honoured_is_one_line(self):
        cases = [
            ({"JOINDOOR_CONSOLE": "bogus"},
             'JOINDOOR_CONSOLE: "bogus" is not one of tty, none, auto'),
            ({"JOINDOOR_LOG": "/var/log/"},
             'JOINDOOR_LOG: "/var/log/" is not syslog, off or a file name'),
            ({"JOINDOOR_STALL_SECS": "86401"},
             'JOINDOOR_STALL_SECS: "86401" is not a whole number of seconds from 1 to 86400'),
            ({"JOINDOOR_TRACE": "t:clocks"},
             'JOINDOOR_TRACE: "t:clocks" "clocks" is not one of line, keys, fossil, uart, pic, '
             "irq, files, link, clock"),
            ({"JOINDOOR_COM1": "serial:/dev/ttyS0"},
             'JOINDOOR_COM1: "serial:/dev/ttyS0": not a line; expected stdio'),
        ]
        for name in PROGRAMS:
            for settings, line in cases:
                with self.subTest(program=name, settings=settings):
                    r = run(name, ["1"], self.bbs.env(**settings))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    err = r.stderr.decode("utf-8").splitlines()
                    self.assertEqual(len(err), 1, err)
                    self.assertTrue(err[0].startswith(line), err)
                    self.assertEqual(self.bbs.drop_bytes(), self.before)

    def test_missing_drop_file_names_the_node_directory(self):
        os.remove(self.bbs.drop_path)
        r = run(FOSSIL, ["01"], self.bbs.env())
        self.assertEqual(r.returncode, 67)
        shown, fix = r.stderr.decode("utf-8").splitlines()[-2:]
        self.assertEqual(shown, f"{MARK} File Not Found: {self.bbs.dir.upper()}\\KVDOOR.1")
        self.assertIn("drop file", fix)
        self.assertIn(f'host path "{os.path.realpath(self.bbs.drop_path)}"', fix)
        self.assertFalse(os.path.exists(self.bbs.drop_path))

    def test_required_fossil_driver_missing(self):
        bbs = Bbs(config={"FossilRequired": 1}, door={"LocalMode": 0})
        try:
            env = bbs.env()
            env.pop("JOINDOOR_COM1", None)
            r = run(FOSSIL, ["1"], env)
            self.assertEqual(r.returncode, 69)
            shown, fix = r.stderr.decode("utf-8").splitlines()[-2:]
            self.assertEqual(shown, f"{MARK} ERROR: There is no Fossil Driver Resident in Memory.")
            self.assertIn("COM1", fix)
            self.assertIn("JOINDOOR_COM1", fix)
        finally:
            bbs.cleanup()

    def test_uart_port_not_wired_says_so(self):
        bbs = Bbs(door={"LocalMode": 0})
        try:
            env = bbs.env()
            env.pop("JOINDOOR_COM1", None)
            r = run(UART, ["1"], env)
            self.assertEqual(r.returncode, 69, r.stderr)
            shown, fix = r.stderr.decode("utf-8").splitlines()[-2:]
            self.assertEqual(shown, f"{MARK} Failed to open port: 8906")
            self.assertIn("no UART answers at base 3F8h, IRQ 4", fix)
            self.assertIn("JOINDOOR_COM1 is not set", fix)
        finally:
            bbs.cleanup()

    def test_missing_board_directory_is_named_as_a_directory(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                r = run(name, ["1"], self.bbs.env(SYSTEM=self.bbs.dir + "/gone"))
                self.assertEqual(r.returncode, 66, r.stderr)
                shown, fix = r.stderr.decode("utf-8").splitlines()[-2:]
                self.assertEqual(shown, f"{MARK} Directory Not Found: {self.bbs.dir.upper()}/GONE\\")
                self.assertIn("SYSTEM names no directory", fix)
                self.assertIn(f'host path "{os.path.realpath(self.bbs.dir)}/gone"', fix)
                self.assertNotIn("CONFIG", shown)


class TwoDoorsOnOneNode(unittest.TestCase):
    def test_the_second_refuses_with_one_line_whether_or_not_the_screen_is_published(self):
        bbs = Bbs()
        self.addCleanup(bbs.cleanup)
        bbs.add_conferences([(1, "Main_Board")], [(1, "msgs")])
        views = os.path.join(bbs.dir, "views")
        # Where the sysop names the place, the second finds the first there and ends as with any
        # setting it cannot honour.
        for view, code, says in (({}, 75, "node 1 is in use"),
                                 ({"JOINDOOR_VIEW_DIR": "off"}, 75, "node 1 is in use"),
                                 ({"JOINDOOR_VIEW_DIR": views}, 1, "a running door publishes")):
            for name in PROGRAMS:
                with self.subTest(program=name, view=view):
                    first = subprocess.Popen([program(name), "1"], env=bbs.env(**view),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, cwd=bbs.dir)
                    try:
                        wait_locked(bbs.config_path, first)
                        before = bbs.drop_bytes()
                        r = run(name, ["1"], bbs.env(**view))
                        err = r.stderr.decode("utf-8").splitlines()
                        self.assertEqual(r.returncode, code, err)
                        self.assertEqual(len(err), 1, err)
                        self.assertIn(says, err[0])
                        self.assertIn("CONFIG.1" if code == 75 else "node1.sock", err[0])
                        self.assertEqual(bbs.drop_bytes(), before)
                        self.assertIsNone(first.poll(), "the first door goes on")
                    finally:
                        first.kill()
                        first.wait()
                    # Once the first is gone the node is free again.
                    self.assertTrue(lock_free(bbs.config_path))


def lock_free(path):
    with open(path, "rb") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


def wait_locked(path, proc, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            raise AssertionError(f"the first door ended ({proc.returncode})")
        if not lock_free(path):
            return
        time.sleep(0.05)
    raise AssertionError("the first door did not lock its node")


class SysopTerminal(unittest.TestCase):
    def test_fatal_error_picture_stays(self):
        bbs = Bbs()
        tmux = Tmux(f"{program(FOSSIL)} 7", bbs.env(JOINDOOR_CONSOLE="tty"))
        try:
            screen = tmux.wait_for("EXIT=66")
            rows = screen.splitlines()
            banner = next(i for i, r in enumerate(rows) if "serial back end" in r)
            self.assertIn("joindoor_fossil", rows[banner])
            self.assertEqual(rows[banner + 1].rstrip(), "-" * len(rows[banner].rstrip()))
            self.assertIn(f"{MARK} File Not Found: {bbs.dir.upper()}\\\\CONFIG.7",
                          rows[banner + 2])
            # Below the picture, once the terminal is handed back: what to fix.
            self.assertIn("configuration record is not there", rows[banner + 3])
            self.assertIn("CONFIG.7", "".join(rows[banner + 3:]))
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
