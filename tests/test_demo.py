"""The demo BBS that the build makes in build/demo, and demo/run-demo.sh, which `make demo`
runs: the script shows the menu on the sysop's terminal (tmux), the sysop joins a conference
with the keys and sees its mail, and the drop file holds the choice; run again, it starts from
the fresh drop file. A copy of the demo BBS also runs headless with every conference joined
directly, so each of the demo's message bases is read as a sysop would see it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

DEMO = os.path.join(bbs.BUILD, "demo")
SCRIPT = os.path.join(bbs.SOURCE, "demo", "run-demo.sh")
DOOR = bbs.program(bbs.UART)


@unittest.skipUnless(os.path.exists(os.path.join(DEMO, "CONFIG.1")) and os.path.exists(DOOR),
                     "the demo BBS is not built")
class Demo(unittest.TestCase):
    def copy_of_demo(self):
        root = tempfile.mkdtemp(prefix="joindoor-demo-")
        self.addCleanup(shutil.rmtree, root, True)
        demo = os.path.join(root, "demo")
        shutil.copytree(DEMO, demo, ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake"))
        return demo

    def run_direct(self, demo, position):
        drop = os.path.join(demo, "NODE1", "KVDOOR.1")
        shutil.copy(os.path.join(demo, "KVDOOR.1.local"), drop)
        r = bbs.kvrec("set", drop, f"DoorCommand=JOIN {position}", "CaptureOn=1")
        self.assertEqual(r.returncode, 0, r.stderr)
        capture = os.path.join(demo, "CAPTURE", "KVCAP1.CAP")
        if os.path.exists(capture):
            os.remove(capture)
        env = dict(os.environ, SYSTEM=demo, JOINDOOR_CONSOLE="none")
        r = subprocess.run([DOOR, "1"], env=env, cwd=demo, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(capture, "rb") as f:
            return bbs.dump("door", drop), f.read()

    def test_general_chat_shows_what_the_sysop_should_see(self):
        demo = self.copy_of_demo()
        drop, shown = self.run_direct(demo, 1)
        self.assertEqual(drop["ConfNumber"], "1")
        self.assertEqual(drop["ConfPath"], "MSGS\\GENERAL")
        for listed in (b"Lunch on Saturday?", b"Board rules updated",
                       b"Re: your question, \x1b[1;32;40msolved\x1b[0;36;40m!",
                       b"@TYPE:NEWS@ stays text", b"Red Baron"):
            self.assertIn(listed, shown)
        for hidden in (b"Welcome to the demo board", b"Not for you", b"That old thread",
                       b"A deleted message", b"News:"):
            self.assertNotIn(hidden, shown)

    def test_every_conference_runs(self):
        demo = self.copy_of_demo()
        expected = {5: b"Mail for you: \x1b[1;31;40mnone waiting.",  # an empty message base
                    7: b"This conference has no message base.",        # a directory only
                    8: b"This conference has no message base.",        # no path line
                    10: b"Ticket 1010 updated"}
        for position in range(1, 13):
            drop, shown = self.run_direct(demo, position)
            self.assertEqual(drop["ConfNumber"], str(position))
            # The opening line names the conference's message base.
            self.assertIn(b"\xaf " + drop["ConfPath"].encode() + b"\x1b", shown)
            if position in expected:
                self.assertIn(expected[position], shown, position)

    def test_run_demo_in_the_sysops_terminal(self):
        # Either program: the FOSSIL one needs its driver even for a caller at the keyboard.
        for door in ("uart", "fossil"):
            with self.subTest(door=door):
                self.run_demo_locally(door)

    def run_demo_locally(self, door):
        env = dict(os.environ, JOINDOOR_BUILD=bbs.BUILD, DOOR=door)
        for attempt in range(2):
            t = bbs.Tmux(f"sh {SCRIPT}", env, cwd=bbs.SOURCE)
            self.addCleanup(t.close)
            # The selection line is the last the menu draws.
            screen = t.wait_for("Press Enter to join", bbs.joining("General Chat"))
            self.assertIn("T H E   D E M O   B O A R D", screen)
            self.assertIn("» 01: ................. General Chat", screen)
            self.assertIn("The conference you will be joining: General Chat", screen)
            if attempt == 0:
                # The sysop types 3 and Enter: Programming.
                t.keys("3", "Enter")
                shown = t.wait_for("The door ended with exit code 0")
                self.assertIn("Your patch is in", shown)
                shown = t.wait_for("ConfPath=MSGS\\PROGRAM")
                self.assertIn("ConfNumber=3", shown)
            else:
                # The second run starts from the fresh drop file: the highlight on 1 again.
                t.keys("Enter")
                t.wait_for("The door ended with exit code 0")
                t.wait_for("ConfNumber=1")
            t.close()


    def test_run_demo_for_a_telnet_caller_with_either_program(self):
        for door in ("uart", "fossil"):
            with self.subTest(door=door):
                port = remote.free_port()
                env = dict(os.environ, JOINDOOR_BUILD=bbs.BUILD, DOOR=door,
                           DEMO_LINE=f"listen:127.0.0.1:{port},telnet,utf8")
                sysop = bbs.Tmux(f"sh {SCRIPT} telnet", env, cwd=bbs.SOURCE)
                self.addCleanup(sysop.close)
                sysop.wait_for("Waiting for the caller")
                bbs.wait_until(lambda: remote.listening(port), f"nothing listens on {port}",
                               sysop.screen)
                caller = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
                self.addCleanup(caller.close)
                caller.wait_for("Press Enter to join", bbs.joining("General Chat"))
                caller.keys("Right", "Enter")
                shown = sysop.wait_for("The door ended with exit code 0", "ConfNumber=2")
                self.assertIn("ConfNumber=2", shown)
                caller.close()
                sysop.close()


if __name__ == "__main__":
    unittest.main()
