"""JOINDOOR_TRACE: a call traced by both programs, to a file a sysop can read: the header line
with its cap, the files opened, the caller's keys on the line, and for each program what its
serial hardware did (FOSSIL calls; UART registers and interrupts by name), the link operations
the kit made and the call clock's start; a list of kinds
traces those alone, and a value that names no kind the door knows ends the run at start."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402

STAMP = re.compile(r"^\d+\.\d{6} (line|keys|fossil|uart|pic|irq|files|link|clock) +\S")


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
        conn.wait_for(bbs.joining("General"))
        conn.send(b"2\r")
        conn.wait_for("Everybody read this")
        self.assertEqual(remote.wait_exit(proc), 0)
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
        kinds = {line.split()[1] for line in lines[1:]}
        self.assertEqual(kinds, {"files", "irq"})

    def test_the_link_is_one_line_per_operation_and_a_menu_wait_does_not_flood(self):
        _, lines = self.call(bbs.FOSSIL, ":link,clock")
        self.assertEqual(lines[0].split(";")[0], "joindoor trace of link,clock")
        ops = [line.split(None, 3)[2] for line in lines[1:]]
        self.assertEqual(ops[0], "StartCall")
        self.assertIn("clock  timers started: 1800 s left, inactivity limit 300 s", lines[2])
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


if __name__ == "__main__":
    unittest.main()
