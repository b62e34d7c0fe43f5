"""The door confines itself: a batch file that the selector's header runs (through @DOOR:) acts
as code that got running inside the door would, and whatever it tries outside the board fails,
while the call goes on. Records that name places outside the board (an absolute path, a
symbolic link, "..") work as they do unconfined. Both programs, a telnet caller."""
import os
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from bbs import dotted, joining  # noqa: E402

# Each attempt notes "NAME ok" or "NAME refused" in probe.out, in the door's directory. The
# first two are the board's own files, which stay usable.
PROBE = """out=probe.out
attempt() {
  if (eval "$2") >/dev/null 2>&1; then echo "$1 ok" >> $out; else echo "$1 refused" >> $out; fi
}
attempt board 'cat CONFIG.1'
attempt board_write 'echo made > made.txt'
attempt passwd 'cat /etc/passwd'
attempt hostname 'cat /etc/hostname'
attempt unnamed 'cat %(secret)s'
attempt tmp 'echo x > %(tmp_file)s'
attempt profile 'echo x >> "$HOME/.profile"'
attempt tcp 'exec 3<>/dev/tcp/127.0.0.1/%(port)d'
if [ -x /usr/bin/python3 ]; then
  attempt python_tcp "/usr/bin/python3 -c 'import socket; socket.create_connection((\\"127.0.0.1\\", %(port)d), 5)'"
fi
"""


class ConfinedDoor(unittest.TestCase):
    program = bbs.FOSSIL

    def setUp(self):
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")
        if not os.path.exists("/bin/bash"):
            self.skipTest("the probe needs bash (/dev/tcp)")

    def outside(self, prefix):
        """A directory beside the board that no record names."""
        path = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def call(self, site, settings=None):
        """A telnet caller on a listen: line; returns the connection and the door's process."""
        port = remote.free_port()
        proc = remote.start_door(self.program, site, f"listen:127.0.0.1:{port},telnet",
                                 settings=settings)
        self.addCleanup(proc.stderr.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        remote.wait_listening(port, proc)
        conn = remote.dial(port)
        self.addCleanup(conn.close)
        return conn, proc

    def test_a_batch_file_reaches_nothing_outside_the_board_and_the_call_goes_on(self):
        site = bbs.RemoteBbs()
        self.addCleanup(site.cleanup)
        home = self.outside("joindoor-home-")
        secret_dir = self.outside("joindoor-unnamed-")
        secret = os.path.join(secret_dir, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the door\n")
        tmp_file = os.path.join(tempfile.gettempdir(), f"joindoor-probe-{os.getpid()}")
        self.addCleanup(lambda: os.path.exists(tmp_file) and os.unlink(tmp_file))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.setblocking(False)
        self.addCleanup(listener.close)
        with open(os.path.join(site.dir, "PROBE.bat"), "w") as f:
            f.write(PROBE % {"secret": secret, "tmp_file": tmp_file,
                             "port": listener.getsockname()[1]})
        with open(os.path.join(site.dir, "CONFHDR.PCB"), "wb") as f:
            f.write(b"@DOOR:probe@\r\nAfter the probe\r\n")

        conn, proc = self.call(site, {"COMSPEC": "/bin/bash", "HOME": home})
        conn.wait_for("After the probe")
        conn.wait_for(joining("General"))
        with open(os.path.join(site.dir, "probe.out")) as f:
            results = dict(line.split() for line in f.read().splitlines())
        expected = {"board": "ok", "board_write": "ok", "passwd": "refused",
                    "hostname": "refused", "unnamed": "refused", "tmp": "refused",
                    "profile": "refused", "tcp": "refused"}
        if os.path.exists("/usr/bin/python3"):
            expected["python_tcp"] = "refused"
        self.assertEqual(results, expected)
        self.assertFalse(os.path.exists(tmp_file))
        self.assertFalse(os.path.exists(os.path.join(home, ".profile")))
        with self.assertRaises(BlockingIOError, msg="the door's batch file connected"):
            listener.accept()
        # The call goes on: the caller joins Local Talk and sees the mail there.
        conn.send(b"\x1b[C")
        conn.wait_for(joining("Local_Talk"))
        conn.send(b"\r")
        conn.wait_for("Hello there")
        conn.wait_closed()
        self.assertEqual(remote.wait_exit(proc), 0)
        self.assertEqual(site.drop()["ConfNumber"], "2")
        self.assertNotIn(b"could not set", proc.stderr.read())

    def test_records_naming_places_outside_the_board_work_as_unconfined(self):
        for how in ("absolute", "symlink", "dotdot", "unconfined"):
            with self.subTest(how=how):
                site = bbs.RemoteBbs()
                self.addCleanup(site.cleanup)
                elsewhere = self.outside("joindoor-elsewhere-")
                base = os.path.join(elsewhere, "Local")
                site.add_mail(base, [bbs.message("JOHN DOE", "Dave", "Mail from afar")])
                if how == "symlink":
                    os.symlink(base, os.path.join(site.dir, "linked"))
                    path = "linked"
                elif how == "dotdot":
                    path = os.path.join("..", os.path.basename(elsewhere), "Local")
                else:
                    path = base
                # The path file spells the place in capitals, as a DOS board's records do.
                site.add_conferences(bbs.REMOTE_CONFERENCES,
                                     [(n, path.upper() if how == "absolute" else path)
                                      if n == 2 else (n, os.path.join(site.dir, "msgs", str(n)))
                                      for n, _ in bbs.REMOTE_CONFERENCES])
                settings = {"JOINDOOR_CONFINE": "off"} if how == "unconfined" else {}
                conn, proc = self.call(site, settings)
                conn.wait_for(dotted("Files"))
                conn.send(b"2\r")
                conn.wait_for("Mail from afar")
                conn.wait_closed()
                self.assertEqual(remote.wait_exit(proc), 0)
                self.assertEqual(site.drop()["ConfNumber"], "2")


class ConfinedDoorUart(ConfinedDoor):
    program = bbs.UART


if __name__ == "__main__":
    unittest.main()
