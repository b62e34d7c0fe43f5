"""A door program (RemoteDoor.program) serving a remote caller from start to end: the caller is
the PC ANSI terminal of pcansi.py on the other end of a connect: line or the program's standard
input and output, or the inetutils telnet client in tmux on a listen:...,telnet line. The
caller's screen is checked (menu, highlight moves, mail listing, colours) and the drop file
afterwards; a hang-up in the menu and a time limit that runs out end the call the kit's way."""
import os
import signal
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import bbs  # noqa: E402
import remote  # noqa: E402
from remote import IAC, DO, ECHO, SGA, BINARY  # noqa: E402

DOWN, RIGHT, LEFT = b"\x1b[B", b"\x1b[C", b"\x1b[D"

CONFERENCES = bbs.REMOTE_CONFERENCES
dotted, joining = bbs.dotted, bbs.joining


def join_local_talk_and_read_the_mail(conn):
    """From the menu's first entry to Local_Talk, Enter, and the mail listing to the hang-up."""
    conn.wait_for(joining("General"))
    conn.send(RIGHT)
    conn.wait_for(joining("Local_Talk"))
    conn.send(b"\r")
    conn.wait_for("Everybody read this")
    conn.wait_closed()


def cells_of(caller, row, col, width):
    return [caller.char(row, c) for c in range(col, col + width)]


class RemoteDoor(unittest.TestCase):
    program = bbs.FOSSIL  # the door program under test

    def setUp(self):
        self.bbs = None
        self.proc = None
        if not os.path.exists(bbs.program(self.program)):
            self.skipTest(f"{self.program} not built")

    def tearDown(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            for f in (self.proc.stdout, self.proc.stderr):
                if f:
                    f.close()
        if self.bbs:
            self.bbs.cleanup()

    def start(self, com1, **door):
        self.bbs = bbs.RemoteBbs(door)
        self.proc = remote.start_door(self.program, self.bbs, com1)
        return self.proc

    def connect(self, **door):
        server = remote.Server()
        self.addCleanup(server.close)
        proc = self.start(f"connect:127.0.0.1:{server.port}", **door)
        conn = server.accept(proc)
        self.addCleanup(conn.close)
        return conn

    def number_cell(self, caller, k):
        """Where the list shows position k's number: (row, col) of its first digit."""
        # The first row naming it is the list's (the selection line comes later); the
        # highlighted form may cover the dot leader, so the name is looked for without it.
        name = " " + CONFERENCES[k - 1][1].replace("_", " ")
        row = caller.row_of(name)
        self.assertIsNotNone(row, f"{name!r} not in the menu:\n{caller.text()}")
        line = caller.screen.display[row]
        col = line.index(name)
        want = f"{k:02d}"
        start = line.rfind(want, 0, col)
        self.assertGreaterEqual(start, 0, f"no number {want} before {name!r} in {line!r}")
        return row, start

    def look(self, caller, k):
        row, col = self.number_cell(caller, k)
        return [(c.fg, c.bg, c.bold, c.reverse) for c in cells_of(caller, row, col, 2)]

    def test_a_caller_picks_a_conference_and_sees_the_mail(self):
        conn = self.connect()
        # The selection line is the last the menu draws before it waits for keys.
        conn.wait_for(joining("General"))
        for _, name in CONFERENCES:
            self.assertIn(dotted(name), conn.caller.text())
        caller = conn.caller
        plain, lit = self.look(caller, 3), self.look(caller, 1)
        self.assertNotEqual(plain, lit, "position 1 is highlighted at the start")
        self.assertEqual(self.look(caller, 5), plain)

        conn.send(DOWN)  # 1 -> 3
        conn.wait_for(joining("Programming"))
        self.assertEqual(self.look(caller, 3), lit, "the highlight moved down to 3")
        self.assertEqual(self.look(caller, 1), plain)
        # The selection line names the choice, in yellow for an ANSI caller.
        rows = [i for i, line in enumerate(caller.screen.display) if "Programming" in line]
        self.assertEqual(len(rows), 2, caller.text())
        label = caller.screen.display[rows[1]]
        c = caller.char(rows[1], label.index("Programming"))
        self.assertEqual((c.fg, c.bold), ("brown", True), "yellow is bright brown")

        conn.send(LEFT)  # 3 -> 2
        conn.wait_for(joining("Local_Talk"))
        self.assertEqual(self.look(caller, 2), lit)
        self.assertEqual(self.look(caller, 3), plain)
        conn.send(b"\r")

        conn.wait_for("Everybody read this")
        conn.wait_closed()
        text = caller.text()
        self.assertIn("Hello there", text)
        self.assertIn("Alice", text)
        self.assertIn("Carol", text)
        self.assertNotIn("Not for you", text)
        row = caller.row_of("Hello there")
        number_col = caller.screen.display[row].index("1")
        self.assertEqual(caller.char(row, number_col).fg, "cyan")
        self.assertEqual(remote.wait_exit(self.proc), 0)

        drop = self.bbs.drop()
        self.assertEqual(drop["ConfNumber"], "2")
        self.assertEqual(drop["ConfName"], dotted("Local_Talk"))
        self.assertEqual(drop["ConfPath"].replace("\\", "/"), self.bbs.local)
        self.assertEqual(drop["CarrierLost"], "0")

    def test_a_caller_on_standard_input_and_output(self):
        self.bbs = bbs.RemoteBbs()
        self.proc = remote.start_door(self.program, self.bbs, "stdio", stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
        conn = remote.PipeConnection(self.proc)
        self.addCleanup(conn.close)
        conn.wait_for(joining("General"))
        self.assertIn(dotted("Files"), conn.caller.text())
        lit = self.look(conn.caller, 1)
        conn.send(RIGHT)  # 1 -> 2
        conn.wait_for(joining("Local_Talk"))
        self.assertEqual(self.look(conn.caller, 2), lit)
        conn.send(b"\r")
        conn.wait_for("Everybody read this")
        conn.wait_closed()
        self.assertEqual(remote.wait_exit(self.proc), 0)
        self.assertEqual(self.bbs.drop()["ConfNumber"], "2")

    def test_a_hang_up_signal_in_the_menu(self):
        conn = self.connect()
        conn.wait_for(dotted("Files"))
        self.proc.send_signal(signal.SIGHUP)
        self.assertEqual(remote.wait_exit(self.proc), 0)
        drop = self.bbs.drop()
        self.assertEqual(drop["CarrierLost"], "1")
        self.assertEqual(drop["ConfName"], "")

    def test_a_telnet_caller_in_tmux(self):
        port = remote.free_port()
        proc = self.start(f"listen:127.0.0.1:{port},telnet")
        remote.wait_listening(port, proc)
        tmux = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(tmux.close)
        tmux.wait_for(dotted("Files"), joining("General"))
        shown = tmux.screen(colours=True)
        self.assertRegex(shown, r"\x1b\[[0-9;]*3[0-7]", "the menu is in colour")
        tmux.keys("Right")  # 1 -> 2
        shown = tmux.wait_for(joining("Local_Talk"))
        lines = [l for l in shown.splitlines() if "Local Talk" in l]
        self.assertEqual(len(lines), 2, tmux.screen())
        tmux.keys("Enter")
        tmux.wait_for("Hello there")
        tmux.wait_for("Connection closed")
        self.assertEqual(remote.wait_exit(proc), 0)
        drop = self.bbs.drop()
        self.assertEqual(drop["ConfNumber"], "2")
        self.assertEqual(drop["CarrierLost"], "0")

    def test_a_telnet_caller_with_function_keys_and_digits_under_an_80_column_header(self):
        # tmux is a terminal that wraps a full 80-column line only at the next character; the
        # local screen wraps at once. The menu's rows are placed absolutely, so the highlight
        # still lands on its entry. F5 arrives as ESC [ 1 5 ~ and types nothing; typed digits
        # move the highlight; Enter joins what the screen shows.
        port = remote.free_port()
        self.bbs = bbs.RemoteBbs()
        with open(os.path.join(self.bbs.dir, "CONFHDR.PCB"), "wb") as f:
            f.write(b"=" * 80 + b"\r\nThe header's second line\r\n")
        self.proc = remote.start_door(self.program, self.bbs,
                                      f"listen:127.0.0.1:{port},telnet,utf8")
        remote.wait_listening(port, self.proc)
        tmux = bbs.Tmux(f"telnet 127.0.0.1 {port}", {}, rows=25)
        self.addCleanup(tmux.close)

        def marked(shown, k):
            """The list row of entry k carries the highlight's marker before its number."""
            name = " " + CONFERENCES[k - 1][1].replace("_", " ")
            for line in shown.splitlines():
                at = line.find(f"{k:02d}: ")
                if at >= 2 and name in line[at:at + 40]:
                    return line[at - 2] == "\u00bb"
            return False

        shown = tmux.wait_for(dotted("Files"), joining("General"))
        self.assertTrue(marked(shown, 1), shown)
        tmux.keys("F5")
        tmux.keys("3")
        shown = tmux.wait_until(lambda s: marked(s, 3) and len(
            [l for l in s.splitlines() if "Programming" in l]) == 2, "the highlight on 03")
        self.assertFalse(marked(shown, 1), shown)
        self.assertFalse(marked(shown, 5), shown)
        tmux.keys("Enter")
        tmux.wait_for("Connection closed")
        self.assertEqual(remote.wait_exit(self.proc), 0)
        self.assertEqual(self.bbs.drop()["ConfNumber"], "3")

    def test_hanging_up_in_the_menu(self):
        conn = self.connect(ConfNumber=4)
        conn.wait_for(dotted("Files"))
        conn.close()
        self.assertEqual(remote.wait_exit(self.proc), 0)
        drop = self.bbs.drop()
        self.assertEqual(drop["CarrierLost"], "1")
        self.assertEqual(drop["ConfNumber"], "4", "no choice is recorded")
        self.assertEqual(drop["ConfName"], "")
        left = int(drop["TimeLeft"])
        self.assertTrue(1700 < left <= 1800, left)

    def test_hanging_up_while_nothing_polls(self):
        # A door command that names a conference joins it without a menu, and the mail scan
        # makes no key poll: the caller who is gone by then costs the door nothing, the run ends
        # normally with the choice recorded.
        server = remote.Server()
        self.addCleanup(server.close)
        proc = self.start(f"connect:127.0.0.1:{server.port}", DoorCommand="JOIN 2")
        conn = server.accept(proc)
        # Once the door has begun to send (it is past its start-up), the caller's side resets.
        conn.wait_raw(b"\x1b")
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        self.assertEqual(remote.wait_exit(proc), 0)
        drop = self.bbs.drop()
        self.assertEqual(drop["ConfNumber"], "2")
        self.assertEqual(drop["ConfName"], dotted("Local_Talk"))

    def test_the_time_limit_runs_out(self):
        conn = self.connect(TimeLeft=3)
        conn.wait_for(dotted("Programming"))
        conn.wait_for("Warning only 2 minutes left!!!")
        self.assertTrue(conn.wait_closed(timeout=30), "the door hangs up when time is up")
        self.assertEqual(remote.wait_exit(self.proc), 0)
        drop = self.bbs.drop()
        self.assertLessEqual(int(drop["TimeLeft"]), 0)
        self.assertEqual(drop["CarrierLost"], "0")
        self.assertEqual(drop["ConfNumber"], "1")

    def test_the_capture_file_holds_what_the_caller_got(self):
        conn = self.connect(CaptureOn=1)
        join_local_talk_and_read_the_mail(conn)
        self.assertEqual(remote.wait_exit(self.proc), 0)
        with open(os.path.join(self.bbs.dir, "KVCAP1.CAP"), "rb") as f:
            self.assertEqual(f.read(), bytes(conn.caller.raw))

    def test_byte_ff_in_a_conference_name_goes_out_as_iac_iac(self):
        confs = [(1, "Caf\xff"), (2, "Other")]
        self.bbs = bbs.RemoteBbs({}, conferences=confs)
        port = remote.free_port()
        self.proc = remote.start_door(self.program, self.bbs, f"listen:127.0.0.1:{port},telnet")
        remote.wait_listening(port, self.proc)
        conn = remote.dial(port)
        self.addCleanup(conn.close)
        conn.send(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY]))
        conn.wait_raw(b"Caf\xff\xff")
        # The whole menu is in when its selection line names the conference; this terminal
        # does no telnet, so it shows both bytes of the escaped FFh (code page 437: blanks).
        conn.wait_for(joining("Caf\u00a0\u00a0"))
        raw = bytes(conn.caller.raw)
        at = raw.find(b"Caf\xff")
        while at >= 0:
            self.assertEqual(raw[at + 4], 0xFF, "every FFh of the name is doubled")
            at = raw.find(b"Caf\xff", at + 1)
        conn.send(b"\r\0")
        conn.wait_closed()
        self.assertEqual(remote.wait_exit(self.proc), 0)
        with open(self.bbs.drop_path, "rb") as f:
            data = f.read()
        name = data[bbs.CONF_NAME + 1:bbs.CONF_NAME + 1 + data[bbs.CONF_NAME]]
        self.assertEqual(name, dotted("Caf\xff").encode("latin-1"), "one FFh in the drop file")

    def test_a_line_that_cannot_be_had_ends_before_anything_is_read(self):
        port = remote.free_port()
        for value in ("connect:127.0.0.1", f"connect:127.0.0.1:{port}"):
            with self.subTest(value=value):
                proc = self.start(value)
                before = self.bbs.drop_bytes()
                self.assertEqual(remote.wait_exit(proc), 1)
                err = proc.stderr.read().decode()
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn("JOINDOOR_COM1", err)
                self.assertEqual(self.bbs.drop_bytes(), before)
                proc.stderr.close()
                self.bbs.cleanup()
                self.bbs = None
                self.proc = None


class RemoteDoorUart(RemoteDoor):
    """The same calls served by the program that drives the UART itself."""
    program = bbs.UART


class UartWiring(unittest.TestCase):
    """joindoor_uart on each chip of the family, with its UART on the second interrupt
    controller, and with a configuration that does not match where the UART sits."""

    def setUp(self):
        if not os.path.exists(bbs.program(bbs.UART)):
            self.skipTest("joindoor_uart not built")
        self.proc = None

    def tearDown(self):
        self.stop()

    def stop(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stderr.close()
            self.proc = None

    def call(self, options, config=(), stall=1, **door):
        self.stop()
        site = bbs.RemoteBbs(door)
        self.addCleanup(site.cleanup)
        if config:
            r = bbs.kvrec("set", site.config_path, *config)
            self.assertEqual(r.returncode, 0, r.stderr)
        server = remote.Server()
        self.addCleanup(server.close)
        self.proc = remote.start_door(bbs.UART, site, f"connect:127.0.0.1:{server.port}{options}",
                                      settings={"JOINDOOR_STALL_SECS": stall})
        conn = server.accept(self.proc)
        self.addCleanup(conn.close)
        return site, conn

    def join_local_talk(self, options, config=()):
        site, conn = self.call(options, config)
        join_local_talk_and_read_the_mail(conn)
        self.assertEqual(remote.wait_exit(self.proc), 0)
        self.assertEqual(site.drop()["ConfNumber"], "2")

    def test_every_chip_of_the_family_serves_the_call(self):
        for chip in ("8250", "16450", "16550", "16550A"):
            with self.subTest(chip=chip):
                self.join_local_talk(f",uart={chip}")

    def test_a_uart_on_the_second_controller(self):
        self.join_local_talk(",irq=10", ("UartIrq=10", "UartVector=$72"))

    def test_a_base_address_where_no_uart_answers_fails_the_open(self):
        site, _ = self.call(",base=2F8")
        self.assertEqual(remote.wait_exit(self.proc), 69)
        shown, fix = self.proc.stderr.read().decode().splitlines()[-2:]
        self.assertIn("Failed to open port: 8906", shown)
        # Where the driver looked (the configuration's place), where the line put the UART, and
        # what must agree.
        self.assertIn("no UART answers at base 3F8h, IRQ 4 (the configuration's place)", fix)
        self.assertIn("JOINDOOR_COM1 placed the port's UART at base 2F8h, IRQ 4", fix)
        self.assertIn("UartBase", fix)
        self.assertEqual(site.drop()["ConfNumber"], "1")


    def test_a_uart_placed_over_an_interrupt_controller_is_refused_with_a_clear_line(self):
        self.call(",base=A0")
        self.assertEqual(remote.wait_exit(self.proc), 1)
        self.assertIn("JOINDOOR_COM1: the UART's ports are taken by another port's UART or an "
                      "interrupt controller", self.proc.stderr.read().decode())

    def test_a_wrong_irq_ends_the_call_with_a_line_that_names_the_settings(self):
        # The UART raises IRQ 5 while the driver listens on IRQ 4, as BbsConfig.UartIrq says:
        # its requests stay raised with nothing taking them, and the run ends within seconds,
        # not at the time limit, with the caller hung up and no conference chosen.
        site, conn = self.call(",irq=5")
        conn.send(RIGHT + b"\r")
        self.assertTrue(conn.wait_closed(timeout=15))
        self.assertEqual(remote.wait_exit(self.proc, timeout=15), 1)
        err = self.proc.stderr.read().decode()
        self.assertEqual(len(err.strip().splitlines()), 1, err)
        self.assertIn("COM1: the UART at 3F8h raises IRQ 5 and nothing takes it (the driver "
                      "listens on IRQ 4): make BbsConfig.UartIrq and the ,irq= of JOINDOOR_COM1 "
                      "agree", err)
        self.assertEqual(site.drop()["ConfNumber"], "1")

    def call_with_a_neighbour(self, caller, neighbour, config, chatter=b""):
        """A call on COM`caller[0]` (its JOINDOOR_COMn options `caller[1]`) with another port,
        COM`neighbour[0]`, wired to a second far end too; that end sends `chatter` to its
        port, whose UART the driver never programs."""
        self.stop()
        site = bbs.RemoteBbs({})
        self.addCleanup(site.cleanup)
        if config:
            r = bbs.kvrec("set", site.config_path, *config)
            self.assertEqual(r.returncode, 0, r.stderr)
        callers, neighbours = remote.Server(), remote.Server()
        self.addCleanup(callers.close)
        self.addCleanup(neighbours.close)
        wiring = {f"JOINDOOR_COM{caller[0]}": f"connect:127.0.0.1:{callers.port}{caller[1]}",
                  f"JOINDOOR_COM{neighbour[0]}":
                      f"connect:127.0.0.1:{neighbours.port}{neighbour[1]}",
                  "JOINDOOR_STALL_SECS": 1}
        env = site.env(**wiring)
        self.proc = subprocess.Popen([bbs.program(bbs.UART), "1"], env=env, cwd=site.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        conn = callers.accept(self.proc)
        self.addCleanup(conn.close)
        other = neighbours.accept(self.proc)
        self.addCleanup(other.close)
        if chatter:
            other.send(chatter)
        return site, conn

    def test_ports_that_share_an_irq_serve_the_call_as_on_a_pc(self):
        # COM1 and COM3 both sit on IRQ 4. A PC's serial card drives its IRQ line only while
        # OUT2 is on, and a BBS leaves the ports with it off, so the port the driver does not
        # program leaves the line to the caller's port, even while bytes come in on it.
        cases = (
            ("caller on COM1, COM3 idle", (1, ""), (3, ""), (), b""),
            ("caller on COM3, bytes coming in on COM1", (3, ""), (1, ""),
             ("ComPort=3", "UartBase=3E8", "UartIrq=4"), b"x" * 200),
        )
        for name, caller, neighbour, config, chatter in cases:
            with self.subTest(name):
                site, conn = self.call_with_a_neighbour(caller, neighbour, config, chatter)
                join_local_talk_and_read_the_mail(conn)
                self.assertEqual(remote.wait_exit(self.proc), 0)
                self.assertEqual(site.drop()["ConfNumber"], "2")

    def test_a_wrong_irq_is_named_whatever_shares_its_line_and_whenever_the_caller_hangs_up(self):
        # The line names the port whose request nobody takes, not another port idle on the
        # same IRQ; and a caller who hangs up at once, before the door could hear it, does
        # not leave the node held: the run still ends within seconds (a stall limit longer
        # than that, so that it is the unanswered request that ends it).
        cases = (
            ("COM2 raises IRQ 4 beside an idle COM1 there",
             lambda: self.call_with_a_neighbour((2, ",irq=4"), (1, ""),
                                                ("ComPort=2", "UartBase=2F8", "UartIrq=3")),
             "COM2: the UART at 2F8h raises IRQ 4 and nothing takes it (the driver listens on "
             "IRQ 3): make BbsConfig.UartIrq and the ,irq= of JOINDOOR_COM2 agree"),
            ("the caller hangs up at once", lambda: self.call(",irq=5", stall=60),
             "COM1: the UART at 3F8h raises IRQ 5 and nothing takes it (the driver listens on "
             "IRQ 4): make BbsConfig.UartIrq and the ,irq= of JOINDOOR_COM1 agree"),
        )
        for name, call, line in cases:
            with self.subTest(name):
                site, conn = call()
                if "hangs up" in name:
                    conn.close()
                else:
                    conn.send(RIGHT + b"\r")
                self.assertEqual(remote.wait_exit(self.proc, timeout=15), 1)
                err = self.proc.stderr.read().decode()
                self.assertEqual(err.strip().splitlines(), [line])
                self.assertEqual(site.drop()["ConfNumber"], "1")


if __name__ == "__main__":
    unittest.main()
