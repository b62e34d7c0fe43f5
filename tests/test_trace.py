"""JOINDOOR_TRACE: a call traced by both programs, to a file a sysop can read: the header line
with its cap, the files opened, the caller's keys on the line, and for each program what its
serial hardware did (FOSSIL calls; UART registers and interrupts by name), the link operations
the kit made and the call clock's start; a list of kinds
traces those alone, and a value that names no kind the door knows ends the run at start.

The trace covers the whole run: its first lines name the program, its arguments, the working
directory and the settings, its last lines the drop file and the exit code, however the run
ends. It never holds the door up (a FIFO nobody reads is refused at start, a full one loses what
it cannot take and the door still serves and ends), it is its owner's alone, and no value in a
setting can add a line of its own to standard error."""
import fcntl
import os
import pwd
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

STAMP = re.compile(r"^\d+\.\d{6} (line|keys|fossil|uart|pic|irq|files|link|clock|start|end) +\S")
RUN = ("start", "end")  # the run's own lines, written whatever kinds are traced
END = re.compile(r"^\d+\.\d{6} end    (.*)$")
BOARD_USER = "joindoor-trace"


def events(lines):
    """The event lines of a trace: neither its header nor the run's start and end."""
    return [line for line in lines[1:] if line.split()[1] not in RUN]


def board_user(test):
    """A dedicated system user to run the door as, where file modes matter (made once)."""
    if os.geteuid() != 0:
        test.skipTest("making a dedicated system user to run the door as needs root")
    if not shutil.which("useradd") or not shutil.which("setpriv"):
        test.skipTest("useradd and setpriv are needed to run the door as a system user")
    try:
        user = pwd.getpwnam(BOARD_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", BOARD_USER], check=True, capture_output=True)
        user = pwd.getpwnam(BOARD_USER)
    for program in bbs.PROGRAMS:
        if subprocess.run(as_user(user) + [bbs.program(program), "--version"],
                          capture_output=True).returncode != 0:
            test.skipTest(f"user {BOARD_USER} cannot run {bbs.program(program)} (a directory "
                          "above the build is closed to other users)")
    return user


def as_user(user):
    """The command prefix that runs a program as `user`, with its group and no other."""
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
            "--"]


def give(path, user):
    for root, dirs, files in os.walk(path):
        os.chown(root, user.pw_uid, user.pw_gid)
        for name in files:
            os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)


class Traced(unittest.TestCase):
    def call(self, program, kinds=""):
        site = bbs.RemoteBbs({"StatusLineOn": 0})
        self.addCleanup(site.cleanup)
        path = os.path.join(site.dir, "call.trace")
        server = remote.Server()
        self.addCleanup(server.close)
        proc = remote.start_door(program, site, f"connect:127.0.0.1:{server.port}",
                                 settings={"JOINDOOR_TRACE": path + kinds})
        self.addCleanup(bbs.end_processes, [proc])
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        self.assertEqual(remote.join_the_second(conn, proc), 0)
        with open(path, encoding="utf-8") as f:
            return site, f.read().splitlines()

    def test_both_programs_trace_the_call(self):
        expected = {
            bbs.FOSSIL: ["fossil INT 14h AH=04 (initialise)", "fossil INT 14h AH=02 (receive)"],
            bbs.UART: ["uart   COM1 3F8 in  RBR 32", "uart   COM1 3FB out LCR", "irq    vector 0C (IRQ 4)",
                       "pic    PIC1 20 out"],
        }
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site, lines = self.call(program)
                self.assertRegex(lines[0], r"^joindoor trace of line,keys,fossil,uart,pic,irq,"
                                           r"files,link,clock; at most \d+ bytes$")
                for line in lines[1:]:
                    self.assertRegex(line, STAMP)
                self.assertEqual(os.stat(path_of(site)).st_mode & 0o7777, 0o600)
                text = "\n".join(lines)
                self.assertIn(f'files  open "{site.dir}\\a.nfo" = "{site.dir}/a.nfo": handle', text)
                self.assertIn('line   COM1 in 1 byte: 32  "2"', text)
                self.assertIn("line   COM1 out ", text)
                # The link's operations: the start on the node's port, the caller's key taken,
                # a run of the menu sent as one line with its length.
                self.assertRegex(text, r"link   StartCall COM1 at \d+, remote = ok")
                self.assertIn('link   PortReceiveChar = 1 byte: 32  "2"', text)
                self.assertRegex(text, r"link   SendRemoteText \d+ bytes: ")
                self.assertIn("clock  timers started: ", text)
                for want in expected[program]:
                    self.assertIn(want, text)

    def test_a_list_of_kinds_traces_those_alone(self):
        _, lines = self.call(bbs.UART, ":files,irq")
        self.assertEqual(lines[0].split(";")[0], "joindoor trace of irq,files")
        kinds = {line.split()[1] for line in events(lines)}
        self.assertEqual(kinds, {"files", "irq"})

    def test_the_link_is_one_line_per_operation_and_a_menu_wait_does_not_flood(self):
        _, lines = self.call(bbs.FOSSIL, ":link,clock")
        self.assertEqual(lines[0].split(";")[0], "joindoor trace of link,clock")
        noted = events(lines)
        ops = [line.split(None, 3)[2] for line in noted]
        self.assertEqual(ops[0], "StartCall")
        self.assertIn("clock  timers started: 1800 s left, inactivity limit 300 s", noted[1])
        # The key poll asks at every look whether a key is there: noted only when the answer
        # changes, so the questions are no more than the keys taken, twice over.
        self.assertLessEqual(ops.count("PortCharReady"), 2 * ops.count("PortReceiveChar") + 1)

    def test_an_unknown_kind_ends_the_run_at_start(self):
        site = bbs.RemoteBbs()
        self.addCleanup(site.cleanup)
        proc = remote.start_door(bbs.FOSSIL, site, "stdio",
                                 settings={"JOINDOOR_TRACE": site.dir + "/t:disk"})
        self.addCleanup(bbs.end_processes, [proc])
        self.assertEqual(remote.wait_exit(proc), 1)
        self.assertIn(b"JOINDOOR_TRACE:", proc.stderr.read())


def path_of(site):
    return os.path.join(site.dir, "call.trace")


def hang_up(conn, proc):
    conn.close()


def send_term(conn, proc):
    proc.send_signal(signal.SIGTERM)


def send_hup(conn, proc):
    proc.send_signal(signal.SIGHUP)


def join_two(conn, proc):
    conn.send(b"2\r")
    conn.wait_for("Everybody read this")


def wait_time_up(conn, proc):
    conn.wait_for("Warning only 2 minutes left!!!")
    conn.wait_closed(timeout=30)


class TheWholeRun(unittest.TestCase):
    """The trace's first and last lines, for each way a run ends, in both programs."""

    def run_door(self, program, fields=None, settings=None, prepare=None, act=None):
        site = bbs.RemoteBbs(dict({"StatusLineOn": 0}, **(fields or {})))
        self.addCleanup(site.cleanup)
        if prepare:
            prepare(site)
        server = remote.Server()
        self.addCleanup(server.close)
        proc = remote.start_door(program, site, f"connect:127.0.0.1:{server.port}",
                                 settings=dict({"JOINDOOR_TRACE": path_of(site)},
                                               **(settings or {})))
        self.addCleanup(bbs.end_processes, [proc])
        if act:
            conn = server.accept(proc)
            self.addCleanup(conn.close)
            conn.wait_for(bbs.joining("General"))
            act(conn, proc)
        code = remote.wait_exit(proc, timeout=40)
        with open(path_of(site), encoding="utf-8") as f:
            return site, code, f.read().splitlines(), proc.stderr.read().decode()

    def check_start(self, program, site, lines, settings):
        self.assertRegex(lines[0], r"^joindoor trace of .*; at most \d+ bytes$")
        start = [line.split(None, 2)[2] for line in lines[1:] if line.split()[1] == "start"]
        self.assertRegex(start[0], r'^program "[^"]*/' + program + r'" = "/.*/' + program +
                         r'", version \d+\.\d+\.\d+ ')
        self.assertEqual(start[1], 'arguments "1"')
        self.assertEqual(start[2], f'working directory "{site.dir}"')
        self.assertIn(f'setting SYSTEM="{site.dir}"', start)
        self.assertIn(f'setting JOINDOOR_TRACE="{path_of(site)}"', start)
        self.assertIn('setting JOINDOOR_CONSOLE="none"', start)
        self.assertTrue(any(s.startswith('setting JOINDOOR_COM1="connect:127.0.0.1:')
                            for s in start), start)
        # The run's start comes before every event.
        after = next(i for i, line in enumerate(lines) if i and line.split()[1] != "start")
        self.assertEqual(after, len(start) + 1, lines[:after + 1])

    def test_first_and_last_lines_for_every_way_a_run_ends(self):
        drop = r'drop file "[^"]*\\KVDOOR\.1" = "[^"]*/KVDOOR\.1" '
        unknown = "drop file not written: the door ended before it knew the node's drop file"
        cases = [
            # what, fields, settings, prepare, act, exit code, drop file line, exit line
            ("the door's own end after the join", {}, {}, None, join_two, 0,
             drop + "written$", r"^exit code 0, joined$"),
            ("the caller hangs up", {}, {}, None, hang_up, 0,
             drop + "written$", r"^exit code 0, carrier lost$"),
            ("the time is used up", {"TimeLeft": 3}, {}, None, wait_time_up, 0,
             drop + "written$", r"^exit code 0, time used up$"),
            ("an end signal", {}, {}, None, send_term, 0,
             drop + "written$", r"^exit code 0, hung up by the sysop$"),
            ("a hang-up signal", {}, {}, None, send_hup, 0,
             drop + "written$", r"^exit code 0, carrier lost$"),
            ("a run-time error", {}, {},
             lambda site: os.remove(os.path.join(site.dir, "a.nfo")), None, 2,
             drop + "not written: the run ended with an error$",
             r"^exit code 2, ended by a run-time error, Runtime error 2 at [0-9A-F]{4}:[0-9A-F]{4}"
             r'\. \(DOS name ".*a\.nfo", host path ".*/a\.nfo": No such file or directory\)$'),
            ("a start-up check", {}, {},
             lambda site: os.remove(site.config_path), None, 66,
             "^" + re.escape(unknown) + "$",
             r"^exit code 66 \(the node's configuration record is not there: .*CONFIG\.1.*\)$"),
            ("a setting that cannot be honoured", {}, {"JOINDOOR_STALL_SECS": "soon"}, None,
             None, 1, r"^drop file not written: a setting could not be honoured$",
             r'^exit code 1, JOINDOOR_STALL_SECS: "soon" is not a whole number of seconds'),
        ]
        for program in bbs.PROGRAMS:
            for what, fields, settings, prepare, act, code, drop_line, exit_line in cases:
                with self.subTest(program=program, end=what):
                    site, got, lines, err = self.run_door(program, fields, settings, prepare,
                                                          act)
                    self.assertEqual(got, code, err)
                    self.check_start(program, site, lines, settings)
                    ends = [END.match(line).group(1) for line in lines if END.match(line)]
                    self.assertEqual(len(ends), 2, lines[-4:])
                    self.assertEqual(lines[-2:], [l for l in lines if END.match(l)], lines[-4:])
                    self.assertRegex(ends[0], drop_line)
                    self.assertRegex(ends[1], exit_line)


class NeverHeldUp(unittest.TestCase):
    """A trace that cannot be written to never keeps the door, nor the node, waiting."""

    def site_and_server(self):
        site = bbs.RemoteBbs({"StatusLineOn": 0})
        self.addCleanup(site.cleanup)
        server = remote.Server()
        self.addCleanup(server.close)
        return site, server

    def test_a_fifo_nobody_reads_ends_the_door_at_start_before_the_caller(self):
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site, server = self.site_and_server()
                fifo = os.path.join(site.dir, "t.fifo")
                os.mkfifo(fifo)
                proc = remote.start_door(program, site, f"connect:127.0.0.1:{server.port}",
                                         settings={"JOINDOOR_TRACE": fifo})
                self.addCleanup(bbs.end_processes, [proc])
                self.assertEqual(remote.wait_exit(proc), 1)
                self.assertEqual(proc.stderr.read().decode().splitlines(),
                                 [f'JOINDOOR_TRACE: "{fifo}" is a FIFO that nobody reads '
                                  "(start its reader first)"])
                readable, _, _ = select.select([server.sock], [], [], 0)
                self.assertEqual(readable, [], "no caller was taken")

    def test_a_full_fifo_loses_the_trace_and_an_end_signal_still_ends_the_call(self):
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site, server = self.site_and_server()
                fifo = os.path.join(site.dir, "t.fifo")
                os.mkfifo(fifo)
                # A reader that never reads, and a pipe already full.
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, reader)
                filler = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                try:
                    while True:
                        os.write(filler, b"x" * 4096)
                except BlockingIOError:
                    pass
                os.close(filler)
                inode = os.stat(site.drop_path).st_ino
                proc = remote.start_door(program, site, f"connect:127.0.0.1:{server.port}",
                                         settings={"JOINDOOR_TRACE": fifo})
                self.addCleanup(bbs.end_processes, [proc])
                conn = server.accept(proc)
                self.addCleanup(conn.close)
                conn.wait_for(bbs.joining("General"))
                conn.send(b"2")  # the caller's keys are served too
                conn.wait_for(bbs.joining("Local_Talk"))
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(remote.wait_exit(proc), 0)
                self.assertNotEqual(os.stat(site.drop_path).st_ino, inode,
                                    "the drop file was written")
                err = proc.stderr.read().decode().splitlines()
                self.assertEqual(len(err), 1, err)
                self.assertRegex(err[0], r'^JOINDOOR_TRACE: "' + re.escape(fifo) +
                                 r'": \d+ bytes of the trace were lost, its end among them')

    def test_a_full_disk_loses_the_rest_of_the_trace_and_the_call_goes_on(self):
        limit = 16384  # the host's file-size limit stands for the full disk
        for program in bbs.PROGRAMS:
            with self.subTest(program=program):
                site, server = self.site_and_server()
                trace = path_of(site)
                proc = remote.start_door(
                    program, site, f"connect:127.0.0.1:{server.port}",
                    settings={"JOINDOOR_TRACE": trace},
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                self.addCleanup(bbs.end_processes, [proc])
                conn = server.accept(proc)
                self.addCleanup(conn.close)
                self.assertEqual(remote.join_the_second(conn, proc), 0)
                self.assertEqual(site.drop()["ConfNumber"], "2")
                err = proc.stderr.read().decode().splitlines()
                self.assertEqual(len(err), 1, err)
                self.assertRegex(err[0], r'^JOINDOOR_TRACE: "' + re.escape(trace) +
                                 r'": \d+ bytes of the trace were lost, its end among them')
                with open(trace, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                self.assertLessEqual(len(text.encode()), limit)
                self.assertTrue(text.startswith("joindoor trace of "))

    def test_a_reader_that_catches_up_reads_how_much_was_lost(self):
        site, server = self.site_and_server()
        fifo = os.path.join(site.dir, "t.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        # The smallest pipe: the run's first lines fit, the menu's register traffic does not.
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        proc = remote.start_door(bbs.UART, site, f"connect:127.0.0.1:{server.port}",
                                 settings={"JOINDOOR_TRACE": fifo})
        self.addCleanup(bbs.end_processes, [proc])
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        conn.wait_for(bbs.joining("General"))
        # The reader catches up and keeps up to the end: the pipe grows first, so that what the
        # door writes while the reader is still being scheduled is not lost as well.
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 1 << 20)
        got = []
        os.set_blocking(reader, True)
        catching_up = threading.Thread(target=lambda: got.extend(iter(
            lambda: os.read(reader, 65536), b"")))
        catching_up.start()
        conn.send(b"2\r")
        conn.wait_for("Everybody read this")
        self.assertEqual(remote.wait_exit(proc), 0)
        catching_up.join(timeout=20)
        self.assertFalse(catching_up.is_alive())
        self.assertEqual(proc.stderr.read(), b"")
        lines = b"".join(got).decode().splitlines()
        self.assertTrue(lines[0].startswith("joindoor trace of "), lines[0])
        self.assertRegex(lines[-1], r"^\d+\.\d{6} end    \d+ bytes of trace lost \(a full disk, or "
                                    r"a reader that did not keep up\)$")
        self.assertRegex(lines[-2], r" end    exit code 0, joined$")


class Private(unittest.TestCase):
    """The trace holds the caller's keys: it is readable by its owner only, checked as the
    door's own non-root user, for whom modes are not waved through."""

    def run_as(self, user, site, trace):
        server = remote.Server()
        self.addCleanup(server.close)
        env = site.env(JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}", JOINDOOR_TRACE=trace,
                       JOINDOOR_VIEW_DIR="off")
        proc = subprocess.Popen(as_user(user) + [bbs.program(bbs.FOSSIL), "1"], env=env,
                                cwd=site.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(bbs.end_processes, [proc])
        return server, proc

    def test_an_old_trace_others_could_read_is_made_the_owners_alone(self):
        user = board_user(self)
        site = bbs.RemoteBbs({"StatusLineOn": 0})
        self.addCleanup(site.cleanup)
        trace = path_of(site)
        with open(trace, "w") as f:
            f.write("an old trace\n")
        os.chmod(trace, 0o644)
        give(site.dir, user)
        server, proc = self.run_as(user, site, trace)
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        conn.wait_for(bbs.joining("General"))
        self.assertEqual(os.stat(trace).st_mode & 0o7777, 0o600, "while the door runs")
        conn.send(b"2\r")
        conn.wait_for("Everybody read this")
        self.assertEqual(remote.wait_exit(proc), 0, proc.stderr.read())
        self.assertEqual(os.stat(trace).st_mode & 0o7777, 0o600)
        with open(trace, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("joindoor trace of "), text[:80])
        self.assertNotIn("an old trace", text)

    def test_a_file_of_another_user_that_others_may_read_is_refused_at_start(self):
        user = board_user(self)
        site = bbs.RemoteBbs({"StatusLineOn": 0})
        self.addCleanup(site.cleanup)
        give(site.dir, user)
        trace = path_of(site)
        with open(trace, "w") as f:
            f.write("root's own\n")
        os.chmod(trace, 0o666)  # the door's user may write it, but not change its mode
        server, proc = self.run_as(user, site, trace)
        self.assertEqual(remote.wait_exit(proc), 1)
        self.assertEqual(proc.stderr.read().decode().splitlines(),
                         [f'JOINDOOR_TRACE: "{trace}" others may read it (mode 0666) and the '
                          "door's user may not change that: Operation not permitted (remove "
                          "the file, or make it readable by its owner only)"])
        with open(trace) as f:
            self.assertEqual(f.read(), "root's own\n")
        readable, _, _ = select.select([server.sock], [], [], 0)
        self.assertEqual(readable, [], "no caller was taken")


class OneLine(unittest.TestCase):
    """A setting's value quoted in a start-up line stays on that line: a line feed in it shows
    as its glyph and cannot forge a line of its own."""

    def test_a_line_feed_in_a_setting_forges_no_line(self):
        site = bbs.RemoteBbs()
        self.addCleanup(site.cleanup)
        forged = "\nforged: a line of the value's own"
        missing = os.path.join(site.dir, "no", "such")
        cases = [
            ("JOINDOOR_TRACE", missing + forged, 1),
            ("JOINDOOR_TRACE", site.dir + "/t:files" + forged, 1),
            ("JOINDOOR_LOG", missing + forged, 1),
            ("JOINDOOR_CONSOLE", "tty" + forged, 1),
            ("JOINDOOR_STALL_SECS", "5" + forged, 1),
            ("JOINDOOR_VIEW_DIR", os.path.join(site.config_path, "views") + forged, 1),
            ("JOINDOOR_COM1", "tty:" + missing + forged, 1),
            ("SYSTEM", missing + forged, 66),
        ]
        for program in bbs.PROGRAMS:
            for name, value, code in cases:
                with self.subTest(program=program, setting=name):
                    settings = {"JOINDOOR_COM1": "stdio", name: value}
                    proc = subprocess.Popen([bbs.program(program), "1"],
                                            env=site.env(**settings), cwd=site.dir,
                                            stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    self.addCleanup(bbs.end_processes, [proc])
                    self.assertEqual(remote.wait_exit(proc), code)
                    err = proc.stderr.read().decode()
                    lines = err.splitlines()
                    self.assertFalse([line for line in lines if line.startswith("forged")], err)
                    self.assertIn("\u25d9forged: a line of the value's own", err)
                    if code == 1:
                        self.assertEqual(len(lines), 1, err)
                        self.assertTrue(lines[0].startswith(name + ":"), err)


if __name__ == "__main__":
    unittest.main()
