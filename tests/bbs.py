"""Shared helpers for the end-to-end tests: where the built programs are, a BBS directory made
with the record tool, and a tmux session standing in for the sysop's terminal."""
import os
import shutil
import subprocess
import tempfile
import time

BUILD = os.environ.get("JOINDOOR_BUILD", os.path.join(os.path.dirname(__file__), "..", "build"))
SOURCE = os.environ.get("JOINDOOR_SOURCE", os.path.join(os.path.dirname(__file__), ".."))


def program(name):
    return os.path.join(BUILD, name)


def kvrec(*args, stdin=None):
    """Runs the record tool; returns the completed process (text mode)."""
    return subprocess.run([program("kvrec"), *args], input=stdin, capture_output=True,
                          text=True, timeout=30)


def make_record(kind, path, fields):
    lines = "".join(f"{k}={v}\n" for k, v in fields.items())
    r = kvrec("make", "--type", kind, path, stdin=lines)
    if r.returncode != 0:
        raise RuntimeError(f"kvrec make {kind} {path}: {r.stderr}")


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

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("TMUX", None)
        env["SYSTEM"] = self.dir
        env["JOINDOOR_CONSOLE"] = "none"
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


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

    def wait_for(self, text, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not shown; screen:\n{self.screen()}")

    def close(self):
        subprocess.run(self.cmd + ["kill-server"], capture_output=True, timeout=30)
        shutil.rmtree(os.path.dirname(self.sock), ignore_errors=True)
