"""A caller who stays connected but stops reading never holds the node: the door ends within the
stall limit (JOINDOOR_STALL_SECS) wherever its output waits for them (the header and menu, the
kit's shut-down after the time limit, the mail listing after the choice was written), and an end
signal or a hang-up signal ends it at once with the drop file written. The caller is a pipe on
standard output that nobody reads, or a socket handed over as fd:3 whose far end never reads."""
import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

STALL = 2  # seconds, the stall limit the tests run with
# How long a door that ends as it should may take at most: the stall limit, the kit's shut-down
# and the program's start on a busy machine.
BOUND = STALL + 12


class StalledCaller(unittest.TestCase):
    program = bbs.FOSSIL

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        self.procs = []
        self.site = None

    def tearDown(self):
        bbs.end_processes(self.procs)
        if self.site:
            self.site.cleanup()

    def make_site(self, header_bytes=0, mail=0, **door):
        self.site = bbs.RemoteBbs(door)
        if header_bytes:
            self.site.add_big_header(header_bytes)
        if mail:
            self.site.add_big_mail(mail)
        return self.site

    def start_on_pipe(self, stall=STALL):
        """The door with its caller on standard input and output; nobody reads the output."""
        env = self.site.env(JOINDOOR_COM1="stdio", JOINDOOR_STALL_SECS=stall)
        proc = subprocess.Popen([bbs.program(self.program), "1"], env=env, cwd=self.site.dir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def start_on_socket(self, stall=STALL):
        """The door with its caller on a socket it is handed; the caller's end never reads. Small
        buffers on both ends, so that little output fills them."""
        door_end, caller_end = socket.socketpair()
        door_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        caller_end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.addCleanup(caller_end.close)
        env = self.site.env(JOINDOOR_COM1=f"fd:{door_end.fileno()}", JOINDOOR_STALL_SECS=stall)
        proc = subprocess.Popen([bbs.program(self.program), "1"], env=env, cwd=self.site.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, pass_fds=[door_end.fileno()])
        door_end.close()
        self.procs.append(proc)
        return proc, caller_end

    def ends_within(self, proc, seconds):
        start = time.monotonic()
        code = remote.wait_exit(proc, timeout=seconds)
        return code, time.monotonic() - start

    def test_a_stalled_caller_in_the_header_is_hung_up_within_the_stall_limit(self):
        # 160 KB of header to a pipe of 64 KB and the driver's 64 KB: the send waits for room.
        # PageLength 0: the typed file does not stop at a page for the caller to go on.
        self.make_site(header_bytes=160_000, TimeLeft=3, PageLength=0)
        proc = self.start_on_pipe()
        code, took = self.ends_within(proc, BOUND)
        self.assertEqual(code, 0, proc.stderr.read())
        drop = self.site.drop()
        self.assertEqual(drop["CarrierLost"], "1", "a stalled caller is hung up")
        self.assertLessEqual(int(drop["TimeLeft"]), 3 - STALL, "the kit wrote the time left")

    def test_a_stalled_caller_at_the_shut_down_after_the_time_limit(self):
        # 100 KB: the pipe takes 64 KB, the rest waits in the line while the menu waits for a key;
        # the time runs out after a second and the kit's shut-down waits for the output to leave.
        self.make_site(header_bytes=100_000, TimeLeft=1)
        proc = self.start_on_pipe(stall=3)
        code, took = self.ends_within(proc, BOUND)
        self.assertEqual(code, 0, proc.stderr.read())
        self.assertLessEqual(int(self.site.drop()["TimeLeft"]), 0)

    def test_a_stalled_caller_in_the_mail_listing_after_the_choice(self):
        # A direct join of position 3, whose base holds a thousand messages for the caller.
        self.make_site(mail=1000, DoorCommand="JOIN 3")
        proc, _ = self.start_on_socket()
        code, took = self.ends_within(proc, BOUND)
        self.assertEqual(code, 0, proc.stderr.read())
        self.assertEqual(self.site.drop()["ConfNumber"], "3", "the choice was written first")

    def test_a_stalled_caller_at_the_pause_prompt(self):
        # A header of pages: the caller goes on through 40 of them with Enter and then stops
        # reading, so the pipe is full and the 41st page waits in the door behind it while the
        # pause prompt waits for a key. The key wait, not only a send, hangs the caller up.
        self.make_site(header_bytes=160_000, TimeLeft=600)
        proc = self.start_on_pipe()
        # The keys go once the first page is out: the door has opened the port by then.
        bbs.wait_until(lambda: self.queued(proc.stdout) > 0, "the first page", lambda: "")
        proc.stdin.write(b"\r" * 40)
        proc.stdin.flush()
        code, took = self.ends_within(proc, BOUND)
        self.assertEqual(code, 0, proc.stderr.read())
        self.assertGreater(self.queued(proc.stdout), 20 * 1000, "the caller went on")
        drop = self.site.drop()
        self.assertEqual(drop["CarrierLost"], "1", "a stalled caller is hung up")
        self.assertGreater(int(drop["TimeLeft"]), 500, "not by the time limit")

    @staticmethod
    def queued(pipe):
        """What waits unread in `pipe`, without reading it."""
        return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0\0\0\0"))[0]

    def test_an_end_signal_ends_a_stalled_call_at_once_with_the_drop_file(self):
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signo.name):
                self.make_site(header_bytes=160_000, TimeLeft=600)
                proc, caller = self.start_on_socket(stall=600)
                # The door is stuck once the caller's buffer is full and nothing more comes.
                self.wait_stuck(caller)
                # The drop file is replaced by a new file: a new inode tells it was written.
                before = os.stat(self.site.drop_path).st_ino
                proc.send_signal(signo)
                code, took = self.ends_within(proc, 10)
                self.assertEqual(code, 0, proc.stderr.read())
                self.assertLess(took, 5, "the signal ended the call at once")
                drop = self.site.drop()
                self.assertNotEqual(os.stat(self.site.drop_path).st_ino, before,
                                    "the drop file is written")
                self.assertGreater(int(drop["TimeLeft"]), 500)
                self.assertEqual(drop["CarrierLost"], "1" if signo == signal.SIGHUP else "0")
                self.site.cleanup()

    def test_a_stall_limit_that_is_no_number_of_seconds_is_refused_with_a_clear_line(self):
        for value in ("abc", "0", "-5", "86401", "1.5", "60s"):
            with self.subTest(value=value):
                self.make_site()
                proc = self.start_on_pipe(stall=value)
                code, _ = self.ends_within(proc, 10)
                err = proc.stderr.read().decode()
                self.assertEqual(code, 1, err)
                self.assertIn(f'JOINDOOR_STALL_SECS: "{value}" is not a whole number of seconds',
                              err)
                self.site.cleanup()

    def wait_stuck(self, caller):
        """Waits until the caller's end holds all that the door could send (its receive buffer
        no longer grows), without reading any of it."""
        last, same_since = -1, time.monotonic()
        end = time.monotonic() + 20
        while time.monotonic() < end:
            queued = struct.unpack("i", fcntl.ioctl(caller, termios.FIONREAD, b"\0\0\0\0"))[0]
            if queued != last:
                last, same_since = queued, time.monotonic()
            elif queued > 0 and time.monotonic() - same_since > 0.5:
                return
            time.sleep(0.05)
        self.fail("the door did not fill the caller's buffer")


class StalledCallerUart(StalledCaller):
    """The same callers served by the program that drives the UART itself."""
    program = bbs.UART


if __name__ == "__main__":
    unittest.main()
