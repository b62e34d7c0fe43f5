"""The installed tree, as a sysop gets it from `make install DESTDIR=...` (or the package): every
program's --help and --version run from there alone; the board `kvrec board` makes serves a real
telnet client through the shipped systemd units (run by systemd-socket-activate), through the
shipped inetd line, and through the shipped launcher, which puts two callers on two nodes side by
side and tells a third that every node is busy."""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

PROGRAMS = ("joindoor_uart", "joindoor_fossil", "kvrec", "joindoor-view", "joindoor-web")
ACTIVATE = shutil.which("systemd-socket-activate")


def project_version():
    with open(os.path.join(bbs.SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(joindoor VERSION ([0-9.]+)", f.read()).group(1)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="joindoor-install-")
        r = subprocess.run(["cmake", "--install", bbs.BUILD, "--prefix", "/usr"],
                           env=dict(os.environ, DESTDIR=cls.root), capture_output=True,
                           text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)
        cls.bin = os.path.join(cls.root, "usr", "bin")
        cls.doc = os.path.join(cls.root, "usr", "share", "doc", "joindoor")
        cls.units = os.path.join(cls.root, "usr", "lib", "systemd", "system")
        # The programs run with nothing of the build tree around them.
        cls.env = {"PATH": cls.bin + ":/usr/bin:/bin", "HOME": cls.root,
                   "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", cls.root)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_installed(self, *argv, **kw):
        return subprocess.run([os.path.join(self.bin, argv[0]), *argv[1:]], env=self.env,
                              cwd="/", capture_output=True, text=True, timeout=30, **kw)

    def board(self, nodes=1):
        where = tempfile.mkdtemp(prefix="joindoor-board-")
        self.addCleanup(shutil.rmtree, where, True)
        path = os.path.join(where, "bbs")
        r = self.run_installed("kvrec", "board", path, str(nodes))
        self.assertEqual(r.returncode, 0, r.stderr)
        return path

    def test_the_layout(self):
        for program in PROGRAMS:
            self.assertTrue(os.access(os.path.join(self.bin, program), os.X_OK), program)
        man = os.path.join(self.root, "usr", "share", "man")
        for page in ("man1/joindoor.1", "man1/joindoor_uart.1", "man1/joindoor_fossil.1",
                     "man1/kvrec.1", "man1/joindoor-view.1", "man1/joindoor-web.1",
                     "man5/joindoor.5"):
            self.assertTrue(os.path.exists(os.path.join(man, page)), page)
        self.assertEqual(os.readlink(os.path.join(man, "man1", "joindoor_uart.1")), "joindoor.1")
        for doc in ("README.md", "LICENSE", "examples/inetd.conf", "examples/joindoor-launch",
                    "example-board/CONFIG.1", "example-board/NODE1/KVDOOR.1"):
            self.assertTrue(os.path.exists(os.path.join(self.doc, doc)), doc)
        # The units where systemd finds them, and the board's user for systemd-sysusers.
        for unit in ("joindoor@.socket", "joindoor@.service", "joindoor-web.service"):
            self.assertTrue(os.path.exists(os.path.join(self.units, unit)), unit)
        self.assertTrue(os.path.exists(os.path.join(self.root, "usr", "lib", "sysusers.d",
                                                    "joindoor.conf")))

    def test_the_browser_board_serves_its_installed_page(self):
        views = tempfile.mkdtemp(prefix="joindoor-views-")
        self.addCleanup(shutil.rmtree, views, True)
        web = subprocess.Popen([os.path.join(self.bin, "joindoor-web"), "--dir", views, "--port",
                                "0"], env=self.env, cwd="/", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(bbs.end_processes, [web])
        lines = [web.stdout.readline() for _ in range(3)]
        self.assertTrue(any("http://" in line for line in lines),
                        web.stderr.read() if web.poll() is not None else "no address")
        url = remote.web_address(lines)
        installed = os.path.join(self.root, "usr", "share", "joindoor", "web")
        for name, path in (("index.html", ""), ("app.js", "app.js"), ("cp437.js", "cp437.js"),
                           ("app.css", "app.css")):
            with self.subTest(name), open(os.path.join(installed, name), "rb") as f:
                req = urllib.request.Request(url.replace("/?", f"/{path}?"))
                with urllib.request.urlopen(req, timeout=10) as r:
                    self.assertEqual(r.read(), f.read())

    def test_help_and_version_of_every_program(self):
        version = project_version()
        for program in PROGRAMS:
            with self.subTest(program=program):
                r = self.run_installed(program, "--version")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, rf"^{re.escape(program)} {re.escape(version)} "
                                           r"\(commit [0-9a-f]{7,}(-modified)?|unknown\)\n$")
                r = self.run_installed(program, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("usage:", r.stdout)
                self.assertEqual(r.stderr, "")
        # For the doors only an argument of exactly --help is one: anything else is a node
        # number, which this is not.
        for arg in ("--helpme", "-h", "--VERSION"):
            r = self.run_installed("joindoor_fossil", arg)
            self.assertEqual(r.returncode, 65, (arg, r.stderr))
            self.assertIn(f'"{arg}" is not a node number', r.stderr)

    def test_every_start_up_failure_says_what_to_fix_with_its_exit_code(self):
        board = self.board()
        os.remove(os.path.join(board, "NODE1", "KVDOOR.1"))
        os.makedirs(os.path.join(board, "NODE2"), exist_ok=True)
        shutil.copy(os.path.join(board, "CONFIG.1"), os.path.join(board, "CONFIG.2"))
        r = self.run_installed("kvrec", "set", os.path.join(board, "CONFIG.2"), "NodeDir=NODE2")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.run_installed("kvrec", "board", os.path.join(board, "spare"))
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.copy(os.path.join(board, "spare", "NODE1", "KVDOOR.1"),
                    os.path.join(board, "NODE2", "KVDOOR.2"))
        wired = {"JOINDOOR_COM1": "fd:0"}
        cases = [  # program, arguments, settings, exit code, what the last line says
            ("joindoor_fossil", [], wired, 64, ["no node number"]),
            ("joindoor_fossil", ["x1"], wired, 65, ['"x1" is not a node number']),
            ("joindoor_fossil", ["1"], {"SYSTEM": None}, 78, ["SYSTEM is not set"]),
            ("joindoor_fossil", ["9"], wired, 66,
             ["configuration record", f'host path "{board}/CONFIG.9"']),
            ("joindoor_fossil", ["1"], wired, 67,
             ["drop file", f'host path "{board}/NODE1/KVDOOR.1"']),
            ("joindoor_fossil", ["2"], {}, 69, ["COM1", "not wired", "JOINDOOR_COM1"]),
            ("joindoor_uart", ["2"], {"JOINDOOR_COM1": "fd:0,base=2F8"}, 69,
             ["no UART answers at base 3F8h, IRQ 4", "UartBase"]),
        ]
        for program, args, settings, code, says in cases:
            with self.subTest(program=program, args=args, settings=settings):
                env = dict(self.env, SYSTEM=board, JOINDOOR_CONSOLE="none")
                for key, value in settings.items():
                    if value is None:
                        env.pop(key)
                    else:
                        env[key] = value
                # A caller's socket on standard input, for the line settings that wire one.
                door_end, caller_end = socket.socketpair()
                try:
                    r = subprocess.run([os.path.join(self.bin, program), *args], env=env,
                                       cwd=board, stdin=door_end, capture_output=True,
                                       text=True, timeout=30)
                finally:
                    door_end.close()
                    caller_end.close()
                self.assertEqual(r.returncode, code, r.stderr)
                last = r.stderr.splitlines()[-1]
                for piece in says:
                    self.assertIn(piece, last)

    def telnet_caller(self, port):
        caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(caller.close)
        return caller

    def join_and_read_the_welcome(self, caller, board, node=1):
        caller.wait_for("Press Enter to join", bbs.joining("General Chat"))
        caller.keys("Enter")
        caller.wait_for("Welcome to the board", "Connection closed")
        drop = bbs.dump("door", os.path.join(board, f"NODE{node}", f"KVDOOR.{node}"))
        self.assertEqual(drop["ConfNumber"], "1")

    def unit(self, name, board):
        """The shipped unit's [Service] or [Socket] settings, the board's paths in place of the
        example's and the installed programs in place of /usr/bin."""
        settings = []
        with open(os.path.join(self.units, name)) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith(("#", "[")):
                    key, _, value = line.partition("=")
                    value = value.replace("/srv/bbs", board).replace("/usr/bin/", self.bin + "/")
                    settings.append((key, value))
        return settings

    @unittest.skipUnless(ACTIVATE, "systemd-socket-activate is not installed")
    def test_the_socket_activated_unit_serves_a_telnet_caller_on_a_new_board(self):
        board = self.board()
        socket_unit = dict(self.unit("joindoor@.socket", board))
        self.assertEqual(socket_unit["Accept"], "yes")
        self.assertEqual(socket_unit["ListenStream"], "%i")
        service = self.unit("joindoor@.service", board)
        port = remote.free_port()
        argv = [ACTIVATE, "-l", f"127.0.0.1:{port}", "--accept"]
        for key, value in service:
            if key == "Environment":
                # The port base that makes this test's free port node 1.
                if value.startswith("NODE_PORT_BASE="):
                    value = f"NODE_PORT_BASE={port - 1}"
                argv += ["-E", value]
        # systemd's own substitution of the command line: the instance it names the connection
        # by (its number, the local and the remote address), $$ and %% for a $ and a % it
        # leaves alone.
        instance = f"0-127.0.0.1:{port}-127.0.0.1:50000"
        command = dict(service)["ExecStart"].replace("%i", instance)
        exec_start = shlex.split(command.replace("$$", "$").replace("%%", "%"))
        cwd = dict(service)["WorkingDirectory"]
        activator = subprocess.Popen(argv + exec_start, cwd=cwd, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, activator)
        remote.wait_listening(port, activator)
        caller = self.telnet_caller(port)
        self.join_and_read_the_welcome(caller, board)
        # The node's next caller gets the door again, on a fresh connection.
        again = self.telnet_caller(port)
        again.wait_for("Press Enter to join", bbs.joining("General Chat"))

    @unittest.skipUnless(ACTIVATE, "systemd-socket-activate is not installed")
    def test_the_inetd_line_serves_a_telnet_caller(self):
        board = self.board()
        with open(os.path.join(self.doc, "examples", "inetd.conf")) as f:
            line = next(l for l in f if l.strip() and not l.startswith("#"))
        line = line.replace("/srv/bbs", board).replace("/usr/bin/joindoor", self.bin + "/joindoor")
        fields = shlex.split(line)
        self.assertEqual(fields[1:4], ["stream", "tcp", "nowait"])
        program, argv = fields[5], fields[6:]  # inetd's program, then its argv from argv[0]
        port = remote.free_port()
        activator = subprocess.Popen([ACTIVATE, "-l", f"127.0.0.1:{port}", "--inetd", "--accept",
                                      program, *argv[1:]], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, activator)
        remote.wait_listening(port, activator)
        self.join_and_read_the_welcome(self.telnet_caller(port), board)

    def test_the_launcher_runs_two_nodes_side_by_side(self):
        board = self.board(2)
        port = remote.free_port()
        launcher = subprocess.Popen([os.path.join(self.doc, "examples", "joindoor-launch"), board,
                                     "2", f"127.0.0.1:{port}"], env=self.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.stop, launcher)
        bbs.wait_until(lambda: remote.listening(port), "the launcher listening", lambda: "")
        first, second = self.telnet_caller(port), self.telnet_caller(port)
        for caller in (first, second):
            caller.wait_for("Press Enter to join", bbs.joining("General Chat"))
        # Both nodes are busy: a third caller is told so and let go.
        with socket.create_connection(("127.0.0.1", port), timeout=20) as third:
            self.assertIn(b"Every node is busy", remote.read_until(third, b"busy"))
        for caller in (first, second):
            caller.keys("Enter")
            caller.wait_for("Welcome to the board", "Connection closed")
        for node in (1, 2):
            drop = bbs.dump("door", os.path.join(board, f"NODE{node}", f"KVDOOR.{node}"))
            self.assertEqual(drop["ConfNumber"], "1", f"node {node}")

    stop = staticmethod(bbs.stop_process)


if __name__ == "__main__":
    unittest.main()
