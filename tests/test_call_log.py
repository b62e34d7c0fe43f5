"""The call log as a sysop meets it: with no system logger listening the door says so once on
standard error and the call's lines go there, none lost; a log file the door's user cannot
write ends the door at start-up, before a caller is taken."""
import os
import select
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from test_trace import as_user, board_user, give  # noqa: E402


def without_logger(test):
    """The command prefix that runs the door with no listener at /dev/log: none where the
    machine has no logger, else a private mount namespace with a plain file over the socket."""
    if not os.path.exists("/dev/log"):
        return []
    if os.geteuid() != 0 or not shutil.which("unshare"):
        test.skipTest("/dev/log is there, and hiding it needs root and unshare")
    if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                      capture_output=True).returncode != 0:
        test.skipTest("/dev/log is there, and this machine allows no mount namespace to hide it")
    empty = tempfile.NamedTemporaryFile(prefix="joindoor-nolog-")
    test.addCleanup(empty.close)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            f"mount --bind '{empty.name}' /dev/log && exec \"$@\"", "sh"]


class NoListener(unittest.TestCase):
    def test_one_notice_and_the_calls_lines_on_standard_error(self):
        prefix = without_logger(self)
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site = bbs.RemoteBbs({"StatusLineOn": 0})
                self.addCleanup(site.cleanup)
                server = remote.Server()
                self.addCleanup(server.close)
                env = site.env(JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}",
                               JOINDOOR_LOG="syslog")
                proc = subprocess.Popen(prefix + [bbs.program(program), "1"], env=env,
                                        cwd=site.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.addCleanup(bbs.end_processes, [proc])
                conn = server.accept(proc)
                self.addCleanup(conn.close)
                self.assertEqual(remote.join_the_second(conn, proc), 0)
                lines = proc.stderr.read().decode().splitlines()
                self.assertEqual(len(lines), 3, lines)
                self.assertRegex(lines[0], r"^call log: no syslog listener at /dev/log \(.+\); "
                                           r"the call's log lines go to standard error$")
                self.assertEqual(lines[1], 'call log: node 1 call start: caller "JOHN DOE"')
                self.assertRegex(lines[2], r'^call log: node 1 call end: caller "JOHN DOE", '
                                           r'joined, conference "Local Talk", time used 0:0\d, '
                                           r"exit code 0$")


    def test_under_inetd_standard_error_is_the_callers_and_gets_no_log_line(self):
        prefix = without_logger(self)
        site = bbs.RemoteBbs({"StatusLineOn": 0})
        self.addCleanup(site.cleanup)
        ours, doors = socket.socketpair()
        env = site.env(JOINDOOR_COM1="stdio", JOINDOOR_LOG="syslog")
        proc = subprocess.Popen(prefix + [bbs.program(bbs.FOSSIL), "1"], env=env, cwd=site.dir,
                                stdin=doors, stdout=doors, stderr=doors)
        doors.close()
        self.addCleanup(bbs.end_processes, [proc])
        conn = remote.Connection(ours)
        self.addCleanup(conn.close)
        self.assertEqual(remote.join_the_second(conn, proc), 0)
        conn.wait_closed()
        self.assertNotIn(b"call log", bytes(conn.caller.raw))


class OnTheSysopsTerminal(unittest.TestCase):
    def test_the_lines_wait_until_the_door_has_left_the_terminal(self):
        prefix = without_logger(self)
        b = bbs.LocalBbs(door={"ConfNumber": 1})
        self.addCleanup(b.cleanup)
        t = bbs.Tmux(shlex.join(prefix + [bbs.program(bbs.UART), "1"]),
                     b.env(JOINDOOR_CONSOLE="tty", JOINDOOR_LOG="syslog"), cwd=b.dir)
        self.addCleanup(t.close)
        screen = t.wait_for("Press Enter to join", bbs.joining("General"))
        self.assertNotIn("call log", screen, "nothing is written across the door's screen")
        t.keys("Enter")
        screen = t.wait_for("EXIT=0")
        self.assertRegex(screen, r"call log: no syslog listener at /dev/log \(.+\); the call's")
        self.assertRegex(screen, r'call log: node 1 call start: caller "')
        self.assertRegex(screen, r'call log: node 1 call end: caller ".*", joined')


class UnwritableFile(unittest.TestCase):
    def refused(self, program, site, log, run_as=None):
        server = remote.Server()
        self.addCleanup(server.close)
        env = site.env(JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}", JOINDOOR_LOG=log,
                       JOINDOOR_VIEW_DIR="off")
        prefix = as_user(run_as) if run_as else []
        proc = subprocess.Popen(prefix + [bbs.program(program), "1"], env=env, cwd=site.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(bbs.end_processes, [proc])
        self.assertEqual(remote.wait_exit(proc), 1)
        readable, _, _ = select.select([server.sock], [], [], 0)
        self.assertEqual(readable, [], "no caller was taken")
        return proc.stderr.read().decode().splitlines()

    def test_a_missing_directory_is_a_start_up_line(self):
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site = bbs.RemoteBbs()
                self.addCleanup(site.cleanup)
                log = os.path.join(site.dir, "logs", "calls.log")
                self.assertEqual(self.refused(program, site, log),
                                 [f'JOINDOOR_LOG: "{log}" cannot be made: its directory is not '
                                  "there (make the directory, or name a file in one that is)"])

    def test_a_file_the_doors_user_may_not_write_is_a_start_up_line(self):
        user = board_user(self)
        site = bbs.RemoteBbs()
        self.addCleanup(site.cleanup)
        give(site.dir, user)
        logs = tempfile.mkdtemp(prefix="joindoor-logs-")  # root's, 0700
        self.addCleanup(shutil.rmtree, logs, True)
        os.chmod(logs, 0o755)
        log = os.path.join(logs, "calls.log")
        self.assertEqual(self.refused(bbs.FOSSIL, site, log, run_as=user),
                         [f'JOINDOOR_LOG: "{log}" cannot be written by user {user.pw_name}: '
                          "Permission denied (let that user write the file or make it in its "
                          "directory, or name another file)"])
        self.assertFalse(os.path.exists(log))


if __name__ == "__main__":
    unittest.main()
