#!/usr/bin/env python3
"""Many waiting doors on one machine: what they cost a busy board together.

DOORS doors (200) run on one demo-like BBS tree, one node each, each with a caller on a socket
(127.0.0.1 only) who sits at the conference menu and types nothing. Once every menu is drawn,
the CPU the doors use together over SECONDS seconds (20) is measured, with the number of times
they woke (their voluntary context switches: a wait that blocks and is woken is one). This runs
with the status line off and on, each twice: as the door runs (its waits sleep until the
earliest deadline) and with every wait kept to one timer tick (the same door built as
bench/bench_one_tick_PROGRAM, for this benchmark only), the baseline the figures are set beside.

Targets: with the status line off, the doors together under 0.5 % of one core; with it on, no
more than one wake-up a second per door.

Settings: BENCH_IDLE_SECS (seconds measured per run, default 20), BENCH_IDLE_DOORS (default
200).

Usage: idle_doors.py BUILD PROGRAM    e.g. idle_doors.py build joindoor_fossil
"""
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import Fail, kvrec  # noqa: E402

SECONDS = float(os.environ.get("BENCH_IDLE_SECS", "20"))
DOORS = int(os.environ.get("BENCH_IDLE_DOORS", "200"))
# How long every caller's line has been quiet before the menus count as drawn.
QUIET_SECONDS = 1.0


def source_dir():
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def with_fields(text, fields):
    """Name=value lines with some values replaced (or added)."""
    lines = [line for line in text.splitlines()
             if line.split("=", 1)[0].strip() not in fields]
    return "\n".join(lines + [f"{k}={v}" for k, v in fields.items()]) + "\n"


class Bbs:
    """The demo BBS (made from demo/bbs as make-demo.sh makes it), with nodes 1 to DOORS: each
    its own configuration record, node directory and conference path file."""

    def __init__(self, build):
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="joindoor-idle-")
        demo = os.path.join(source_dir(), "demo")
        r = subprocess.run(["sh", os.path.join(demo, "make-demo.sh"),
                            os.path.join(build, "kvrec"), os.path.join(demo, "bbs"), self.dir],
                           capture_output=True, timeout=120)
        if r.returncode != 0:
            raise Fail(f"make-demo.sh: {r.stderr.decode(errors='replace')}")
        with open(os.path.join(demo, "bbs", "CONFIG.txt")) as f:
            config = f.read()
        with open(os.path.join(demo, "bbs", "KVDOOR.txt")) as f:
            self.door = f.read()
        with open(os.path.join(self.dir, "CONFCFG.1"), "rb") as f:
            paths = f.read()
        for node in range(2, DOORS + 1):
            os.makedirs(os.path.join(self.dir, f"NODE{node}"), exist_ok=True)
            kvrec(build, "config", os.path.join(self.dir, f"CONFIG.{node}"),
                  with_fields(config, {"NodeDir": f"NODE{node}"}))
            with open(os.path.join(self.dir, f"CONFCFG.{node}"), "wb") as f:
                f.write(paths)

    def drop_files(self, status_line):
        """A remote caller's drop file on every node, with the status line on or off."""
        path = os.path.join(self.dir, "KVDOOR.bench")
        kvrec(self.build, "door", path,
              with_fields(self.door, {"LocalMode": 0, "StatusLineOn": int(status_line)}))
        for node in range(1, DOORS + 1):
            shutil.copyfile(path, os.path.join(self.dir, f"NODE{node}", f"KVDOOR.{node}"))

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def cpu_and_wakes(pid):
    """CPU seconds the process has used so far (its threads' time on the CPU, from schedstat)
    and the times it blocked and was woken (voluntary context switches)."""
    cpu = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            cpu += int(f.read().split()[0])
    wakes = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                wakes = int(line.split()[1])
    return cpu / 1e9, wakes


def run(bbs, door, status_line):
    """Starts the doors, waits until every menu is drawn, measures; returns (CPU seconds,
    wake-ups) of all doors together over SECONDS."""
    bbs.drop_files(status_line)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(DOORS)
    port = listener.getsockname()[1]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SYSTEM": bbs.dir,
           "JOINDOOR_CONSOLE": "none", "JOINDOOR_COM1": f"connect:127.0.0.1:{port}",
           "JOINDOOR_VIEW_DIR": "off", "JOINDOOR_LOG": "off"}
    pids, conns = [], []
    try:
        for node in range(1, DOORS + 1):
            actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                       (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
                       (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
            pids.append(os.posix_spawn(door, [door, str(node)], env, file_actions=actions))
        end = time.monotonic() + 60
        while len(conns) < DOORS:
            if time.monotonic() > end:
                raise Fail(f"only {len(conns)} of {DOORS} doors connected")
            if select.select([listener], [], [], 0.2)[0]:
                conns.append(listener.accept()[0])
        # Every caller takes what its door sends until all lines have been quiet a while.
        got = {c: 0 for c in conns}
        quiet_since = time.monotonic()
        end = time.monotonic() + 120
        while time.monotonic() - quiet_since < QUIET_SECONDS or min(got.values()) == 0:
            if time.monotonic() > end:
                raise Fail("the menus were not drawn")
            ready = select.select(conns, [], [], 0.1)[0]
            for c in ready:
                data = c.recv(1 << 16)
                if not data:
                    raise Fail("a door hung up before its menu")
                got[c] += len(data)
                quiet_since = time.monotonic()
        before = [cpu_and_wakes(p) for p in pids]
        time.sleep(SECONDS)
        after = [cpu_and_wakes(p) for p in pids]
        cpu = sum(a[0] - b[0] for a, b in zip(after, before))
        wakes = sum(a[1] - b[1] for a, b in zip(after, before))
        return cpu, wakes
    finally:
        # Hanging up ends each door the kit's way (carrier lost).
        for c in conns:
            c.close()
        listener.close()
        for p in pids:
            try:
                os.waitpid(p, 0)
            except ChildProcessError:
                pass


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    door = os.path.join(build, sys.argv[2])
    baseline = os.path.join(build, "bench", "bench_one_tick_" + os.path.basename(door))
    for program in (door, baseline):
        if not os.access(program, os.X_OK):
            print(f"idle_doors.py: {program} is not built", file=sys.stderr)
            return 1
    # A descriptor per caller, and some to spare.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = DOORS + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    bbs = Bbs(build)
    here = os.getcwd()
    try:
        # The door finds the demo's relative paths from the BBS directory.
        os.chdir(bbs.dir)
        print(f"-- {sys.argv[2]}: {DOORS} doors waiting at the menu, each with a caller on a "
              f"socket, CPU of all together over {SECONDS:g} s")
        print("                        deadlines             one-tick bound (the baseline)")
        for status_line in (False, True):
            cpu, wakes = run(bbs, door, status_line)
            base_cpu, base_wakes = run(bbs, baseline, status_line)
            share, base_share = cpu / SECONDS * 100, base_cpu / SECONDS * 100
            per_door, base_per_door = wakes / SECONDS / DOORS, base_wakes / SECONDS / DOORS
            name = "status line on " if status_line else "status line off"
            print(f"  {name}  CPU   {share:7.3f} % of a core    {base_share:7.3f} % of a core"
                  f"    ratio {cpu / base_cpu if base_cpu > 0 else float('inf'):.3f}")
            print(f"                 wakes {per_door:7.3f} /s a door      {base_per_door:7.3f} /s "
                  f"a door")
            if status_line:
                met = per_door <= 1.0
                print(f"                 (target: at most one wake-up a second per door: "
                      f"{'met' if met else 'MISSED'})")
            else:
                met = share < 0.5
                print(f"                 (target: under 0.5 % of one core together: "
                      f"{'met' if met else 'MISSED'})")
    except Fail as e:
        print(f"idle_doors.py: {sys.argv[2]}: {e}", file=sys.stderr)
        return 1
    finally:
        os.chdir(here)
        bbs.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
