"""The example launcher, as a sysop runs it in a terminal: a caller on a node through it, then
Ctrl-C (SIGINT). The launcher ends its doors and then itself, quietly, with exit code 130."""
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from bbs import RemoteBbs, dotted  # noqa: E402

DOOR = bbs.program("joindoor_fossil")
LAUNCHER = os.path.join(bbs.SOURCE, "examples", "joindoor-launch")


def children(pid):
    """The processes `pid` started that still run."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(c) for c in f.read().split()]
    return found


def running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@unittest.skipUnless(os.path.exists(DOOR), "joindoor_fossil not built")
class Launcher(unittest.TestCase):
    def test_ctrl_c_ends_the_doors_and_the_launcher_without_a_traceback(self):
        board = RemoteBbs()
        self.addCleanup(board.cleanup)
        port = remote.free_port()
        env = board.env(JOINDOOR_DOOR=DOOR)
        env.pop("SYSTEM")
        launcher = subprocess.Popen([sys.executable, LAUNCHER, board.dir, "1",
                                     f"127.0.0.1:{port}"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        self.addCleanup(bbs.end_processes, [launcher])
        remote.wait_listening(port, launcher)
        caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(caller.close)
        caller.wait_for(dotted("Files"))
        doors = children(launcher.pid)
        self.assertEqual(len(doors), 1, "the caller's door")

        launcher.send_signal(signal.SIGINT)
        out, err = launcher.communicate(timeout=30)
        self.assertEqual(launcher.returncode, 130, err)
        self.assertNotIn("Traceback", err)
        self.assertLessEqual(len(err.splitlines()), 1, err)
        bbs.wait_until(lambda: not running(doors[0]), "the door ending with the launcher")
        caller.wait_for("Connection closed")


if __name__ == "__main__":
    unittest.main()
