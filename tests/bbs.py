"""Shared helpers for the end-to-end tests: where the built programs are, a wait on a condition,
BBS directories made with the record tool (a bare one, and the two BBSes with conferences and
messages that the door tests call on), and a tmux session standing in for the sysop's
terminal."""
import atexit
import os
import shutil
import subprocess
import tempfile
import time

# The doors a test starts publish their local screens in the user's runtime directory when no
# JOINDOOR_VIEW_DIR is set. Each test process gets a private one, so that its doors and viewers
# never meet another test's doors (ctest runs the suites side by side) or a board running on
# this machine.
_RUNTIME = tempfile.mkdtemp(prefix="joindoor-run-")
atexit.register(shutil.rmtree, _RUNTIME, True)
os.environ["XDG_RUNTIME_DIR"] = _RUNTIME

BUILD = os.environ.get("JOINDOOR_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE = os.environ.get("JOINDOOR_SOURCE", os.path.join(os.path.dirname(__file__), ".."))


# The two door programs; a test that runs a door takes the one it runs as a parameter.
FOSSIL, UART = "joindoor_fossil", "joindoor_uart"
PROGRAMS = (UART, FOSSIL)

# Offsets in the door information file (1453 bytes).
DROP_SIZE = 1453
CONF_NUMBER, SECURITY, TIME_LEFT, FLAG_S, CONF_PATH, CONF_NAME = 206, 214, 368, 754, 766, 827


def program(name):
    return os.path.join(BUILD, name)


def wait_until(condition, what, shown=None, timeout=20, poll=0.05):
    """Calls `condition` until it gives a true value, which is returned. At the deadline the test
    fails with `what` and the last picture `shown()` gives, when there is one to show."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"{what}; after {timeout} s" + (f":\n{shown()}" if shown else ""))
        time.sleep(poll)


def dotted(name):
    """A conference name as the door stores and lists it: right-aligned in 30 columns behind a
    dot leader, underscores shown as blanks."""
    text = " " + name
    return ("." * (30 - len(text)) + text).replace("_", " ")[:30]


def joining(name):
    """The conference menu's selection line once it names `name` (the menu draws it last)."""
    return "The conference you will be joining: " + name.replace("_", " ")


def kvrec(*args, stdin=None):
    """Runs the record tool; returns the completed process (text mode)."""
    return subprocess.run([program("kvrec"), *args], input=stdin, capture_output=True,
                          text=True, timeout=30)


def make_record(kind, path, fields):
    lines = "".join(f"{k}={v}\n" for k, v in fields.items())
    r = kvrec("make", "--type", kind, path, stdin=lines)
    if r.returncode != 0:
        raise RuntimeError(f"kvrec make {kind} {path}: {r.stderr}")


def dump(kind, path):
    """A record file's fields (the first record) as a dict of texts, read with the record tool."""
    r = kvrec("dump", "--type", kind, path)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    fields = {}
    for line in r.stdout.splitlines():
        name, _, value = line.partition("=")
        fields[name] = value
    return fields


class Bbs:
    """A BBS directory: CONFIG.<node> and KVDOOR.<node> made from field values."""

    def __init__(self, node=1, config=None, door=None):
        self.dir = tempfile.mkdtemp(prefix="joindoor-e2e-")
        self.node = node
        self.config = {"BoardName": "Test Board", "SysopName": "Sysop", "NodeDir": self.dir,
                       "ConfListDir": self.dir, "CaptureDir": self.dir, "ComPort": 1,
                       "RemoteOutput": 1, "StatusFore": 15, "StatusBack": 1}
        self.config.update(config or {})
        self.door = {"UserName": "JOHN DOE", "Location": "Springfield", "Security": 20,
                     "ConfAccess": "a", "ConfNumber": 1, "PageLength": 24, "TimeLeft": 1800,
                     "Graphics": "ANS", "LocalMode": 1, "StatusLineOn": 1}
        self.door.update(door or {})
        make_record("config", self.config_path, self.config)
        make_record("door", self.drop_path, self.door)

    @property
    def config_path(self):
        return os.path.join(self.dir, f"CONFIG.{self.node}")

    @property
    def drop_path(self):
        return os.path.join(self.dir, f"KVDOOR.{self.node}")

    def drop_bytes(self):
        with open(self.drop_path, "rb") as f:
            return f.read()

    def drop(self):
        return dump("door", self.drop_path)

    def add_conferences(self, conferences, paths, separator=" "):
        """The conference lists: `conferences` are the (number, name) lines of the access class
        list a.nfo (the number after CONF and `separator`), `paths` the (number, path) lines of
        CONFCFG.1."""
        with open(os.path.join(self.dir, "a.nfo"), "wb") as f:
            f.write(b"; conferences for access class a\r\n\r\n")
            for number, name in conferences:
                f.write(f"CONF{separator}{number} {name}\r\n".encode("latin-1"))
        with open(os.path.join(self.dir, "CONFCFG.1"), "wb") as f:
            for number, path in paths:
                f.write(f"P {number} X {path}\r\n".encode())

    def add_mail(self, base, headers):
        """A message base in directory `base` holding the message headers `headers` (each made
        with `message`)."""
        os.makedirs(os.path.join(base, "MSGBASE"))
        text = "".join("".join(f"{k}={v}\n" for k, v in h.items()) + "\n" for h in headers)
        r = kvrec("make", "--type", "headers", os.path.join(base, "MSGBASE", "HEADERS.DAT"),
                  stdin=text)
        if r.returncode != 0:
            raise RuntimeError(f"kvrec make headers in {base}: {r.stderr}")

    def add_big_header(self, size):
        """A conference header that sends about `size` bytes before the menu: one line that
        types a text file of that size (the menu leaves out header lines that do not fit the
        screen, but a typed file is shown whole before the menu is drawn over it). The caller's
        PageLength should be 0, so that the file does not stop at a page."""
        line = "A header line that fills the caller's screen and the buffers on the way. 0123456\r\n"
        text = os.path.join(self.dir, "BIG.TXT")
        with open(text, "wb") as f:
            f.write((line * (size // len(line) + 1)).encode())
        with open(os.path.join(self.dir, "CONFHDR.PCB"), "wb") as f:
            f.write(b"@TYPE:" + text.encode() + b"@\r\n")

    def add_big_mail(self, count):
        """Conference 3 with `count` messages for the caller, a long listing."""
        base = os.path.join(self.dir, "msgs", "big")
        self.add_mail(base, [message("JOHN DOE", f"Sender {i}", f"Subject {i}")
                             for i in range(count)])
        with open(os.path.join(self.dir, "CONFCFG.1"), "ab") as f:
            f.write(f"P 3 X {base}\r\n".encode())

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("TMUX", None)
        env["SYSTEM"] = self.dir
        env["JOINDOOR_CONSOLE"] = "none"
        # No call log unless a test asks for one: a test machine may have no system logger,
        # and the door says so on standard error, which many tests read line by line.
        env["JOINDOOR_LOG"] = "off"
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def message(to, sender, subject, status=32, flag=32):
    """A message header's fields, for `Bbs.add_mail`."""
    return {"To": to, "From": sender, "Subject": subject, "Status": status, "Flag": flag}


REMOTE_CONFERENCES = [(1, "General"), (2, "Local_Talk"), (3, "Programming"), (4, "Games"),
                      (5, "Files")]


class RemoteBbs(Bbs):
    """A BBS for a remote caller on COM1, with five conferences; the second has mail for the
    caller, one message for everybody and one for somebody else."""

    def __init__(self, door=None, conferences=REMOTE_CONFERENCES):
        fields = {"LocalMode": 0, "Graphics": "ANS", "OnlineBaud": 38400, "TimeLeft": 1800,
                  "DoorCommand": "JOIN", "ConfNumber": 1, "StatusLineOn": 1}
        fields.update(door or {})
        super().__init__(config={"FossilRequired": 1, "LineParity": "N", "LineDataBits": 8,
                                 "LineStopBits": 1},
                         door=fields)
        self.local = os.path.join(self.dir, "msgs", "local")
        self.add_conferences(conferences, [
            (number, self.local if number == 2 else os.path.join(self.dir, "msgs", str(number)))
            for number, _ in conferences])
        self.add_mail(self.local, [message("JOHN DOE", "Alice", "Hello there", status=42),
                                   message("SOMEBODY ELSE", "Bob", "Not for you"),
                                   message("EALL", "Carol", "Everybody read this")])


LOCAL_CONFERENCES = [(1, "General"), (2, "Local_Talk"), (3, "Programming"), (4, "Games"),
                     (5, "Files"), (7, "Sysops_Only")]


class LocalBbs(Bbs):
    """A BBS for a local call with six conferences; the third (Programming) has a message base
    with mail for the caller, one message for everybody, one for somebody else and one the
    caller has read."""

    def __init__(self, door=None):
        fields = {"LocalMode": 1, "ConfNumber": 1, "TimeLeft": 1234, "DoorCommand": "JOIN",
                  "CaptureOn": 1}
        fields.update(door or {})
        super().__init__(door=fields)
        self.base = os.path.join(self.dir, "msgs", "prog")
        self.add_conferences(LOCAL_CONFERENCES,
                             [(3, self.base), (1, os.path.join(self.dir, "msgs", "none"))],
                             separator="\t")
        self.add_mail(self.base, [message("John Doe", "Alice", "Your patch is in", status=42),
                                  message("SOMEBODY ELSE", "Bob", "Not for you"),
                                  message("EALL", "Carol", "Meeting on Friday"),
                                  message("JOHN DOE", "Dave", "Read already", status=45)])

    def capture(self):
        path = os.path.join(self.dir, "KVCAP1.CAP")
        with open(path, "rb") as f:
            return f.read()


def stop_process(proc, timeout=10):
    """Ends `proc` as a service manager would (SIGTERM, then SIGKILL after `timeout` seconds)
    and closes its pipes."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f:
            f.close()


def end_processes(procs):
    """Kills what is still running of `procs` and closes their pipes."""
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for f in (proc.stdin, proc.stdout, proc.stderr):
            if f:
                f.close()


class Tmux:
    """A detached tmux server of its own, 80 columns wide, whose pane stays after its program
    ended so the last picture can be read."""

    def __init__(self, command, env, rows=25, cwd=None):
        self.sock = os.path.join(tempfile.mkdtemp(prefix="joindoor-tmux-"), "sock")
        self.cmd = ["tmux", "-S", self.sock]
        full_env = dict(env)
        full_env.pop("TMUX", None)
        full_env.setdefault("TERM", "xterm-256color")
        subprocess.run(self.cmd + ["-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                                   str(rows), "-s", "t"], env=full_env, check=True, timeout=30)
        subprocess.run(self.cmd + ["set-option", "-g", "remain-on-exit", "on"], check=True,
                       timeout=30)
        exports = " ".join(f"{k}='{v}'" for k, v in env.items()
                           if k.startswith(("JOINDOOR_", "SYSTEM", "COMSPEC")))
        # The pane's shell stays after the program so that nothing (no "pane is dead" line)
        # scrolls the last picture.
        shell = (f"cd '{cwd or os.getcwd()}' && env {exports} {command}; echo EXIT=$?; "
                 "exec sleep 3600")
        subprocess.run(self.cmd + ["respawn-pane", "-k", "-t", "t", shell], check=True,
                       timeout=30)

    def keys(self, *keys):
        subprocess.run(self.cmd + ["send-keys", "-t", "t", *keys], check=True, timeout=30)

    def screen(self, colours=False):
        args = ["capture-pane", "-p", "-t", "t"] + (["-e"] if colours else [])
        return subprocess.run(self.cmd + args, capture_output=True, text=True, check=True,
                              timeout=30).stdout

    def wait_until(self, condition, what, timeout=20, colours=False):
        """The pane's text (with its colours when asked) once `condition` holds for it."""
        def ready():
            shown = self.screen(colours)
            return shown if condition(shown) else None
        return wait_until(ready, what, self.screen, timeout)

    def wait_for(self, *texts, timeout=20):
        """The pane's text once it shows every one of `texts`."""
        return self.wait_until(lambda shown: all(t in shown for t in texts),
                               f"{texts!r} not all shown", timeout)

    def close(self):
        subprocess.run(self.cmd + ["kill-server"], capture_output=True, timeout=30)
        shutil.rmtree(os.path.dirname(self.sock), ignore_errors=True)
