"""Start-up on a board in production: what the door will write is checked before a caller is
served, as the user the door runs as (a dedicated system user when the tests run as root, since
root may write any file); a listen: line waits for its caller only after every check, with the
node's lock held; and a caller who reaches a node that cannot serve them reads one line of why
before the line closes, with a real telnet client under the socket unit's and inetd's lines."""
import fcntl
import os
import pwd
import select
import shutil
import socket
import subprocess
import time
import unittest

import remote
from bbs import PROGRAMS, UART, Bbs, RemoteBbs, Tmux
from bbs import program as built
from bbs import stop_process

USER = "joindoor-startup"
ACTIVATE = shutil.which("systemd-socket-activate")
BUSY = "Node 1 is busy, please call again later."
CANNOT = "This node cannot take calls right now, please call again later."
MARK = "\u25a0"  # code page 437 byte 254 as a UTF-8 log shows it


def program(name):
    return os.path.abspath(built(name))


def door_user():
    """The (uid, gid) the door runs as: a dedicated system user, made when the tests run as root;
    None when they do not (the door then runs as the user the tests run as)."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        # Another test process may make it at the same moment: whoever wins, it is there after.
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        USER], capture_output=True)
        entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


def as_user(user, argv):
    if user is None:
        return argv
    uid, gid = user
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--", *argv]


def user_name(user):
    return USER if user is not None else pwd.getpwuid(os.geteuid()).pw_name


def chown_tree(top, user):
    if user is None:
        return
    for here, dirs, files in os.walk(top):
        for name in [here] + [os.path.join(here, n) for n in dirs + files]:
            os.chown(name, *user)


def hold_node(bbs):
    """The node's lock, as another door on the node holds it; released when the file closes."""
    held = open(bbs.config_path, "rb")
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return held


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.endswith(".tmp")]


class WriteChecks(unittest.TestCase):
    """What stops the door's user writing the drop file or the capture file is found at start-up,
    with exit code 73 and a line that names the host path, the user and the fix."""

    def board(self, user, door=None):
        bbs = Bbs(door=dict({"LocalMode": 1, "DoorCommand": "JOIN 1"}, **(door or {})))
        self.addCleanup(bbs.cleanup)
        bbs.add_conferences([(1, "Main_Board")], [(1, "msgs")])
        os.chmod(bbs.dir, 0o755)
        chown_tree(bbs.dir, user)
        return bbs

    def run_door(self, name, bbs, user):
        env = bbs.env(JOINDOOR_VIEW_DIR="off", JOINDOOR_LOG="off")
        return subprocess.run(as_user(user, [program(name), "1"]), env=env, cwd=bbs.dir,
                              capture_output=True, timeout=60, stdin=subprocess.DEVNULL)

    def test_what_the_door_may_not_write_is_refused_before_the_call(self):
        user = door_user()
        who = user_name(user)

        def read_only_drop(bbs):
            os.chmod(bbs.drop_path, 0o444)
            return bbs.drop_path, "the file is read-only", f"chmod u+w {bbs.drop_path}", "drop"

        def closed_node_directory(bbs):
            os.chmod(bbs.dir, 0o555)
            return bbs.dir, "cannot be replaced", f"chmod u+w {bbs.dir}", "drop"

        def board_of_root(bbs):
            # As a sysop who made the board as root and runs the door as the board's user.
            chown_tree(bbs.dir, (0, 0))
            return (bbs.drop_path, "Permission denied", f"chown -R {who}: {bbs.dir}", "drop")

        def closed_capture_directory(bbs):
            capture = os.path.join(bbs.dir, "CAP")
            os.mkdir(capture, 0o555)
            chown_tree(capture, user)
            subprocess.run([program("kvrec"), "set", bbs.config_path, f"CaptureDir={capture}"],
                           check=True, capture_output=True)
            return capture, "takes no new file", f"chmod u+w {capture}", "capture"

        cases = [("read-only drop file", read_only_drop, {}),
                 ("node directory that takes no entry", closed_node_directory, {}),
                 ("capture directory that takes no file, capture on", closed_capture_directory,
                  {"CaptureOn": 1})]
        if user is not None:
            cases.append(("board the door's user does not own", board_of_root, {}))
        for name in PROGRAMS:
            for what, fault, door in cases:
                with self.subTest(program=name, case=what):
                    bbs = self.board(user, door)
                    before = bbs.drop_bytes()
                    mode = os.stat(bbs.drop_path).st_mode
                    stopper, reason, fix, which = fault(bbs)
                    r = self.run_door(name, bbs, user)
                    err = r.stderr.decode("utf-8").splitlines()
                    os.chmod(bbs.dir, 0o755)
                    self.assertEqual(r.returncode, 73, err)
                    self.assertRegex(err[2], f"^{MARK} Cannot Write: ")
                    self.assertIn("KVDOOR.1" if which == "drop" else "KVCAP1.CAP", err[2])
                    self.assertIn(f"user {who} may not write {stopper}", err[-1])
                    self.assertIn(reason, err[-1])
                    self.assertIn(f"(fix: {fix}", err[-1])
                    self.assertEqual(bbs.drop_bytes(), before, "the drop file is untouched")
                    if what != "read-only drop file":
                        self.assertEqual(os.stat(bbs.drop_path).st_mode, mode)
                    self.assertEqual(temporaries(bbs.dir), [])

    def test_a_board_the_door_user_may_write_is_served(self):
        user = door_user()
        for name in PROGRAMS:
            with self.subTest(program=name):
                bbs = self.board(user, {"CaptureOn": 1})
                r = self.run_door(name, bbs, user)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(bbs.drop()["ConfName"].strip(". "), "Main Board")
                self.assertTrue(os.path.exists(os.path.join(bbs.dir, "KVCAP1.CAP")))


class ListenWaitsLast(unittest.TestCase):
    """A listen: line is bound at once but takes its caller only after every start-up check, with
    the node's lock held."""

    def test_a_failed_start_up_exits_at_once_and_never_takes_a_caller(self):
        for name in PROGRAMS:
            for what, args, settings, code in (("SYSTEM unset", ["1"], {"SYSTEM": ""}, 78),
                                               ("node 0", ["0"], {}, 65),
                                               ("missing board", ["1"],
                                                {"SYSTEM": "/nonexistent/board"}, 66)):
                with self.subTest(program=name, case=what):
                    bbs = RemoteBbs()
                    self.addCleanup(bbs.cleanup)
                    port = remote.free_port()
                    env = bbs.env(JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet", **settings)
                    # No caller is needed for it to end: it never waits for one.
                    r = subprocess.run([program(name), *args], env=env, cwd=bbs.dir,
                                       capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
                    err = r.stderr.decode("utf-8")
                    self.assertEqual(r.returncode, code, err)
                    self.assertNotIn("waiting for a caller", err)
                    with self.assertRaises(ConnectionRefusedError):
                        socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_a_waiting_door_says_where_and_holds_its_node(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                bbs = RemoteBbs()
                self.addCleanup(bbs.cleanup)
                # Port 0: the line names the port the door was given.
                first = remote.start_door(name, bbs, "listen:127.0.0.1:0,telnet")
                self.addCleanup(end, first)
                line = read_line(first.stderr, 20)
                self.assertRegex(line, r"^waiting for a caller on 127\.0\.0\.1:\d+$")
                port = int(line.rsplit(":", 1)[1])
                self.assertNotEqual(port, 0)
                self.assertTrue(remote.listening(port))
                before = bbs.drop_bytes()
                # A second door on the node, on any line, finds it in use at once.
                for line2 in (f"listen:127.0.0.1:{remote.free_port()}", ""):
                    start = time.monotonic()
                    r = subprocess.run([program(name), "1"], env=bbs.env(JOINDOOR_COM1=line2),
                                       cwd=bbs.dir, capture_output=True, timeout=30,
                                       stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, 75, r.stderr)
                    self.assertIn(b"node 1 is in use", r.stderr)
                    self.assertLess(time.monotonic() - start, 10)
                self.assertEqual(bbs.drop_bytes(), before)
                # The first door still waits, and serves the caller who comes.
                self.assertIsNone(first.poll())
                conn = remote.Connection(socket.create_connection(("127.0.0.1", port), timeout=20))
                conn.wait_for("General")
                conn.sock.close()


class BusyNodeCaller(unittest.TestCase):
    """A caller whose door cannot serve them reads one line in the door's words, then the line
    closes."""

    def site(self, **door):
        bbs = RemoteBbs(door=door or None)
        self.addCleanup(bbs.cleanup)
        return bbs

    def telnet(self, port):
        caller = Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(caller.close)
        return caller

    def assert_told(self, caller, text):
        shown = caller.wait_for(text, "Connection closed by foreign host.")
        self.assertLess(shown.index(text), shown.index("Connection closed by foreign host."))
        # One line of why: the menu never came.
        self.assertNotIn("General", shown)

    @unittest.skipUnless(ACTIVATE, "systemd-socket-activate is not installed")
    def test_under_the_socket_unit_and_inetd(self):
        # fd:3,telnet as the socket unit runs it, stdio,telnet as inetd does.
        for name in PROGRAMS:
            for how, mode, com1 in (("socket unit", [], "fd:3,telnet"),
                                    ("inetd", ["--inetd"], "stdio,telnet")):
                for why, told in (("busy", BUSY), ("missing board", CANNOT),
                                  ("a setting that cannot be honoured", CANNOT)):
                    with self.subTest(program=name, line=how, case=why):
                        bbs = self.site()
                        system = "/nonexistent/board" if why == "missing board" else bbs.dir
                        stall = "x" if why.startswith("a setting") else "60"
                        if why == "busy":
                            held = hold_node(bbs)
                            self.addCleanup(held.close)
                        port = remote.free_port()
                        activator = subprocess.Popen(
                            [ACTIVATE, "-l", f"127.0.0.1:{port}", "--accept", *mode,
                             "-E", f"SYSTEM={system}", "-E", "JOINDOOR_CONSOLE=none",
                             "-E", "JOINDOOR_VIEW_DIR=off", "-E", f"JOINDOOR_COM1={com1}",
                             "-E", f"JOINDOOR_STALL_SECS={stall}",
                             program(name), "1"],
                            cwd=bbs.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        self.addCleanup(end, activator)
                        remote.wait_listening(port, activator)
                        self.assert_told(self.telnet(port), told)

    def test_a_listen_line_that_fails_after_its_caller_came(self):
        # The UART build's port whose UART is placed elsewhere than the configuration says:
        # the open fails once the caller is taken.
        bbs = self.site()
        port = remote.free_port()
        door = remote.start_door(UART, bbs, f"listen:127.0.0.1:{port},telnet,base=2F8")
        self.addCleanup(end, door)
        remote.wait_listening(port, door)
        self.assert_told(self.telnet(port), CANNOT)
        self.assertEqual(remote.wait_exit(door), 69)

    def test_callers_who_dialled_a_listen_line_while_its_door_gave_up_are_told(self):
        # A door on a busy node binds its listen: line and ends at once; a caller whose connect
        # came in between waits in the queue and must not be dropped without a word. Callers
        # dial as fast as they can while the door starts, for a few rounds, until one got in.
        for name in PROGRAMS:
            with self.subTest(program=name):
                told = 0
                for _ in range(30):
                    bbs = self.site()
                    held = hold_node(bbs)
                    port = remote.free_port()
                    door = remote.start_door(name, bbs, f"listen:127.0.0.1:{port},telnet")
                    got = []
                    while door.poll() is None:
                        try:
                            got.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                        except OSError:
                            pass
                    self.assertEqual(door.wait(), 75)
                    door.stderr.close()
                    for sock in got:
                        data = remote.read_until(sock, b"later.\r\n")
                        sock.close()
                        self.assertIn(BUSY.encode(), data)
                        told += 1
                    held.close()
                    bbs.cleanup()
                    if told:
                        break
                if not told:
                    self.skipTest("no caller got in before the door ended")


def read_line(stream, timeout):
    """One line from a pipe, within `timeout` seconds."""
    end_at = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = end_at - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"no whole line in {timeout} s: {data!r}")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            raise AssertionError(f"the stream ended: {data!r}")
        data += byte
    return data.decode().rstrip("\n")


def end(proc):
    stop_process(proc)


if __name__ == "__main__":
    unittest.main()
