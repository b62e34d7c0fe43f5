"""The files a Linux sysop meets, run as the BBS runs the door: a run-time error names the file
on standard error (DOS name, host path, the host's reason) below its exact report line, a
read-only drop file is refused at start-up and left as it was, conference lists saved
with Linux line ends are read line by line, and a sysop terminal smaller than the local screen
is told so once until it is large enough."""
import os
import re
import subprocess
import time
import unittest

import remote
from bbs import FOSSIL, Bbs, RemoteBbs, Tmux, end_processes, joining, program

REPORT = re.compile(r"Runtime error (\d+) at [0-9A-F]{4}:[0-9A-F]{4}\.")
CONF_NUMBER, CONF_PATH = 206, 766


def run(args, env, cwd, timeout=60):
    return subprocess.run([program("joindoor_fossil"), *args], env=env, cwd=cwd,
                          capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


class ListBbs(Bbs):
    """A local call whose door command joins position 2; the list and path files are written
    with the line end given."""

    def __init__(self, line_end=b"\r\n", node=1, door=None):
        fields = {"DoorCommand": "JOIN 2", "LocalMode": 1}
        fields.update(door or {})
        super().__init__(node=node, door=fields)
        self.msgs = "msgs"  # relative to the BBS directory, where the door runs
        self.write("a.nfo", [b"; conferences", b"", b"CONF 1 General", b"CONF 5 Local_Talk"],
                   line_end)
        self.write(f"CONFCFG.{node}", [b"P 1 X " + self.msgs.encode() + b"/one",
                                       b"P 5 X " + self.msgs.encode() + b"/five"], line_end)

    def write(self, name, lines, line_end):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(b"".join(line + line_end for line in lines))


class RunTimeErrors(unittest.TestCase):
    def check_error(self, bbs, args, code, dos_name, host_path, reason):
        r = run(args, bbs.env(), bbs.dir)
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stderr.decode("utf-8").splitlines()
        # The report as it always was, then one line that names the file.
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], REPORT)
        self.assertEqual(REPORT.match(lines[0]).group(1), str(code))
        self.assertEqual(lines[1], f'DOS name "{dos_name}", host path "{host_path}": {reason}')

    def test_a_missing_file_is_named(self):
        cases = [
            ("node number written 07", ["07"], lambda b: b.dir + "\\config.07",
             lambda b: b.dir + "/config.07"),
            ("no conference list", ["1"], lambda b: b.dir + "\\a.nfo",
             lambda b: b.dir + "/a.nfo"),
        ]
        for what, args, dos_name, host_path in cases:
            with self.subTest(what):
                bbs = ListBbs(node=7 if args == ["07"] else 1)
                try:
                    if what == "no conference list":
                        os.remove(os.path.join(bbs.dir, "a.nfo"))
                    before = bbs.drop_bytes()
                    self.check_error(bbs, args, 2, dos_name(bbs), host_path(bbs),
                                     "No such file or directory")
                    self.assertEqual(bbs.drop_bytes(), before)
                finally:
                    bbs.cleanup()

    def test_a_read_only_drop_file_is_refused_at_start_up_and_kept(self):
        bbs = ListBbs()
        try:
            os.chmod(bbs.drop_path, 0o444)
            before = bbs.drop_bytes()
            r = run(["1"], bbs.env(), bbs.dir)
            self.assertEqual(r.returncode, 73, r.stderr)
            lines = r.stderr.decode("utf-8").splitlines()
            self.assertEqual(lines[2], "\u25a0 Cannot Write: " + bbs.dir.upper() + "\\KVDOOR.1")
            self.assertIn(f"may not write {os.path.realpath(bbs.drop_path)}: the file is "
                          "read-only (no one may write it)", lines[-1])
            self.assertIn("chmod u+w", lines[-1])
            self.assertEqual(bbs.drop_bytes(), before)
            self.assertEqual(os.stat(bbs.drop_path).st_mode & 0o7777, 0o444)
            self.assertEqual(sorted(os.listdir(bbs.dir)),
                             ["CONFCFG.1", "CONFIG.1", "KVDOOR.1", "a.nfo"])
        finally:
            bbs.cleanup()

    def test_the_sysops_screen_keeps_its_picture_and_the_line_follows_it(self):
        bbs = ListBbs()
        os.remove(os.path.join(bbs.dir, "a.nfo"))
        tmux = Tmux(f"{program('joindoor_fossil')} 1", bbs.env(JOINDOOR_CONSOLE="tty"),
                    cwd=bbs.dir)
        try:
            rows = tmux.wait_for("EXIT=2").splitlines()
            report = next(i for i, row in enumerate(rows) if REPORT.match(row))
            # The door's picture ends with the report; the note is printed after it, by the
            # program that has left the screen, and then the shell goes on.
            # The 80-column terminal wraps the note.
            self.assertRegex(rows[report].rstrip(), "^" + REPORT.pattern + "$")
            end = rows.index("EXIT=2")
            self.assertEqual("".join(rows[report + 1:end]),
                             f'DOS name "{bbs.dir}\\a.nfo", host path "{bbs.dir}/a.nfo": '
                             "No such file or directory")
        finally:
            tmux.close()
            bbs.cleanup()


class EndlessFiles(unittest.TestCase):
    """Lists the door cannot come to the end of: a device or a pipe is a run-time error that
    names it, at once; a file of one line gigabytes long costs no more than its first part."""

    def test_a_list_that_is_no_regular_file_is_named_at_once(self):
        for name in ("a.nfo", "CONFCFG.1"):
            for kind in ("/dev/zero", "pipe"):
                with self.subTest(name=name, kind=kind):
                    bbs = ListBbs()
                    self.addCleanup(bbs.cleanup)
                    path = os.path.join(bbs.dir, name)
                    os.unlink(path)
                    if kind == "pipe":
                        os.mkfifo(path)
                    else:
                        os.symlink(kind, path)
                    r = run(["1"], bbs.env(), bbs.dir, timeout=5)
                    self.assertEqual(r.returncode, 5, r.stderr)
                    lines = r.stderr.decode("utf-8").splitlines()
                    self.assertEqual(len(lines), 2, lines)
                    self.assertRegex(lines[0], REPORT)
                    self.assertEqual(lines[1], f'DOS name "{bbs.dir}\\{name}", host path '
                                     f'"{path}": not a regular file (a device, a pipe or a socket)')

    def test_a_huge_sparse_header_shows_the_menu_at_once(self):
        site = RemoteBbs()
        self.addCleanup(site.cleanup)
        with open(os.path.join(site.dir, "CONFHDR.PCB"), "wb") as f:
            f.truncate(4 << 30)
        server = remote.Server()
        self.addCleanup(server.close)
        proc = remote.start_door(FOSSIL, site, f"connect:127.0.0.1:{server.port}")
        self.addCleanup(end_processes, [proc])
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        self.assertEqual(remote.join_the_second(conn, proc, timeout=5), 0)


class CallLogFile(unittest.TestCase):
    """JOINDOOR_LOG naming a file: a line when the call starts and one when it ends, saying how
    it ended, the conference, the time used and a run-time error with its file."""

    def log_of(self, bbs, args=("1",)):
        path = os.path.join(bbs.dir, "calls.log")
        r = run(list(args), bbs.env(JOINDOOR_LOG=path), bbs.dir)
        with open(path, encoding="utf-8") as f:
            return r, f.read().splitlines()

    def test_a_call_that_joins_and_one_that_fails(self):
        bbs = ListBbs()
        self.addCleanup(bbs.cleanup)
        r, lines = self.log_of(bbs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(lines), 2, lines)
        tag = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d joindoor_fossil\[\d+\]: ")
        for line in lines:
            self.assertRegex(line, tag)
        self.assertTrue(lines[0].endswith('node 1 call start: caller "JOHN DOE"'), lines[0])
        self.assertRegex(lines[1], r'node 1 call end: caller "JOHN DOE", joined, conference '
                                   r'"Local Talk", time used 0:0\d, exit code 0$')

        os.unlink(os.path.join(bbs.dir, "a.nfo"))
        r, lines = self.log_of(bbs)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(len(lines), 4, lines)
        self.assertIn("ended by a run-time error, no conference joined", lines[3])
        self.assertIn(f'exit code 2, Runtime error 2 at ', lines[3])
        self.assertIn(f'(DOS name "{bbs.dir}\\a.nfo", host path "{bbs.dir}/a.nfo": ', lines[3])

    def test_off_and_a_bad_value(self):
        bbs = ListBbs()
        self.addCleanup(bbs.cleanup)
        r = run(["1"], bbs.env(JOINDOOR_LOG="off"), bbs.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(bbs.dir).count("off"), 0)
        r = run(["1"], bbs.env(JOINDOOR_LOG=bbs.dir + "/"), bbs.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"JOINDOOR_LOG:", r.stderr)


class LinuxLineEnds(unittest.TestCase):
    def test_lists_with_either_line_end_join_the_named_position(self):
        for name, line_end in (("DOS", b"\r\n"), ("Linux", b"\n")):
            with self.subTest(name):
                bbs = ListBbs(line_end)
                try:
                    r = run(["1"], bbs.env(), bbs.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    drop = bbs.drop_bytes()
                    self.assertEqual(int.from_bytes(drop[CONF_NUMBER:CONF_NUMBER + 4],
                                                    "little"), 2)
                    path = (bbs.msgs + "/five").encode()
                    self.assertEqual(drop[CONF_PATH], len(path))
                    self.assertEqual(drop[CONF_PATH + 1:CONF_PATH + 1 + len(path)], path)
                finally:
                    bbs.cleanup()


class SmallTerminal(unittest.TestCase):
    NOTICE = "is smaller than the local screen (80x25): part of it is hidden"

    def resize(self, tmux, cols, rows):
        subprocess.run(tmux.cmd + ["resize-window", "-t", "t", "-x", str(cols), "-y", str(rows)],
                       check=True, timeout=30)

    def wait_until(self, tmux, test, what, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            rows = tmux.screen().splitlines()
            if test(rows):
                return rows
            time.sleep(0.1)
        self.fail(f"{what}; screen:\n{tmux.screen()}")

    def test_a_terminal_smaller_than_the_screen_is_told_until_it_is_large_enough(self):
        bbs = ListBbs(door={"DoorCommand": "JOIN"})
        tmux = Tmux(f"{program('joindoor_fossil')} 1", bbs.env(JOINDOOR_CONSOLE="tty"),
                    rows=24, cwd=bbs.dir)
        try:
            tmux.wait_for("General")
            rows = self.wait_until(tmux, lambda r: len(r) == 24 and self.NOTICE in r[23],
                                   "no notice on the last row of 24")
            self.assertEqual(rows[23].rstrip(), "Terminal 80x24 " + self.NOTICE)
            self.assertEqual(sum(self.NOTICE in row for row in rows), 1)
            # Large enough: the notice goes and the screen's last row shows in its place.
            self.resize(tmux, 80, 25)
            rows = self.wait_until(tmux, lambda r: not any(self.NOTICE in row for row in r),
                                   "the notice stayed on a terminal of 80x25")
            self.assertTrue(rows[0].startswith("JOHN DOE"), rows[0])
            # Too narrow now: told again.
            self.resize(tmux, 70, 30)
            self.wait_until(tmux, lambda r: any(row.startswith("Terminal 70x30 is smaller")
                                                for row in r[-1:]),
                            "no notice on a terminal of 70x30")
            tmux.keys("M-x")
            rows = tmux.wait_for("EXIT=0").splitlines()
            # The picture left behind is the local screen's, without the notice.
            self.assertFalse(any("is smaller than the local screen" in row for row in rows))
        finally:
            tmux.close()
            bbs.cleanup()


if __name__ == "__main__":
    unittest.main()
