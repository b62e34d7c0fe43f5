"""Embedded commands in the real programs: the selector's header file, shown through the text
macro unit, types a colour-code file from the caller's text directory and runs a batch file
through the command interpreter. The batch file raises the caller's security level in the drop
file, and the header's next line shows the new level, as the unit read its records again. The
sysop's terminal (tmux) is handed to the batch file while it runs and taken back after."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
from bbs import LocalBbs  # noqa: E402

HEADER = b"@TYPE:NEWS@\r\n@DOOR:update@\r\nLevel @SECURITY@ after the update\r\n"
NEWS = b"Fresh news for @NAME@\r\n"
# Run by the command interpreter with the node number as its argument, in the door's directory:
# the security level becomes 200 (octal 310).
UPDATE = (b"printf '\\310' | dd of=KVDOOR.$1 bs=1 seek=%d conv=notrunc 2>/dev/null\n"
          b"printf 'ran with %%s' \"$1\" > batch.out\n") % bbs.SECURITY


class HeaderCommands(unittest.TestCase):
    def run_program(self, name):
        program = bbs.program(name)
        if not os.path.exists(program):
            self.skipTest(f"{name} not built")
        b = LocalBbs(door={"ConfNumber": 1, "TextSet": 2})
        self.addCleanup(b.cleanup)
        text = os.path.join(b.dir, "text")
        os.makedirs(text)
        bbs.make_record("config", b.config_path, {**b.config, "TextDir2": text})
        for rel, data in (("CONFHDR.PCB", HEADER), ("UPDATE.bat", UPDATE),
                          (os.path.join("text", "NEWS.PCB"), NEWS)):
            with open(os.path.join(b.dir, rel), "wb") as f:
                f.write(data)
        t = bbs.Tmux(program + " 1", b.env(JOINDOOR_CONSOLE="tty"), cwd=b.dir)
        self.addCleanup(t.close)
        shown = t.wait_for("Level 200 after the update")
        self.assertIn("Fresh news for JOHN DOE", shown)
        self.assertNotIn("@TYPE", shown)
        self.assertNotIn("@DOOR", shown)
        with open(os.path.join(b.dir, "batch.out"), "rb") as f:
            self.assertEqual(f.read(), b"ran with 1")
        # The door goes on after the batch file: the menu takes the sysop's Enter.
        t.wait_for("Press Enter to join")
        t.keys("Enter")
        t.wait_for("EXIT=0", timeout=30)

    def test_joindoor_uart(self):
        self.run_program(bbs.UART)

    def test_joindoor_fossil(self):
        self.run_program(bbs.FOSSIL)


if __name__ == "__main__":
    unittest.main()
