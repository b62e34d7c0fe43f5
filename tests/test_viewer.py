"""The sysop's view of a headless door: joindoor_fossil runs without a terminal, publishing its
local screen in a view directory, with the inetutils telnet client in tmux as its caller;
joindoor-view in other tmux servers watches it and steers it with the sysop's keys. Also: a
garbage client on the socket, a node without a door, and the node list."""
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import endings  # noqa: E402
import remote  # noqa: E402
from bbs import RemoteBbs, dotted, wait_until  # noqa: E402

DOOR = bbs.program("joindoor_fossil")
VIEWER = bbs.program("joindoor-view")


def minutes_left(screen):
    m = re.search(r"Left: (\d+)", screen.splitlines()[0])
    return int(m.group(1)) if m else None


def selection_lines(t, name):
    return [line for line in t.screen().splitlines() if name in line]


@unittest.skipUnless(os.path.exists(DOOR) and os.path.exists(VIEWER), "programs not built")
class Viewer(unittest.TestCase):
    def setUp(self):
        self.views = tempfile.mkdtemp(prefix="joindoor-views-")
        self.addCleanup(shutil.rmtree, self.views, True)
        self.views = os.path.join(self.views, "views")  # the door makes it

    def start_door(self, view=None, **door):
        """The door, headless, waiting for a telnet caller; the caller connects from tmux. `view`:
        the environment that says where it publishes (JOINDOOR_VIEW_DIR=self.views when None)."""
        self.bbs = RemoteBbs(door)
        self.addCleanup(self.bbs.cleanup)
        port = remote.free_port()
        env = self.bbs.env(JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet",
                           **(view if view is not None else {"JOINDOOR_VIEW_DIR": self.views}))
        if view is not None and "JOINDOOR_VIEW_DIR" not in view:
            env.pop("JOINDOOR_VIEW_DIR", None)
        self.proc = subprocess.Popen([DOOR, "1"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     cwd=self.bbs.dir)
        self.addCleanup(self.stop_door)
        remote.wait_listening(port, self.proc)
        self.caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(self.caller.close)
        self.caller.wait_for(dotted("Files"))

    def stop_door(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()

    def viewer(self, arg="1"):
        t = bbs.Tmux(f"{VIEWER} {arg}", {"JOINDOOR_VIEW_DIR": self.views}, rows=26)
        self.addCleanup(t.close)
        return t

    def test_a_sysop_watches_and_steers_a_telnet_call(self):
        self.start_door(TimeLeft=1800)
        self.assertEqual(stat.S_IMODE(os.stat(self.views).st_mode), 0o700)
        sock = os.path.join(self.views, "node1.sock")
        self.assertEqual(stat.S_IMODE(os.lstat(sock).st_mode), 0o600)

        v = self.viewer()
        shown = v.wait_for(dotted("Files"), "Ctrl-] detaches")
        # The door's own status line on top, the viewer's own at the bottom.
        self.assertTrue(shown.splitlines()[0].startswith("JOHN DOE"), shown)
        self.assertIn("SecLvl:[20 ]", shown.splitlines()[0])
        self.assertIn("Ctrl-] detaches", shown.splitlines()[25])
        self.assertIn("node 1", shown.splitlines()[25])
        # In colour, as the tty front-end draws it.
        self.assertRegex(v.screen(colours=True), r"\x1b\[[0-9;]*4[0-7]")

        # The arrow keys move the menu's highlight, for the caller and on the local screen.
        v.keys("Right")  # 1 -> 2
        wait_until(lambda: len(selection_lines(self.caller, "Local Talk")) == 2,
                   "the caller's highlight moving")
        wait_until(lambda: len(selection_lines(v, "Local Talk")) == 2,
                   "the viewer's highlight moving")

        # F1 opens a chat: the caller sees it; F1 again ends it.
        v.keys("F1")
        self.caller.wait_for("This is Sysop, How can I help you?")
        v.wait_for("This is Sysop, How can I help you?")
        v.keys("F1")
        self.caller.wait_for("Ending Chat.")

        # PgUp gives five minutes more: the status line shows it.
        before = wait_until(lambda: minutes_left(v.screen()), "the minutes left")
        v.keys("PPage")
        wait_until(lambda: (minutes_left(v.screen()) or 0) >= before + 4,
                   "the status line showing five minutes more")

        # Detaching leaves the door running; a new viewer picks the call up again.
        v.keys("C-]")
        shown = v.wait_for("EXIT=0")
        self.assertEqual(shown.count("detached from node 1"), 1, shown)
        self.assertIsNone(self.proc.poll(), "the door goes on")
        again = self.viewer()
        again.wait_for(dotted("Files"))
        again.keys("Left")  # 2 -> 1
        wait_until(lambda: len(selection_lines(self.caller, "General")) == 2,
                   "the highlight moving back")

        # The caller joins; the door ends, and the viewer says so over the last picture.
        self.caller.keys("Enter")
        self.caller.wait_for("Connection closed")
        self.assertEqual(remote.wait_exit(self.proc), 0)
        shown = again.wait_for("EXIT=0")
        self.assertEqual(shown.count("the door on node 1 ended with exit code 0"), 1, shown)
        self.assertFalse(os.path.exists(sock), "the door removes its socket")
        self.assertEqual(self.bbs.drop()["ConfNumber"], "1")

    def test_two_viewers_at_once(self):
        self.start_door()
        first, second = self.viewer(), self.viewer()
        first.wait_for(dotted("Files"))
        second.wait_for(dotted("Files"))
        second.keys("Right")
        for t in (self.caller, first, second):
            wait_until(lambda t=t: len(selection_lines(t, "Local Talk")) == 2,
                       "every screen showing the highlight moved")
        r = subprocess.run([VIEWER, "--list"], env=dict(os.environ, JOINDOOR_VIEW_DIR=self.views),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split(), ["node", "1", "JOHN", "DOE"])

    def test_a_garbage_client_is_dropped_and_the_door_goes_on(self):
        self.start_door()
        path = os.path.join(self.views, "node1.sock")
        for garbage in (b"GET / HTTP/1.0\r\n\r\n", b"JDVW\x63V\x00\x00",
                        b"JDVW\x02V\x00\x00" + b"\x10\xff\xff\xff\xff" + b"x" * 5000):
            with self.subTest(garbage=garbage[:12]):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(10)
                s.connect(path)
                s.sendall(garbage)
                got = b""
                while True:  # the door's header and picture, then it hangs up
                    try:
                        data = s.recv(65536)
                    except ConnectionResetError:  # with what it never read still queued
                        break
                    if not data:
                        break
                    got += data
                s.close()
                self.assertTrue(got.startswith(b"JDVW\x02D"), got[:16])
        self.assertIsNone(self.proc.poll(), "the door goes on")
        v = self.viewer()
        v.wait_for(dotted("Files"))
        self.caller.keys("Right")
        wait_until(lambda: len(selection_lines(v, "Local Talk")) == 2, "the viewer following")

    def test_without_a_setting_door_and_viewer_meet_in_the_users_runtime_directory(self):
        runtime = os.path.dirname(self.views)  # as XDG_RUNTIME_DIR: the user's, and private
        # The temporary directory's place too is the test's own, so that no other board on the
        # machine shows up.
        tmp = os.path.join(runtime, "tmp")
        os.mkdir(tmp)
        self.start_door(view={"XDG_RUNTIME_DIR": runtime, "TMPDIR": tmp})
        board = os.path.realpath(self.bbs.dir)
        # The sysop's shell knows nothing of the board: the only one running is found.
        shell = {k: v for k, v in os.environ.items()
                 if k not in ("SYSTEM", "JOINDOOR_VIEW_DIR", "TMUX")}
        shell.update(XDG_RUNTIME_DIR=runtime, TMPDIR=tmp)
        r = subprocess.run([VIEWER, "--list"], env=shell, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Root sees every user's doors, and each board says whose they are.
        mine = f"board {board}" + (" (user root)" if os.getuid() == 0 else "")
        listed = r.stdout.splitlines()
        self.assertIn(mine, listed)
        self.assertEqual(listed[listed.index(mine) + 1], "node 1   JOHN DOE")
        roots = os.listdir(os.path.join(runtime, "joindoor"))
        self.assertEqual(len(roots), 1)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(runtime, "joindoor")).st_mode), 0o700)

        v = bbs.Tmux(f"{VIEWER} 1", {"XDG_RUNTIME_DIR": runtime, "TMPDIR": tmp,
                                     "PATH": os.environ["PATH"]}, rows=26)
        self.addCleanup(v.close)
        v.wait_for(dotted("Files"), "Ctrl-] detaches")
        v.keys("Right")
        wait_until(lambda: len(selection_lines(self.caller, "Local Talk")) == 2,
                   "the viewer's key reaching the door")
        # With SYSTEM naming another board there is no door on its node 1.
        r = subprocess.run([VIEWER, "1"], env=dict(shell, SYSTEM="/elsewhere"),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no door is running", r.stderr)

    def test_a_door_of_a_service_publishes_in_its_runtime_directory_and_cleans_up(self):
        runtime = os.path.dirname(self.views)
        service = os.path.join(runtime, "service")  # as systemd makes RuntimeDirectory=
        os.mkdir(service, 0o700)
        self.start_door(view={"RUNTIME_DIRECTORY": service})
        board = os.path.realpath(self.bbs.dir)
        places = os.listdir(service)
        self.assertEqual(len(places), 1, places)
        self.assertTrue(os.path.exists(os.path.join(service, places[0], "node1.sock")))

        # The sysop's shell has a runtime directory of its own, where no door is: the viewer
        # finds the service's door too (RUNTIME_DIRECTORY stands in for the units' /run/joindoor).
        shell_runtime = os.path.join(runtime, "shell")
        os.mkdir(shell_runtime, 0o700)
        shell = {k: v for k, v in os.environ.items()
                 if k not in ("SYSTEM", "JOINDOOR_VIEW_DIR", "TMUX")}
        shell.update(XDG_RUNTIME_DIR=shell_runtime, RUNTIME_DIRECTORY=service)
        r = subprocess.run([VIEWER, "--list"], env=shell, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("node 1   JOHN DOE", r.stdout.splitlines())
        self.assertIn(board, r.stdout)
        v = bbs.Tmux(f"{VIEWER} 1", shell, rows=26)
        self.addCleanup(v.close)
        v.wait_for(dotted("Files"), "Ctrl-] detaches")
        v.keys("C-]")
        v.wait_for("EXIT=0")

        # The call ends: the door was the board's last, and its directory goes with it.
        self.caller.keys("Enter")
        self.assertEqual(remote.wait_exit(self.proc), 0)
        self.assertEqual(os.listdir(service), [])
        self.assertEqual(stat.S_IMODE(os.stat(service).st_mode), 0o700, "the root stays")

    def test_off_publishes_nothing(self):
        runtime = os.path.dirname(self.views)
        self.start_door(view={"XDG_RUNTIME_DIR": runtime, "JOINDOOR_VIEW_DIR": "off"})
        self.assertEqual(sorted(os.listdir(runtime)), [])
        r = subprocess.run([VIEWER, "1"], env=dict(os.environ, JOINDOOR_VIEW_DIR="off"),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn("off", r.stderr)

    def test_a_default_place_that_cannot_be_used_costs_a_line(self):
        runtime = os.path.dirname(self.views)
        os.mkdir(os.path.join(runtime, "joindoor"), 0o755)
        os.chmod(os.path.join(runtime, "joindoor"), 0o755)  # open to others: not used
        self.start_door(view={"XDG_RUNTIME_DIR": runtime})
        self.caller.keys("Enter")
        self.assertEqual(remote.wait_exit(self.proc), 0, "the door goes on and serves the call")
        err = self.proc.stderr.read().decode()
        # The one line besides the listen: line's own "waiting for a caller".
        lines = [l for l in err.strip().splitlines() if not l.startswith("waiting for a caller")]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("not published", err)
        self.assertIn("JOINDOOR_VIEW_DIR", err)

    def test_a_node_without_a_door(self):
        env = dict(os.environ, JOINDOOR_VIEW_DIR=self.views)
        os.makedirs(self.views)
        # A socket left by a door that crashed answers no more.
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(self.views, "node2.sock"))
        stale.close()
        for arg in ("1", "2", os.path.join(self.views, "node9.sock")):
            with self.subTest(arg=arg):
                r = subprocess.run([VIEWER, arg], env=env, capture_output=True, text=True,
                                   timeout=30)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn("no door is running", r.stderr)
        r = subprocess.run([VIEWER, "--list"], env=env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no door is running", r.stdout)


BOARD_USER = "jdviewtest"


def board_user():
    """A system user of the tests' own for a board's doors (made once), and its ids."""
    import pwd
    try:
        return pwd.getpwnam(BOARD_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        BOARD_USER], check=True, capture_output=True, timeout=60)
        return pwd.getpwnam(BOARD_USER)


@unittest.skipUnless(os.path.exists(DOOR) and os.path.exists(VIEWER), "programs not built")
@unittest.skipUnless(os.getuid() == 0 and shutil.which("setpriv") and shutil.which("useradd"),
                     "needs root (to run a door as another user), setpriv and useradd")
class EveryUser(unittest.TestCase):
    """A board's doors run as a user of their own; root's viewer lists them with the user's
    name, another user's says where it looked and why they are not shown."""

    def test_root_lists_the_doors_of_another_user(self):
        user = board_user()
        top = tempfile.mkdtemp(prefix="joindoor-users-")
        self.addCleanup(shutil.rmtree, top, True)
        os.chmod(top, 0o755)
        tmp = os.path.join(top, "tmp")  # as /tmp: everyone may make a directory there
        os.mkdir(tmp)
        os.chmod(tmp, 0o1777)
        nothing = os.path.join(top, "nothing")  # a runtime directory with no door in it
        os.mkdir(nothing, 0o700)

        self.bbs = RemoteBbs()
        self.addCleanup(self.bbs.cleanup)
        for where, _, files in os.walk(self.bbs.dir):
            for name in [where] + [os.path.join(where, f) for f in files]:
                os.chown(name, user.pw_uid, user.pw_gid)
        port = remote.free_port()
        env = self.bbs.env(JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet", TMPDIR=tmp)
        for name in ("XDG_RUNTIME_DIR", "JOINDOOR_VIEW_DIR", "RUNTIME_DIRECTORY"):
            env.pop(name, None)
        door = subprocess.Popen(["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                                 "--clear-groups", DOOR, "1"], env=env, cwd=self.bbs.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(bbs.end_processes, [door])
        remote.wait_listening(port, door)
        caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(caller.close)
        caller.wait_for(dotted("Files"))
        root_of_user = os.path.join(tmp, f"joindoor-{user.pw_uid}")
        self.assertEqual(os.stat(root_of_user).st_uid, user.pw_uid)

        shell = {k: v for k, v in os.environ.items()
                 if k not in ("SYSTEM", "JOINDOOR_VIEW_DIR", "TMUX")}
        shell.update(TMPDIR=tmp, XDG_RUNTIME_DIR=nothing, RUNTIME_DIRECTORY=nothing)
        r = subprocess.run([VIEWER, "--list"], env=shell, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = r.stdout.splitlines()
        line = f"board {os.path.realpath(self.bbs.dir)} (user {BOARD_USER})"
        self.assertIn(line, listed)
        self.assertEqual(listed[listed.index(line) + 1], "node 1   JOHN DOE")

        # Another user is not shown the board user's doors, and is told why.
        r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            VIEWER, "--list"], env=dict(shell, XDG_RUNTIME_DIR="",
                                                        RUNTIME_DIRECTORY=""),
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)
        self.assertIn("no door is running", r.stdout)
        self.assertIn(os.path.join(tmp, "joindoor-"), r.stdout)
        self.assertIn("doors of other users are shown to them and to root only", r.stdout)

        # The call ends: the user's board directory goes with its last door.
        caller.keys("Enter")
        self.assertEqual(remote.wait_exit(door), 0)
        self.assertEqual(os.listdir(root_of_user), [])


    def test_a_board_name_cannot_send_controls_to_roots_terminal(self):
        """Another user's views directory names its board with a link the user made: root's
        listing shows its control characters as glyphs, never as controls."""
        user = board_user()
        top = tempfile.mkdtemp(prefix="joindoor-users-")
        self.addCleanup(shutil.rmtree, top, True)
        root = os.path.join(top, f"joindoor-{user.pw_uid}")
        place = os.path.join(root, "evil-00000000")
        os.makedirs(place, 0o700)
        os.symlink("/srv/\x1b]0;owned\x07\x1b[2J", os.path.join(place, "board"))
        for d in (root, place):
            os.chmod(d, 0o700)
            os.chown(d, user.pw_uid, user.pw_gid)
        # A door of that user's answering on node 1, as the protocol has it.
        door = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(door.close)
        door.bind(os.path.join(place, "node1.sock"))
        door.listen()
        info = bytes([1, 25]) + struct.pack("<I", 1) + bytes([4]) + b"EVIL" + \
            struct.pack("<I", 0) + bytes([4]) + b"door" + bytes([0])

        def answer():
            conn, _ = door.accept()
            with conn:
                conn.sendall(b"JDVW\x02D\x00\x00" + struct.pack("<BI", 1, len(info)) + info)
                conn.recv(64)
        server = threading.Thread(target=answer, daemon=True)
        server.start()
        nothing = os.path.join(top, "nothing")
        os.mkdir(nothing, 0o700)
        shell = {k: v for k, v in os.environ.items()
                 if k not in ("SYSTEM", "JOINDOOR_VIEW_DIR", "TMUX")}
        shell.update(TMPDIR=top, XDG_RUNTIME_DIR=nothing, RUNTIME_DIRECTORY=nothing)
        r = subprocess.run([VIEWER, "--list"], env=shell, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.decode()
        self.assertIn(f"board /srv/\u2190]0;owned\u2022\u2190[2J (user {BOARD_USER})",
                      out.splitlines())
        self.assertNotIn("\x1b", out)
        self.assertNotIn("\x07", out)


@unittest.skipUnless(os.path.exists(VIEWER), "programs not built")
class WhyTheCallEnded(unittest.TestCase):
    """joindoor-view, watching a call, says how it ended, for each way a call ends and both
    programs: the exit code and the door's reason (with a run-time error's file)."""

    def test_the_viewer_says_how_each_call_ended(self):
        for program in bbs.PROGRAMS:
            for what, fields, act, code, reason in endings.CASES:
                with self.subTest(program=program, end=what):
                    views = os.path.join(tempfile.mkdtemp(prefix="joindoor-views-"), "views")
                    self.addCleanup(shutil.rmtree, os.path.dirname(views), True)
                    call = endings.Call(self, program, views, fields)
                    v = bbs.Tmux(f"{VIEWER} 1", {"JOINDOOR_VIEW_DIR": views}, rows=26)
                    self.addCleanup(v.close)
                    v.wait_for("Ctrl-] detaches", bbs.joining("General"))
                    call.sysop_hang_up = lambda v=v: v.keys("M-h")
                    act(call)
                    self.assertEqual(call.wait_exit(), code, call.proc.stderr.read())
                    v.wait_for("EXIT=0", timeout=40)
                    # The line as written, however the pane wrapped it.
                    shown = subprocess.run(v.cmd + ["capture-pane", "-p", "-J", "-t", "t"],
                                           capture_output=True, text=True, check=True,
                                           timeout=30).stdout
                    self.assertRegex(shown, f"the door on node 1 ended with exit code {code}: "
                                            f"{reason} *\n")


if __name__ == "__main__":
    unittest.main()
