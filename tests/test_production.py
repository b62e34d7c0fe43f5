"""The board in production, from the package's own files rather than the build tree: the .deb
(JOINDOOR_DEB, or build/deb's package when it is newer than the build's programs; .ci/run runs
this suite once more after `make deb`), or else the tree `cmake --install` makes, which is what
the package is made of. As root, the README's set-up commands run as written (with a free port
for each fixed one and a scratch directory for /srv/bbs), the board's user made from the
package's sysusers.d file, and each call goes through the shipped socket unit's command line and
environment, parsed from the installed unit files and run as the unit's user, with
systemd-socket-activate handing over the connection as descriptor 3, to a real telnet client."""
import glob
import gzip
import os
import pwd
import grp
import re
import select
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from test_call_log import without_logger  # noqa: E402

ACTIVATE = shutil.which("systemd-socket-activate")
SYSUSERS = shutil.which("systemd-sysusers")
ANALYZE = shutil.which("systemd-analyze")
IS_ROOT = os.geteuid() == 0
# What systemd gives a system service's processes as their PATH.
SERVICE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The exposure `systemd-analyze security` may rate each shipped unit at, at most.
EXPOSURE_LIMITS = {"joindoor@.service": 1.5, "joindoor-web.service": 2.0}


def package_file():
    """The package to test, or None: JOINDOOR_DEB, or the one `make deb` left in build/deb when it
    was made after the programs it would hold (an older one packs programs since rebuilt)."""
    named = os.environ.get("JOINDOOR_DEB")
    if named:
        return os.path.abspath(named)
    debs = [d for d in glob.glob(os.path.join(bbs.BUILD, "deb", "joindoor_*.deb"))
            if "-dbgsym_" not in d]
    door = os.path.join(bbs.BUILD, "joindoor_fossil")
    if len(debs) != 1 or not os.path.exists(door):
        return None
    return debs[0] if os.path.getmtime(debs[0]) >= os.path.getmtime(door) else None


def unit_settings(path):
    """A unit file's settings as (section, key, value), in order; comments left out."""
    settings, section = [], ""
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.append((section, key, value))
    return settings


def one(settings, key):
    values = [v for _, k, v in settings if k == key]
    if len(values) != 1:
        raise AssertionError(f"{key}= is set {len(values)} times")
    return values[0]


def open_text(path):
    """A text file of the installed tree, or its gzipped form (man pages and the README are
    compressed in the package)."""
    if os.path.exists(path):
        return open(path, encoding="utf-8")
    return gzip.open(path + ".gz", "rt", encoding="utf-8")


def tree(top):
    """Every path under `top` (relative), with the bytes of each file and None for a directory."""
    found = {}
    for where, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(where, name), top)] = None
        for name in files:
            with open(os.path.join(where, name), "rb") as f:
                found[os.path.relpath(os.path.join(where, name), top)] = f.read()
    return found


class Production(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="joindoor-production-")
        # The board's user must reach the installed programs and the boards below this.
        os.chmod(cls.work, 0o755)
        cls.root = os.path.join(cls.work, "root")
        os.mkdir(cls.root)
        cls.deb = package_file()
        if cls.deb:
            r = subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], capture_output=True,
                               text=True, timeout=120)
        else:
            r = subprocess.run(["cmake", "--install", bbs.BUILD, "--prefix", "/usr"],
                               env=dict(os.environ, DESTDIR=cls.root), capture_output=True,
                               text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)
        os.chmod(cls.root, 0o755)
        cls.bin = os.path.join(cls.root, "usr", "bin")
        cls.units = os.path.join(cls.root, "usr", "lib", "systemd", "system")
        cls.sysusers = os.path.join(cls.root, "usr", "lib", "sysusers.d", "joindoor.conf")
        cls.doc = os.path.join(cls.root, "usr", "share", "doc", "joindoor")
        cls.user = one(unit_settings(os.path.join(cls.units, "joindoor@.service")), "User")
        if IS_ROOT and SYSUSERS:
            # What the package's postinst does on the machine it is installed on.
            r = subprocess.run([SYSUSERS, cls.sysusers], capture_output=True, text=True,
                               timeout=60)
            if r.returncode != 0:
                raise AssertionError(r.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.runtime = {}  # each started socket unit's runtime directory, by its instance

    def scratch(self, name):
        path = tempfile.mkdtemp(prefix=name + "-", dir=self.work)
        os.chmod(path, 0o755)
        return path

    def readme_block(self, after):
        """The indented command lines that follow the README paragraph ending in `after`."""
        with open_text(os.path.join(self.doc, "README.md")) as f:
            text = f.read()
        start = text.index(after) + len(after)
        lines = []
        for line in text[start:].lstrip("\n").splitlines():
            if not line.startswith("    "):
                break
            lines.append(line.strip())
        self.assertTrue(lines, f"no commands after {after!r}")
        return lines

    def installed(self, argv, board):
        """A README command line with the installed programs and the scratch board in place."""
        argv = [a.replace("/srv/bbs", board) for a in argv]
        if os.path.exists(os.path.join(self.bin, argv[0])):
            argv[0] = os.path.join(self.bin, argv[0])
        return argv

    def dump(self, path):
        r = subprocess.run([os.path.join(self.bin, "kvrec"), "dump", "--type", "door", path],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return dict(line.partition("=")[::2] for line in r.stdout.splitlines())

    def assert_owned_by(self, top, user):
        pw = pwd.getpwnam(user)
        wrong = [path for path in [top] + [os.path.join(w, n) for w, ds, fs in os.walk(top)
                                           for n in ds + fs]
                 if os.lstat(path)[4:6] != (pw.pw_uid, pw.pw_gid)]
        self.assertEqual(wrong, [], f"not {user}'s")

    def start_socket_unit(self, instance, board):
        """systemd's part of `systemctl enable --now joindoor@INSTANCE.socket` for one node: the
        shipped socket unit listens (on a free loopback port in place of INSTANCE) and each
        connection runs the shipped service's ExecStart as systemd would, with its instance name
        for a connection to port INSTANCE, its Environment= and the variables systemd sets for
        User=, in its WorkingDirectory as its User and Group, with its UMask, its
        RuntimeDirectory (RUNTIME_DIRECTORY) and a /tmp of its own (PrivateTmp: TMPDIR, as no
        mount namespace is made here). Returns the port."""
        sock = unit_settings(os.path.join(self.units, "joindoor@.socket"))
        self.assertEqual(one(sock, "ListenStream"), "%i")
        self.assertEqual(one(sock, "Accept"), "yes")
        service = unit_settings(os.path.join(self.units, "joindoor@.service"))
        pw = pwd.getpwnam(one(service, "User"))
        gid = grp.getgrnam(one(service, "Group")).gr_gid
        env = {"PATH": SERVICE_PATH, "HOME": pw.pw_dir, "USER": pw.pw_name,
               "LOGNAME": pw.pw_name, "SHELL": pw.pw_shell}
        for value in (v for _, k, v in service if k == "Environment"):
            key, _, val = value.partition("=")
            env[key] = val.replace("/srv/bbs", board)
        self.assertEqual(one(service, "PrivateTmp"), "yes")
        env["TMPDIR"] = self.scratch("private-tmp")
        os.chmod(env["TMPDIR"], 0o1777)
        runtime = os.path.join(self.scratch("run"), one(service, "RuntimeDirectory"))
        os.mkdir(runtime, int(one(service, "RuntimeDirectoryMode"), 8))
        os.chown(runtime, pw.pw_uid, gid)
        env["RUNTIME_DIRECTORY"] = runtime
        name = f"0-127.0.0.1:{instance}-127.0.0.1:50000"
        command = one(service, "ExecStart").replace("%i", name)
        command = command.replace("$$", "$").replace("%%", "%").replace("/usr/bin/",
                                                                          self.bin + "/")
        port = remote.free_port()
        argv = [ACTIVATE, "-l", f"127.0.0.1:{port}", "--accept"]
        for key, value in env.items():
            argv += ["-E", f"{key}={value}"]
        argv += ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={gid}", "--init-groups", "--"]
        argv += shlex.split(command)
        cwd = one(service, "WorkingDirectory").replace("/srv/bbs", board)
        activator = subprocess.Popen(argv, cwd=cwd, env={"PATH": SERVICE_PATH},
                                     umask=int(one(service, "UMask"), 8),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, activator)
        remote.wait_listening(port, activator)
        self.runtime[instance] = runtime
        return port

    def caller(self, command):
        caller = bbs.Tmux(command, {}, rows=25)
        self.addCleanup(caller.close)
        return caller

    stop = staticmethod(bbs.stop_process)

    # --- What the package holds -----------------------------------------------------------

    @unittest.skipUnless(SYSUSERS, "systemd-sysusers is not installed")
    def test_the_package_makes_the_user_the_units_run_as(self):
        # The package's sysusers.d file, applied to an empty system tree.
        system = self.scratch("sysroot")
        os.mkdir(os.path.join(system, "etc"))
        r = subprocess.run([SYSUSERS, f"--root={system}", self.sysusers], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(system, "etc", "passwd")) as f:
            users = {line.split(":")[0]: line.rstrip("\n").split(":") for line in f}
        with open(os.path.join(system, "etc", "group")) as f:
            groups = {line.split(":")[0]: line.rstrip("\n").split(":") for line in f}
        for unit in ("joindoor@.service", "joindoor-web.service"):
            with self.subTest(unit=unit):
                settings = unit_settings(os.path.join(self.units, unit))
                user, group = one(settings, "User"), one(settings, "Group")
                self.assertIn(user, users)
                self.assertIn(group, groups)
                self.assertEqual(users[user][3], groups[group][2])  # the user's own group
        entry = users[self.user]
        self.assertLess(int(entry[2]), 1000)  # a system user
        self.assertEqual(entry[5], "/srv/bbs")
        self.assertEqual(entry[6], "/usr/sbin/nologin")
        service = unit_settings(os.path.join(self.units, "joindoor@.service"))
        self.assertEqual(one(service, "WorkingDirectory"), entry[5])
        self.assertEqual(one(service, "ReadWritePaths"), entry[5])
        self.assertIn(f"SYSTEM={entry[5]}",
                      [v for _, k, v in service if k == "Environment"])

    @unittest.skipUnless(ANALYZE, "systemd-analyze is not installed")
    def test_the_units_are_confined(self):
        for unit, limit in EXPOSURE_LIMITS.items():
            with self.subTest(unit=unit):
                r = subprocess.run([ANALYZE, "security", "--offline=true", unit],
                                   cwd=self.units, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", r.stdout)
                self.assertIsNotNone(found, r.stdout[-2000:])
                self.assertLessEqual(float(found.group(1)), limit)
        # The caller's connection is passed in by the socket unit: the door's own unit needs no
        # IP of its own, and Unix sockets only.
        service = unit_settings(os.path.join(self.units, "joindoor@.service"))
        self.assertEqual(one(service, "IPAddressDeny"), "any")
        self.assertEqual(one(service, "RestrictAddressFamilies"), "AF_UNIX")
        # An allow list of the system service set (fork and exec for the @DOOR: children among
        # it) and the door's own confinement calls, nothing taken out of it, failing with EPERM.
        filters = [v.split() for _, k, v in service if k == "SystemCallFilter"]
        self.assertEqual(filters[0], ["@system-service"])
        self.assertEqual([f for f in filters if any(c.startswith("~") for c in f)], [])
        self.assertIn("landlock_restrict_self", filters[1])
        self.assertEqual(one(service, "SystemCallErrorNumber"), "EPERM")
        sock = unit_settings(os.path.join(self.units, "joindoor@.socket"))
        self.assertGreater(int(one(sock, "MaxConnections")),
                           int(one(sock, "MaxConnectionsPerSource")))

    @unittest.skipUnless(package_file(), "no package built after the programs (make deb)")
    def test_the_package_changes_nothing_of_the_example_board_and_enables_nothing(self):
        # What the package build made of the example board is what the build installs.
        plain = self.scratch("plain")
        r = subprocess.run(["cmake", "--install", bbs.BUILD, "--prefix", "/usr"],
                           env=dict(os.environ, DESTDIR=plain), capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        board = os.path.join("usr", "share", "doc", "joindoor", "example-board")
        shipped, built = tree(os.path.join(self.root, board)), tree(os.path.join(plain, board))
        self.assertIn("CONFIG.1", shipped)
        self.assertIn(os.path.join("TEXT", "NEWS.PCB"), shipped)
        self.assertEqual(sorted(shipped), sorted(built))
        self.assertEqual([p for p in shipped if shipped[p] != built[p]], [])
        # Node 1's drop file is the board's own, not what the last demo run left in build/demo.
        self.assertEqual(shipped[os.path.join("NODE1", "KVDOOR.1")], shipped["KVDOOR.1.local"])
        # Nothing is enabled or started on installing: no unit link, no enable or start in the
        # maintainer scripts.
        control = self.scratch("control")
        r = subprocess.run(["dpkg-deb", "-e", self.deb, control], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "etc", "systemd")))
        for script in os.listdir(control):
            with open(os.path.join(control, script), errors="replace") as f:
                text = f.read()
            with self.subTest(script=script):
                self.assertNotRegex(text, r"deb-systemd-helper\s+enable|systemctl\s+(enable|start)"
                                          r"|deb-systemd-invoke\s+start")

    def test_every_page_names_the_browser_view_and_shows_installed_paths(self):
        man = os.path.join(self.root, "usr", "share", "man")
        pages = [os.path.join("man1", p) for p in ("joindoor.1", "kvrec.1", "joindoor-view.1")]
        pages.append(os.path.join("man5", "joindoor.5"))
        for page in pages:
            with self.subTest(page=page), open_text(os.path.join(man, page)) as f:
                text = f.read()
            see_also = text[text.index(".Sh SEE ALSO"):].split("\n.Sh ")[0]
            self.assertIn(".Xr joindoor-web 1", see_also, page)
        with open_text(os.path.join(man, "man1", "joindoor-web.1")) as f:
            text = f.read()
        examples = text[text.index(".Sh EXAMPLES"):].split("\n.Sh ")[0]
        self.assertNotIn("build/", examples)
        self.assertIn("/usr/share/joindoor/web", examples)
        self.assertTrue(os.path.exists(os.path.join(self.root, "usr", "share", "joindoor", "web",
                                                    "index.html")))

    # --- The README's set-up, as root -------------------------------------------------------

    @unittest.skipUnless(IS_ROOT, "the board's user and its calls need root")
    @unittest.skipUnless(ACTIVATE and SYSUSERS, "systemd-socket-activate or systemd-sysusers "
                                                "is not installed")
    def test_the_readme_set_up_serves_callers_through_the_socket_units(self):
        commands = self.readme_block("to a caller on node 1, served by the shipped socket unit, "
                                     "as\nroot:\n")
        self.assertEqual(len(commands), 4, commands)
        install, board_cmd, enable, call = (shlex.split(c) for c in commands)
        # 1. The package, which this suite's tree is, and the user its postinst made.
        self.assertEqual(install[:2], ["apt", "install"])
        self.assertRegex(install[2], r"^\./build/deb/joindoor_[0-9.]+_[a-z0-9]+\.deb$")
        if self.deb and not os.environ.get("JOINDOOR_DEB"):
            self.assertEqual(os.path.abspath(os.path.join(bbs.SOURCE, install[2])),
                             os.path.abspath(self.deb))
        pw = pwd.getpwnam(self.user)
        # 2. The board, given to that user.
        board = os.path.join(self.scratch("srv"), "bbs")
        r = subprocess.run(self.installed(board_cmd, board), capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--owner", board_cmd)
        self.assertIn(self.user, board_cmd)
        self.assert_owned_by(board, self.user)
        # 3. The two nodes' socket units.
        self.assertEqual(enable[:3], ["systemctl", "enable", "--now"])
        instances = [re.fullmatch(r"joindoor@(\d+)\.socket", u).group(1) for u in enable[3:]]
        self.assertEqual(instances, ["2321", "2322"])
        ports = {instance: self.start_socket_unit(instance, board) for instance in instances}
        # 4. A caller on node 1, exactly as the README calls.
        self.assertEqual(call[:2], ["telnet", "localhost"])
        first = self.caller(" ".join(call[:2] + [str(ports[call[2]])]))
        first.wait_for("Press Enter to join", bbs.joining("General Chat"))
        first.keys("Enter")
        first.wait_for("Welcome to the board", "Connection closed")
        drop = os.path.join(board, "NODE1", "KVDOOR.1")
        self.assertEqual(self.dump(drop)["ConfNumber"], "1")
        self.assertEqual(os.lstat(drop)[4:6], (pw.pw_uid, pw.pw_gid))
        # Node 2 serves its own caller, and a second caller there while the first is on is
        # let go, the first call going on.
        second = self.caller(f"telnet localhost {ports['2322']}")
        second.wait_for("Press Enter to join", bbs.joining("General Chat"))
        # The door publishes its screen in the unit's runtime directory, the user's alone.
        views = glob.glob(os.path.join(self.runtime["2322"], "*", "*.sock"))
        self.assertEqual(len(views), 1, views)
        self.assertTrue(stat.S_ISSOCK(os.lstat(views[0]).st_mode))
        self.assertEqual(os.lstat(views[0]).st_uid, pw.pw_uid)
        with socket.create_connection(("127.0.0.1", ports["2322"]), timeout=20) as busy:
            busy.settimeout(20)
            got = b""
            while True:
                data = busy.recv(4096)
                if not data:
                    break
                got += data
        self.assertNotIn(b"Press Enter to join", got)
        # In the door's own words, before the close.
        self.assertIn(b"Node 2 is busy, please call again later.\r\n", got)
        second.keys("2")
        second.wait_for(bbs.joining("Local Talk"))
        second.keys("Enter")
        second.wait_for("Connection closed")
        node2 = self.dump(os.path.join(board, "NODE2", "KVDOOR.2"))
        self.assertEqual(node2["ConfNumber"], "2")
        self.assert_owned_by(board, self.user)

    @unittest.skipUnless(IS_ROOT, "the board's user and its calls need root")
    @unittest.skipUnless(ACTIVATE and SYSUSERS, "systemd-socket-activate or systemd-sysusers "
                                                "is not installed")
    @unittest.skipUnless(package_file(), "no package built after the programs (make deb)")
    def test_the_example_board_from_the_package_serves_a_caller(self):
        commands = self.readme_block("given to `bbs`, serves\ncallers through the same units:\n")
        board = os.path.join(self.scratch("srv"), "bbs")
        for line in commands:
            line = line.replace("/usr/share/doc/joindoor", self.doc).replace("/srv/bbs", board)
            r = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, (line, r.stderr))
        self.assert_owned_by(board, self.user)
        port = self.start_socket_unit("2321", board)
        caller = self.caller(f"telnet localhost {port}")
        caller.wait_for("Press Enter to join", bbs.joining("General Chat"))
        caller.keys("Enter")
        caller.wait_for("Connection closed")
        drop = self.dump(os.path.join(board, "NODE1", "KVDOOR.1"))
        self.assertEqual(drop["ConfName"].split()[-2:], ["General", "Chat"])

    # --- What a sysop meets on the first day, from the installed programs as the board's user

    def user_board(self):
        """A board as the README makes it, given to the board's user."""
        board = os.path.join(self.scratch("srv"), "bbs")
        r = subprocess.run([os.path.join(self.bin, "kvrec"), "board", "--owner", self.user, board,
                            "2"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return board

    def as_user(self, argv):
        pw = pwd.getpwnam(self.user)
        return ["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--init-groups",
                "--"] + argv

    def door_env(self, board, **settings):
        pw = pwd.getpwnam(self.user)
        tmp = self.scratch("tmp")
        os.chmod(tmp, 0o1777)
        env = {"PATH": SERVICE_PATH, "HOME": pw.pw_dir, "USER": pw.pw_name, "TMPDIR": tmp,
               "SYSTEM": board, "JOINDOOR_CONSOLE": "none", "JOINDOOR_LOG": "off"}
        env.update(settings)
        return env

    def door(self, board, env, program="joindoor_fossil", node="1", prefix=()):
        proc = subprocess.Popen(list(prefix) + self.as_user([os.path.join(self.bin, program),
                                                             node]),
                                env=env, cwd=board, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stderr_line(proc, timeout=20):
        """The next line the process writes on standard error ("" at its end or the deadline)."""
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.stderr], [], [], left)[0]:
                break
            byte = os.read(proc.stderr.fileno(), 1)  # unbuffered: select sees what is left
            if not byte:
                break
            got += byte
        return got.decode(errors="replace").rstrip("\n")

    @unittest.skipUnless(IS_ROOT and SYSUSERS, "the board's user needs root and systemd-sysusers")
    def test_a_listen_door_checks_first_holds_its_node_and_shows_in_roots_list(self):
        board = self.user_board()
        pw = pwd.getpwnam(self.user)
        runtime = os.path.join(self.scratch("run"), "joindoor")
        os.mkdir(runtime, 0o700)
        os.chown(runtime, pw.pw_uid, pw.pw_gid)
        # Checks that fail end the door at once, and the port never takes a caller.
        for what, settings in (("no SYSTEM", {"SYSTEM": ""}),
                               ("a missing board", {"SYSTEM": os.path.join(board, "gone")})):
            with self.subTest(what):
                port = remote.free_port()
                env = self.door_env(board, JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet",
                                    **settings)
                r = subprocess.run(self.as_user([os.path.join(self.bin, "joindoor_fossil"), "1"]),
                                   env=env, cwd=board, capture_output=True, text=True,
                                   timeout=30, stdin=subprocess.DEVNULL)
                self.assertIn(r.returncode, (66, 78), r.stderr)
                self.assertNotIn("waiting for a caller", r.stderr)
                self.assertFalse(remote.listening(port))
        # A door whose checks pass says where it waits, holding its node.
        env = self.door_env(board, JOINDOOR_COM1="listen:127.0.0.1:0,telnet",
                            RUNTIME_DIRECTORY=runtime)
        first = self.door(board, env)
        line = self.stderr_line(first)
        self.assertRegex(line, r"^waiting for a caller on 127\.0\.0\.1:\d+$")
        port = int(line.rsplit(":", 1)[1])
        self.assertTrue(remote.listening(port))
        second = subprocess.run(
            self.as_user([os.path.join(self.bin, "joindoor_uart"), "1"]),
            env=self.door_env(board, JOINDOOR_COM1=f"listen:127.0.0.1:{remote.free_port()}"),
            cwd=board, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 75, second.stderr)
        self.assertIn("node 1 is in use", second.stderr)
        # Root's list names the waiting door and its user.
        r = subprocess.run([os.path.join(self.bin, "joindoor-view"), "--list"],
                           env={"PATH": SERVICE_PATH, "HOME": "/root",
                                "RUNTIME_DIRECTORY": runtime},
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"board {board} (user {self.user})", r.stdout)
        self.assertEqual(first.poll(), None)
        # The first door still takes its caller.
        with socket.create_connection(("127.0.0.1", port), timeout=20) as caller:
            self.assertIn(b"Press Enter to join", remote.read_until(caller, b"Press Enter to join"))

    @unittest.skipUnless(IS_ROOT and SYSUSERS, "the board's user needs root and systemd-sysusers")
    def test_a_read_only_drop_file_is_refused_before_any_caller(self):
        board = self.user_board()
        drop = os.path.join(board, "NODE1", "KVDOOR.1")
        os.chmod(drop, 0o444)
        with open(drop, "rb") as f:
            before = f.read()
        for program in ("joindoor_fossil", "joindoor_uart"):
            with self.subTest(program=program):
                port = remote.free_port()
                env = self.door_env(board, JOINDOOR_COM1=f"listen:127.0.0.1:{port},telnet")
                r = subprocess.run(self.as_user([os.path.join(self.bin, program), "1"]), env=env,
                                   cwd=board, capture_output=True, text=True, timeout=30,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 73, r.stderr)
                self.assertRegex(r.stderr, rf"user {self.user} may not write "
                                           rf"{re.escape(drop)}: .*\(fix: ")
                self.assertNotIn("waiting for a caller", r.stderr)
                self.assertFalse(remote.listening(port))
                with open(drop, "rb") as f:
                    self.assertEqual(f.read(), before)

    @unittest.skipUnless(IS_ROOT and SYSUSERS, "the board's user needs root and systemd-sysusers")
    def test_the_call_log_without_a_listener_is_one_notice_and_the_calls_lines(self):
        prefix = without_logger(self)
        board = self.user_board()
        server = remote.Server()
        self.addCleanup(server.close)
        env = self.door_env(board, JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}")
        del env["JOINDOOR_LOG"]  # the default: syslog
        proc = self.door(board, env, prefix=prefix)
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        conn.wait_for(bbs.joining("General Chat"))
        conn.send(b"\r")
        conn.wait_for("Welcome to the board")
        self.assertEqual(remote.wait_exit(proc), 0)
        lines = proc.stderr.read().decode().splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[0], r"^call log: no syslog listener at /dev/log \(.+\); "
                                   r"the call's log lines go to standard error$")
        self.assertRegex(lines[1], r"^call log: node 1 call start: ")
        self.assertRegex(lines[2], r"^call log: node 1 call end: .*exit code 0$")


if __name__ == "__main__":
    unittest.main()
