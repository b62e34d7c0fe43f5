"""The ways a call ends, for the tests that watch a door publish its screen until it ends: each
door runs on a BBS of its own, dials a line of the test's, shows the conference menu, and ends
the way a case says. A case gives what it does to the call, the door's exit code and the reason
its viewers are told (a regular expression)."""
import os
import signal

import bbs
import remote

FIELDS = {"StatusLineOn": 0}


def join(call):
    call.conn.send(b"2\r")


def hang_up(call):
    call.conn.close()


def time_used_up(call):
    call.conn.wait_for("Warning only 2 minutes left!!!")


def sysop_hangs_up(call):
    call.sysop_hang_up()


def end_signal(call):
    call.proc.send_signal(signal.SIGTERM)


def drop_file_unwritable(call):
    # The drop file is written at the join: a directory where it goes is a run-time error that
    # names the file.
    os.remove(call.site.drop_path)
    os.mkdir(call.site.drop_path)
    call.conn.send(b"2\r")


# what, fields of the door information file, act, exit code, reason
CASES = [
    ("the door's own end after the join", {}, join, 0, r"joined"),
    ("the caller hangs up", {}, hang_up, 0, r"carrier lost"),
    ("the time is used up", {"TimeLeft": 6}, time_used_up, 0, r"time used up"),
    ("the sysop hangs up", {}, sysop_hangs_up, 0, r"hung up by the sysop"),
    ("an end signal", {}, end_signal, 0, r"hung up by the sysop"),
    ("a run-time error", {}, drop_file_unwritable, 5,
     r"ended by a run-time error, Runtime error 5 at [0-9A-F]{4}:[0-9A-F]{4}\. "
     r"\(DOS name \"[^\"]*\\(?i:KVDOOR)\.1\", host path \"[^\"]*/KVDOOR\.1\": [^)]*\)"),
]


class Call:
    """One door of `program` on a BBS of its own, publishing in `views`, its caller at the
    conference menu."""

    def __init__(self, test, program, views, fields, node=1):
        self.site = bbs.RemoteBbs(dict(FIELDS, **fields))
        test.addCleanup(self.site.cleanup)
        server = remote.Server()
        test.addCleanup(server.close)
        self.proc = remote.start_door(program, self.site, f"connect:127.0.0.1:{server.port}",
                                      node=node, settings={"JOINDOOR_VIEW_DIR": views})
        test.addCleanup(bbs.end_processes, [self.proc])
        self.conn = server.accept(self.proc)
        test.addCleanup(self.conn.close)
        self.conn.wait_for(bbs.joining("General"))
        self.sysop_hang_up = None  # set by the test: the sysop's Alt-H through its viewer

    def wait_exit(self):
        return remote.wait_exit(self.proc, timeout=40)
