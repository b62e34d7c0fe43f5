"""Faults injected into calls, seeded and bounded: a hang-up or an end signal at a random moment
of a call (menu, header display, mail listing, chat, shut-down), SIGKILL at random moments
around the drop-file write, a caller who stops reading, a full disk, a disk without free inodes,
a read-only directory and a file-size limit; and fifty nodes on one board at once.

Whatever happens, the door ends by itself (never by the signal) within a bound, the drop file is
always a whole image (the one the BBS wrote or the one the door wrote), and temporaries do not
pile up. JOINDOOR_STRESS_ROUNDS sets the rounds of the random tests (a few in CI, `make stress`
runs many); JOINDOOR_STRESS_SEED the seed (printed with every failure)."""
import contextlib
import os
import random
import resource
import select
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

ROUNDS = int(os.environ.get("JOINDOOR_STRESS_ROUNDS", "3"))
SEED = int(os.environ.get("JOINDOOR_STRESS_SEED", str(int(time.time()))))
DOWN = b"\x1b[B"
MENU_READY = "The conference you will be joining"
BOUND = 20  # seconds: the longest any faulted call may take to end


def temporaries(directory):
    """Files in the node directory that are not the BBS's: temporaries of the drop file."""
    return sorted(n for n in os.listdir(directory) if n.startswith("."))


def catches(pid, signo):
    """Whether process `pid` has a handler of its own for `signo` (SigCgt in its status)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (signo - 1)) & 1 == 1
    except OSError:
        pass
    return False


@contextlib.contextmanager
def tmpfs(test, **options):
    """A small tmpfs of our own (root only), or the test is skipped."""
    if os.geteuid() != 0:
        test.skipTest("mounting a file system needs root")
    point = tempfile.mkdtemp(prefix="joindoor-fs-")
    opts = ",".join(f"{k}={v}" for k, v in options.items())
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", point],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(point)
        test.skipTest(f"cannot mount a tmpfs: {r.stderr.strip()}")
    try:
        yield point
    finally:
        subprocess.run(["umount", "-l", point], capture_output=True)
        os.rmdir(point)


def fill(directory):
    """Fills the file system of `directory` to its last byte."""
    for name, block in (("filler", 4096), ("filler2", 1)):
        with contextlib.suppress(OSError):
            with open(os.path.join(directory, name), "wb", buffering=0) as f:
                while True:
                    f.write(b"\0" * block)


class Faults(unittest.TestCase):
    program = bbs.FOSSIL

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        self.rng = random.Random(f"{SEED}-{self.id()}")
        self.procs = []

    def tearDown(self):
        bbs.end_processes(self.procs)

    def fail_note(self, what):
        return f"{what} (JOINDOOR_STRESS_SEED={SEED})"

    def site(self, door=None, header_bytes=0, mail=0, node_dir=None, capture_dir=None):
        if header_bytes:
            # The typed file does not stop at a page for the caller to go on.
            door = dict(door or {}, PageLength=0)
        b = bbs.RemoteBbs(door)
        self.addCleanup(b.cleanup)
        if header_bytes:
            b.add_big_header(header_bytes)
        if mail:
            b.add_big_mail(mail)
        local = bool((door or {}).get("LocalMode"))
        if node_dir or capture_dir or local:
            # A local call needs no FOSSIL driver: no line is wired for it.
            fields = dict(b.config, FossilRequired=0 if local else 1)
            if node_dir:
                fields["NodeDir"] = node_dir
                shutil.copy(b.drop_path, os.path.join(node_dir, "KVDOOR.1"))
            if capture_dir:
                fields["CaptureDir"] = capture_dir
            bbs.make_record("config", b.config_path, fields)
        return b

    def run_door(self, b, com1="stdio", env=None, **popen):
        popen.setdefault("stdin", subprocess.PIPE)
        popen.setdefault("stdout", subprocess.PIPE)
        settings = {"JOINDOOR_COM1": com1}
        settings.update(env or {})
        full = b.env(**settings)
        proc = subprocess.Popen([bbs.program(self.program), "1"], env=full, cwd=b.dir,
                                stderr=subprocess.PIPE, **popen)
        self.procs.append(proc)
        return proc

    def assert_whole_drop(self, path, images):
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), bbs.DROP_SIZE, self.fail_note("a torn drop file"))
        if images is not None:
            self.assertIn(data, images, self.fail_note("the drop file is neither image"))
        return data

    # ---- Signals at random moments of a call ------------------------------------------------

    def test_a_hang_up_or_an_end_signal_at_any_moment_ends_the_call_cleanly(self):
        moments = ["menu", "display", "listing", "shut-down"]
        for n in range(ROUNDS):
            moment = self.rng.choice(moments)
            signo = self.rng.choice([signal.SIGHUP, signal.SIGTERM, signal.SIGINT])
            delay = self.rng.uniform(0, 0.4)
            with self.subTest(round=n, moment=moment, signal=signo.name, delay=round(delay, 3)):
                self.signal_during(moment, signo, delay)

    def signal_during(self, moment, signo, delay):
        fields = {"TimeLeft": 900}
        if moment == "listing":
            fields["DoorCommand"] = "JOIN 3"
        b = self.site(fields, header_bytes=60_000 if moment == "display" else 0,
                      mail=1500 if moment == "listing" else 0)
        server = remote.Server()
        self.addCleanup(server.close)
        proc = self.run_door(b, f"connect:127.0.0.1:{server.port}", stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        if moment == "menu":
            conn.wait_for(MENU_READY)
        elif moment == "display":
            conn.wait_raw(b"A header line")
        elif moment == "listing":
            conn.wait_raw(b"Subject 1")
        elif moment == "shut-down":
            conn.wait_for(MENU_READY)
            conn.send(b"\r")
        time.sleep(delay)
        proc.send_signal(signo)
        # The caller goes on reading, so that nothing but the signal decides the end.
        end = time.monotonic() + BOUND
        while proc.poll() is None and time.monotonic() < end:
            conn.pump(0.02)
        code = remote.wait_exit(proc, 5)
        self.assertEqual(code, 0, self.fail_note(f"exit {code}: {proc.stderr.read()!r}"))
        data = self.assert_whole_drop(b.drop_path, None)
        self.assertEqual(temporaries(b.dir), [], self.fail_note("a temporary was left"))
        self.assertIn(data[bbs.CONF_NUMBER], (1, 2, 3))

    def test_a_signal_in_the_first_moments_never_ends_the_door_by_that_signal(self):
        # Before the caller's line is even open: a listen: line waits for its caller.
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signo.name):
                b = self.site()
                port = remote.free_port()
                proc = self.run_door(b, f"listen:127.0.0.1:{port}", stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL)
                remote.wait_listening(port, proc)
                before = b.drop_bytes()
                proc.send_signal(signo)
                code = remote.wait_exit(proc, 10)
                self.assertGreaterEqual(code, 0, f"ended by signal {-code}")
                self.assertIn("a signal ended the wait for a caller", proc.stderr.read().decode())
                self.assertEqual(b.drop_bytes(), before, "no call, no drop file write")
        # And at random moments of the start-up. Nothing can catch a signal before the
        # program's first step (the loader and the sanitizers' set-up run before it), so the
        # moments start once the handlers are in: the first thing the program does.
        for n in range(ROUNDS):
            delay = self.rng.uniform(0, 0.03)
            signo = self.rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
            with self.subTest(round=n, signal=signo.name, delay=round(delay, 4)):
                b = self.site({"LocalMode": 1})
                proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL)
                bbs.wait_until(lambda: catches(proc.pid, signo) or proc.poll() is not None,
                               "the handlers never went in", lambda: "", timeout=10, poll=0.0005)
                time.sleep(delay)
                proc.send_signal(signo)
                code = remote.wait_exit(proc, BOUND)
                self.assertGreaterEqual(code, 0, self.fail_note(f"ended by signal {-code}"))
                self.assert_whole_drop(b.drop_path, None)

    def test_an_end_signal_in_a_chat_ends_the_call_with_the_drop_file(self):
        for n in range(max(1, ROUNDS // 3)):
            signo = self.rng.choice([signal.SIGHUP, signal.SIGTERM, signal.SIGINT])
            with self.subTest(round=n, signal=signo.name):
                b = self.site()
                server = remote.Server()
                self.addCleanup(server.close)
                pidfile = os.path.join(b.dir, "door.pid")
                env = b.env(JOINDOOR_CONSOLE="tty", JOINDOOR_COM1=f"connect:127.0.0.1:{server.port}")
                t = bbs.Tmux(f"sh -c 'echo $$ > {pidfile}; exec {bbs.program(self.program)} 1'",
                             env, cwd=b.dir)
                self.addCleanup(t.close)
                conn = self.accept_by_pid(server, pidfile)
                self.addCleanup(conn.close)
                conn.wait_for(MENU_READY)
                t.keys("F1")
                conn.wait_for("How can I help you?")
                time.sleep(self.rng.uniform(0, 0.3))
                with open(pidfile) as f:
                    os.kill(int(f.read()), signo)
                shown = t.wait_for("EXIT=", timeout=BOUND)
                self.assertEqual(shown.split("EXIT=")[1].split()[0], "0", shown)
                drop = b.drop()
                self.assertEqual(drop["Chatted"], "1", "the kit's shut-down wrote the drop file")

    def accept_by_pid(self, server, pidfile):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            r, _, _ = select.select([server.sock], [], [], 0.1)
            if r:
                s, _ = server.sock.accept()
                return remote.Connection(s)
        self.fail("the door did not connect")

    # ---- SIGKILL around the drop-file write --------------------------------------------------

    def test_sigkill_around_the_drop_file_write_leaves_a_whole_image_and_no_pile_of_temporaries(self):
        b = self.site({"LocalMode": 1, "DoorCommand": "JOIN 2"})
        old = b.drop_bytes()
        # One whole run gives the image the door writes, and how long a run takes.
        start = time.monotonic()
        proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
        self.assertEqual(remote.wait_exit(proc), 0)
        took = time.monotonic() - start
        new = b.drop_bytes()
        self.assertTrue(new != old, "the door wrote its choice")
        kills = max(10, ROUNDS * 10)
        for n in range(kills):
            with open(b.drop_path, "wb") as f:
                f.write(old)
            proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
            time.sleep(self.rng.uniform(0, took * 1.2))
            proc.kill()
            proc.wait()
            self.assert_whole_drop(b.drop_path, (old, new))
            left = temporaries(b.dir)
            self.assertLessEqual(len(left), 1, self.fail_note(f"temporaries pile up: {left}"))
            self.assertTrue(all(t == ".KVDOOR.1.tmp" for t in left), left)
        # The next whole run takes the temporary over.
        proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
        self.assertEqual(remote.wait_exit(proc), 0)
        self.assertEqual(b.drop_bytes(), new)
        self.assertEqual(temporaries(b.dir), [])

    # ---- A caller who stops reading ----------------------------------------------------------

    def test_a_stalled_caller_is_hung_up_within_the_stall_limit(self):
        for n in range(ROUNDS):
            stall = self.rng.randint(1, 3)
            size = self.rng.randint(140_000, 400_000)
            with self.subTest(round=n, stall=stall, header=size):
                b = self.site({"TimeLeft": 600}, header_bytes=size)
                proc = self.run_door(b, env={"JOINDOOR_STALL_SECS": stall})
                start = time.monotonic()
                code = remote.wait_exit(proc, stall + BOUND)
                self.assertEqual(code, 0)
                self.assertLess(time.monotonic() - start, stall + 10)
                self.assertEqual(b.drop()["CarrierLost"], "1")

    # ---- Full, inode-less, read-only, size-limited ----------------------------------------------

    def door_in(self, node_dir=None, capture_dir=None, preexec=None, capture=0, before_run=None):
        """A local call that joins conference 2 at once, so the door writes its drop file at the
        start; its node directory or capture directory where the test says."""
        b = self.site({"LocalMode": 1, "DoorCommand": "JOIN 2", "CaptureOn": capture},
                      node_dir=node_dir, capture_dir=capture_dir)
        drop = os.path.join(node_dir, "KVDOOR.1") if node_dir else b.drop_path
        with open(drop, "rb") as f:
            old = f.read()
        if before_run:
            before_run()
        proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, preexec_fn=preexec)
        code = remote.wait_exit(proc, BOUND)
        return code, proc.stderr.read().decode(), drop, old

    def assert_failed_cleanly(self, code, err, drop, old, expected_code):
        self.assertEqual(code, expected_code, err)
        self.assertIn(f"Runtime error {expected_code} at ", err)
        with open(drop, "rb") as f:
            self.assertEqual(f.read(), old, "the old drop file stays whole")
        self.assertEqual(temporaries(os.path.dirname(drop)), [], "no temporary is left")

    def test_a_full_disk_is_run_time_error_101_and_the_old_drop_file_stays(self):
        with tmpfs(self, size="256k") as fs:
            node = os.path.join(fs, "node")
            os.mkdir(node)
            code, err, drop, old = self.door_in(node_dir=node, before_run=lambda: fill(fs))
            self.assert_failed_cleanly(code, err, drop, old, 101)

    def test_a_capture_file_on_a_full_disk_is_reported(self):
        with tmpfs(self, size="64k") as fs:
            fill(fs)
            code, err, _, _ = self.door_in(capture_dir=fs, capture=1)
            self.assertEqual(code, 101, err)
            self.assertIn("Runtime error 101 at ", err)

    def test_a_disk_without_free_inodes_ends_with_a_report_and_the_old_drop_file(self):
        with tmpfs(self, size="1m", nr_inodes=4) as fs:
            node = os.path.join(fs, "node")
            os.mkdir(node)
            b = self.site({"LocalMode": 1, "DoorCommand": "JOIN 2"}, node_dir=node)
            # Every inode taken: the root, the node directory, the drop file and one more.
            with contextlib.suppress(OSError):
                for i in range(10):
                    open(os.path.join(fs, f"f{i}"), "w").close()
            with open(os.path.join(node, "KVDOOR.1"), "rb") as f:
                old = f.read()
            proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
            code = remote.wait_exit(proc, BOUND)
            err = proc.stderr.read().decode()
            self.assertGreater(code, 0, err)
            self.assertIn(f"Runtime error {code} at ", err)
            with open(os.path.join(node, "KVDOOR.1"), "rb") as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(temporaries(node), [])

    def test_a_read_only_file_system_is_refused_at_start_up_with_the_old_drop_file(self):
        with tmpfs(self, size="1m") as fs:
            node = os.path.join(fs, "node")
            os.mkdir(node)
            b = self.site({"LocalMode": 1, "DoorCommand": "JOIN 2"}, node_dir=node)
            with open(os.path.join(node, "KVDOOR.1"), "rb") as f:
                old = f.read()
            subprocess.run(["mount", "-o", "remount,ro", fs], check=True)
            proc = self.run_door(b, env={"JOINDOOR_COM1": ""}, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
            code = remote.wait_exit(proc, BOUND)
            err = proc.stderr.read().decode()
            # Known before the call: the start-up check refuses it, nothing is written.
            self.assertEqual(code, 73, err)
            self.assertIn("Read-only file system", err.splitlines()[-1])
            with open(os.path.join(node, "KVDOOR.1"), "rb") as f:
                self.assertEqual(f.read(), old, "the old drop file stays whole")
            self.assertEqual(temporaries(node), [], "no temporary is left")

    def test_a_file_size_limit_is_run_time_error_101_not_sigxfsz(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.RLIM_INFINITY))
        code, err, drop, old = self.door_in(preexec=limit)
        self.assert_failed_cleanly(code, err, drop, old, 101)
        # The capture file under the same limit: the kit's report, not a silent empty file.
        code, err, _, _ = self.door_in(preexec=lambda: resource.setrlimit(
            resource.RLIMIT_FSIZE, (50, resource.RLIM_INFINITY)), capture=1)
        self.assertEqual(code, 101, err)

    # ---- Fifty nodes at once ---------------------------------------------------------------

    def test_fifty_nodes_on_one_board_at_once(self):
        nodes = 50
        b = self.site()
        for node in range(2, nodes + 1):
            fields = dict(b.config)
            bbs.make_record("config", os.path.join(b.dir, f"CONFIG.{node}"), fields)
            bbs.make_record("door", os.path.join(b.dir, f"KVDOOR.{node}"),
                            dict(b.door, UserName=f"CALLER {node}"))
            shutil.copy(os.path.join(b.dir, "CONFCFG.1"), os.path.join(b.dir, f"CONFCFG.{node}"))
        env = b.env(JOINDOOR_COM1="stdio")
        sel = selectors.DefaultSelector()
        state = {}
        for node in range(1, nodes + 1):
            proc = subprocess.Popen([bbs.program(self.program), str(node)], env=env, cwd=b.dir,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            self.procs.append(proc)
            os.set_blocking(proc.stdout.fileno(), False)
            # Each caller moves down a random number of rows (wrapping at the end) and joins.
            downs = self.rng.randint(0, 4)
            state[proc.stdout.fileno()] = {"proc": proc, "node": node, "seen": b"",
                                           "downs": downs, "sent": False}
            sel.register(proc.stdout, selectors.EVENT_READ, proc.stdout.fileno())
        end = time.monotonic() + 120
        open_fds = set(state)
        while open_fds and time.monotonic() < end:
            for key, _ in sel.select(0.2):
                s = state[key.data]
                try:
                    chunk = os.read(key.data, 65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    sel.unregister(key.fileobj)
                    open_fds.discard(key.data)
                    continue
                s["seen"] = (s["seen"] + chunk)[-4096:]
                if not s["sent"] and MENU_READY.encode() in s["seen"]:
                    s["sent"] = True
                    s["proc"].stdin.write(DOWN * s["downs"] + b"\r")
                    s["proc"].stdin.flush()
        self.assertFalse(open_fds, "some doors never ended")
        # Down from position 1 of five in two columns keeps the left column: 1, 3, 5, 1, 3.
        walk = [1, 3, 5, 1, 3]
        for s in state.values():
            code = remote.wait_exit(s["proc"], 30)
            self.assertEqual(code, 0, s["proc"].stderr.read())
            path = os.path.join(b.dir, f"KVDOOR.{s['node']}")
            drop = bbs.dump("door", path)
            self.assertEqual(os.path.getsize(path), bbs.DROP_SIZE)
            self.assertEqual(drop["ConfNumber"], str(walk[s["downs"]]), f"node {s['node']}")
            self.assertEqual(drop["UserName"], "JOHN DOE" if s["node"] == 1
                             else f"CALLER {s['node']}", "each node has its own drop file")
        self.assertEqual(temporaries(b.dir), [])


if __name__ == "__main__":
    unittest.main()
