"""The record tool through its command line (run by ctest with KVREC naming the built tool)."""
import hashlib
import os
import pwd
import random
import struct
import subprocess
import tempfile
import unittest

KVREC = os.environ.get("KVREC", os.path.join(os.path.dirname(__file__), "..", "build", "kvrec"))


def kvrec(*args, stdin=""):
    return subprocess.run([KVREC, *args], input=stdin.encode("utf-8"), capture_output=True,
                          timeout=30)


def fields(dump_text):
    """Name=value lines of one record block, as a dict."""
    out = {}
    for line in dump_text.splitlines():
        if line:
            name, _, value = line.partition("=")
            out[name] = value
    return out


class KvrecTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, kind, name, text):
        r = kvrec("make", "--type", kind, self.path(name), stdin=text)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_door_record_round_trip_and_byte_layout(self):
        data = self.make("door", "KVDOOR.1",
                         "UserName=Jörg Smith\nTimeLeft=-300\nConfNumber=2147483647\n"
                         "UploadBytes=1234.5\nFlagS=1\nGraphics=ANS\nSecurity=200\n"
                         "DoorCommand=J 3\nOnlineBaud=38400\n")
        self.assertEqual(len(data), 1453)
        self.assertEqual(data[0:11], b"\x0aJ\x94rg Smith")
        self.assertEqual(struct.unpack_from("<i", data, 368)[0], -300)
        self.assertEqual(struct.unpack_from("<i", data, 206)[0], 2147483647)
        self.assertEqual(struct.unpack_from("<d", data, 235)[0], 1234.5)
        self.assertEqual(data[754], 1)
        self.assertEqual(data[761:765], b"\x03ANS")
        self.assertEqual(data[214], 200)
        self.assertEqual(struct.unpack_from("<i", data, 1114)[0], 38400)
        # Every byte no line named is zero.
        named = set(range(0, 12)) | set(range(368, 372)) | set(range(206, 210)) | \
            set(range(235, 243)) | {754, 214} | set(range(761, 765)) | set(range(858, 862)) | \
            set(range(1114, 1118))
        self.assertTrue(all(data[i] == 0 for i in range(1453) if i not in named))

        dump = kvrec("dump", self.path("KVDOOR.1"))
        self.assertEqual(dump.returncode, 0, dump.stderr)
        text = dump.stdout.decode("utf-8")
        got = fields(text)
        self.assertEqual(got["UserName"], "Jörg Smith")
        self.assertEqual(got["TimeLeft"], "-300")
        self.assertEqual(got["UploadBytes"], "1234.5")
        self.assertEqual(got["FlagS"], "1")
        self.assertEqual(got["LocalMode"], "0")
        self.assertEqual(len(got), 39)
        # The dump made into a record again gives the same bytes.
        self.assertEqual(self.make("door", "COPY.1", text), data)

    def test_every_byte_of_a_text_survives_dump_and_make(self):
        data = bytearray(1453)
        data[405] = 255
        data[406:661] = bytes(range(255))  # SentBy holds 331; every byte value but FFh
        data[858] = 1
        data[859] = 0xFF
        with open(self.path("ALL.1"), "wb") as f:
            f.write(data)
        dump = kvrec("dump", self.path("ALL.1"))
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertEqual(len(dump.stdout.decode("utf-8").splitlines()), 39)
        self.assertEqual(self.make("door", "BACK.1", dump.stdout.decode("utf-8")), bytes(data))

    def test_config_record_with_tables(self):
        data = self.make("config", "CONFIG.1",
                         "BoardName=Test BBS\nNodeDir=C:\\BBS\\NODE1\nLineParity=N\n"
                         "FossilRequired=1\nSysopMacro11=Hello @USER@\nTextDir3=C:\\TEXT\n"
                         "LocalIgnoreColour=1\n")
        self.assertEqual(len(data), 10000)
        self.assertEqual(data[174:187], b"\x0cC:\\BBS\\NODE1")
        self.assertEqual(data[862], ord("N"))
        self.assertEqual(data[2313 + 660:2313 + 660 + 13], b"\x0cHello @USER@")
        self.assertEqual(data[4643 + 183:4643 + 183 + 8], b"\x07C:\\TEXT")
        self.assertEqual(data[1553], 1)
        got = fields(kvrec("dump", self.path("CONFIG.1")).stdout.decode("utf-8"))
        self.assertEqual(got["SysopMacro11"], "Hello @USER@")
        self.assertEqual(got["TextDir3"], "C:\\TEXT")
        self.assertEqual(got["TextDir86"], "")
        self.assertEqual(got["LineParity"], "N")

    def test_headers_one_record_per_block(self):
        data = self.make("headers", "HEADERS.DAT",
                         "To=ALL\nFrom=SYSOP\nSubject=Welcome\n\n\n# a comment\n"
                         "To=JÖRG\nStatus=3\nFlag=1\n\n")
        self.assertEqual(len(data), 300)
        self.assertEqual(data[0:4], b"\x03ALL")
        self.assertEqual(data[93:101], b"\x07Welcome")
        self.assertEqual(data[150:155], b"\x04J\x99RG")
        self.assertEqual(data[150 + 147], 3)
        self.assertEqual(data[150 + 148], 1)
        dump = kvrec("dump", self.path("HEADERS.DAT")).stdout.decode("utf-8")
        blocks = dump.split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertEqual(fields(blocks[1])["To"], "JÖRG")
        self.assertEqual(self.make("headers", "H2.DAT", dump), data)
        r = kvrec("set", "--record", "2", self.path("HEADERS.DAT"), "Subject=Re: hi")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("HEADERS.DAT"), "rb") as f:
            after = f.read()
        self.assertEqual(after[:150], data[:150])
        self.assertEqual(after[150 + 93:150 + 100], b"\x06Re: hi")

    def test_set_leaves_every_other_byte_alone(self):
        rng = random.Random(7)
        data = bytes(rng.randrange(256) for _ in range(1453))
        with open(self.path("KVDOOR.2"), "wb") as f:
            f.write(data)
        r = kvrec("set", self.path("KVDOOR.2"), "UserName=AB", "TimeLeft=600", "Chatted=0")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("KVDOOR.2"), "rb") as f:
            after = f.read()
        changed = {0, 1, 2, 368, 369, 370, 371, 737}
        for i in range(1453):
            if i not in changed:
                self.assertEqual(after[i], data[i], "byte %d" % i)
        self.assertEqual(after[0:3], b"\x02AB")
        self.assertEqual(struct.unpack_from("<i", after, 368)[0], 600)
        self.assertEqual(after[737], 0)

    def test_bad_input_is_one_line_exit_2_and_the_file_untouched(self):
        self.make("door", "KVDOOR.3", "UserName=Someone\n")
        with open(self.path("SHORT.1"), "wb") as f:
            f.write(b"x" * 1000)
        cases = [
            ("set", self.path("KVDOOR.3"), "NoSuchField=1"),
            ("set", self.path("KVDOOR.3"), "Security=256"),
            ("set", self.path("KVDOOR.3"), "Security=-1"),
            ("set", self.path("KVDOOR.3"), "TimeLeft=2147483648"),
            ("set", self.path("KVDOOR.3"), "TimeLeft=12a"),
            ("set", self.path("KVDOOR.3"), "UploadBytes=lots"),
            ("set", self.path("KVDOOR.3"), "FlagS=2"),
            ("set", self.path("KVDOOR.3"), "UserName=" + "x" * 31),
            ("set", self.path("KVDOOR.3"), "UserName=price €5"),
            ("set", self.path("KVDOOR.3"), "UserName=ok", "Nope"),
            ("set", "--type", "config", self.path("KVDOOR.3"), "BoardName=x"),
            ("set", "--record", "2", self.path("KVDOOR.3"), "UserName=x"),
            ("dump", self.path("SHORT.1")),
            ("set", self.path("SHORT.1"), "UserName=x"),
            ("dump", self.path("MISSING.1")),
            ("dump", os.path.join(self.dir, "nodir", "X.1")),
            ("frob", self.path("KVDOOR.3")),
            ("dump", "--type", "nosuch", self.path("KVDOOR.3")),
        ]
        for args in cases:
            before = self.digest("KVDOOR.3"), self.digest("SHORT.1")
            r = kvrec(*args)
            self.assertEqual(r.returncode, 2, args)
            lines = r.stderr.decode("utf-8").splitlines()
            self.assertEqual(len(lines), 1, (args, lines))
            self.assertTrue(lines[0].startswith("kvrec: "), lines)
            self.assertEqual((self.digest("KVDOOR.3"), self.digest("SHORT.1")), before, args)
        self.assertEqual(sorted(os.listdir(self.dir)), ["KVDOOR.3", "SHORT.1"])

    def test_make_with_bad_lines_writes_nothing(self):
        for text in ("UserName=ok\nNoSuch=1\n", "UserName=ok\njust text\n", "TimeLeft=x\n"):
            r = kvrec("make", "--type", "door", self.path("NEW.1"), stdin=text)
            self.assertEqual(r.returncode, 2, text)
            self.assertEqual(len(r.stderr.decode("utf-8").splitlines()), 1)
            self.assertIn("line ", r.stderr.decode("utf-8"))
            self.assertFalse(os.path.exists(self.path("NEW.1")))
        r = kvrec("make", self.path("NEW.1"))
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(self.path("NEW.1")))

    def test_board_writes_every_nodes_files_and_never_over_a_board(self):
        board = self.path("bbs")
        r = kvrec("board", board, "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        for node in ("1", "2", "3"):
            config = fields(kvrec("dump", os.path.join(board, f"CONFIG.{node}")).stdout.decode())
            self.assertEqual(config["NodeDir"], f"NODE{node}")
            self.assertEqual(config["ConfListDir"], "LISTS")
            self.assertEqual(config["ComPort"], "1")
            drop = fields(kvrec("dump", os.path.join(board, f"NODE{node}",
                                                     f"KVDOOR.{node}")).stdout.decode())
            self.assertEqual((drop["Graphics"], drop["LocalMode"], drop["DoorCommand"]),
                             ("ANS", "0", "JOIN"))
            with open(os.path.join(board, f"CONFCFG.{node}"), "rb") as f:
                paths = f.read()
            self.assertIn(b"\nCONF 1 GENERAL MSGS/GENERAL\n", paths)
            self.assertNotIn(b"\r", paths)  # as a Linux editor writes it
        self.assertFalse(os.path.exists(os.path.join(board, "CONFIG.4")))
        with open(os.path.join(board, "LISTS", "A.nfo"), "rb") as f:
            self.assertNotIn(b"\r", f.read())
        headers = kvrec("dump", os.path.join(board, "MSGS", "GENERAL", "MSGBASE", "HEADERS.DAT"))
        self.assertEqual(fields(headers.stdout.decode())["To"], "EALL")

        # A board is never written over, and a node count that is none is refused.
        before = self.digest("bbs/CONFIG.1")
        for args in (("board", board, "5"), ("board", self.path("new"), "0"),
                     ("board", self.path("new"), "256"), ("board", self.path("new"), "two"),
                     ("board",)):
            r = kvrec(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(len(r.stderr.decode().splitlines()), 1, r.stderr)
        self.assertEqual(self.digest("bbs/CONFIG.1"), before)
        self.assertFalse(os.path.exists(os.path.join(board, "CONFIG.5")))
        self.assertFalse(os.path.exists(self.path("new")))

    def owners(self, top):
        """(uid, gid) of every file and directory under `top`, and of `top` itself."""
        found = {top: os.lstat(top)[4:6]}
        for where, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(where, name)
                found[path] = os.lstat(path)[4:6]
        return found

    @unittest.skipUnless(os.geteuid() == 0, "giving files to another user needs root")
    def test_board_with_an_owner_gives_the_user_everything_it_wrote(self):
        nobody = pwd.getpwnam("nobody")
        cases = [  # --owner, the (uid, gid) every file gets
            ("nobody", (nobody.pw_uid, nobody.pw_gid)),
            ("nobody:root", (nobody.pw_uid, 0)),
            (f"{nobody.pw_uid}:{nobody.pw_gid}", (nobody.pw_uid, nobody.pw_gid)),
        ]
        for n, (owner, ids) in enumerate(cases):
            with self.subTest(owner=owner):
                board = self.path(f"made{n}/bbs")
                r = kvrec("board", "--owner", owner, board, "2")
                self.assertEqual(r.returncode, 0, r.stderr)
                owned = self.owners(board)
                self.assertIn(os.path.join(board, "NODE2", "KVDOOR.2"), owned)
                self.assertIn(os.path.join(board, "MSGS", "GENERAL", "MSGBASE"), owned)
                self.assertEqual({path for path, got in owned.items() if got != ids}, set())
                # The directory above the board, which kvrec made on the way, stays root's.
                self.assertEqual(os.lstat(self.path(f"made{n}"))[4:6], (0, 0))
        # A directory that was there keeps its owner; what kvrec makes in it is the user's.
        board = self.path("there")
        os.mkdir(board)
        r = kvrec("board", "--owner=nobody", board)
        self.assertEqual(r.returncode, 0, r.stderr)
        owned = self.owners(board)
        self.assertEqual(owned.pop(board), (0, 0))
        self.assertEqual(set(owned.values()), {(nobody.pw_uid, nobody.pw_gid)})

    def test_a_bad_owner_writes_nothing(self):
        cases = [  # arguments, what the line says
            (("board", "--owner", "no-such-user-here", "{}"), "no user no-such-user-here"),
            (("board", "--owner", "root:no-such-group-here", "{}"), "no group no-such-group-here"),
            (("board", "--owner", ":root", "{}"), "no user named"),
            (("board", "--owner=", "{}"), "--owner needs a user"),
            (("dump", "--owner", "root", "{}"), "--owner is for kvrec board"),
        ]
        if os.geteuid() != 0:
            cases.append((("board", "--owner", "root", "{}"), "only root may give files"))
        for args, says in cases:
            with self.subTest(args=args):
                board = self.path("new")
                r = kvrec(*(a.format(board) for a in args))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.decode().splitlines()), 1, r.stderr)
                self.assertIn(says, r.stderr.decode())
                self.assertFalse(os.path.exists(board))

    @unittest.skipUnless(os.geteuid() == 0, "running kvrec as another user needs root")
    def test_a_user_but_root_may_give_a_board_only_to_itself(self):
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o777)
        as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                     "--clear-groups", KVREC, "board", "--owner"]
        r = subprocess.run(as_nobody + ["root", self.path("theirs")], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(b"only root may give files to another user", r.stderr)
        self.assertFalse(os.path.exists(self.path("theirs")))
        r = subprocess.run(as_nobody + ["nobody", self.path("own")], capture_output=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(set(self.owners(self.path("own")).values()),
                         {(nobody.pw_uid, nobody.pw_gid)})

    def digest(self, name):
        with open(self.path(name), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()


if __name__ == "__main__":
    unittest.main()
