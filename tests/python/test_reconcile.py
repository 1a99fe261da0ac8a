# Reconcile through the Python binding: the stand-in reconciles the adapter's workspace with its
# depot, and the adapter's ignore_file keeps ignored files out of the add walk.
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import Z8
from conftest import BUILD, ROOT, SANITIZER_ENV
from standin.workspace import DepotFile
from test_map import CtrlC


def test_reconcile_reports_each_kind_of_file(server, tmp_path):
    ws = tmp_path / "ws"
    (ws / "d").mkdir(parents=True)
    (ws / "same.txt").write_text("same\n")
    (ws / "changed.txt").write_text("changed\n")
    (ws / "d" / "moved.txt").write_text("moved away\n")
    (ws / "new.c").write_text("int x;\n")
    (ws / "new.o").write_bytes(b"\0")
    (ws / ".z8ignore").write_text("*.o\n.z8ignore\n")
    server.depot.put("same.txt", DepotFile("0", b"same\n"))
    server.depot.put("changed.txt", DepotFile("0", b"original\n"))
    server.depot.put("gone.txt", DepotFile("0", b"moved away\n"))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws),
              ignore_file=".z8ignore")
    a.connect()
    try:
        out = a.run("reconcile")
    finally:
        a.disconnect()
    assert out == [
        "changed.txt - changed",
        "gone.txt - missing",
        "same.txt - same",
        "d/moved.txt - added size=11",
        "new.c - added size=7",
        "batches: 2",
        "gone.txt - moved to d/moved.txt (exact)",
    ]


# Walks that take seconds of CPU in the parts that once never looked for Ctrl-C: the ignore
# checks (5,000 lines whose text every file name holds, so that every line is matched) and the
# digests of large files (sparse: no disk). Ctrl-C a second in ends the walk, and run() raises
# KeyboardInterrupt, long before the walk's end.
def costly_ignore_lines(ws):
    (ws / ".z8ignore").write_text("file*.c*x\n" * 5000)
    for i in range(6000):
        (ws / ("file%d.c" % i)).write_bytes(b"")
    return ()


def large_files(ws):
    for i in range(6):
        with open(ws / ("big%d.bin" % i), "wb") as f:
            f.truncate(1 << 30)
    return ("--digest",)


@pytest.mark.parametrize("layout", [costly_ignore_lines, large_files])
def test_ctrl_c_ends_a_walk(server, tmp_path, layout):
    ws = tmp_path / "ws"
    ws.mkdir()
    flags = layout(ws)
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws),
              ignore_file=".z8ignore")
    a.connect()
    try:
        with CtrlC(1.0) as ctrl_c:
            start = time.process_time()
            with pytest.raises(KeyboardInterrupt):
                ctrl_c.press()
                a.run("reconcile", "--no-match", *flags)
            used = time.process_time() - start
    finally:
        if a.connected():
            a.disconnect()
    assert used < 2.5, used


# Ctrl-C during the digest of a file the server names, outside a walk: in client-ReconcileEdit,
# client-CheckFile (both digests) and client-ExactMatch (three candidates). The file is a large
# sparse one; the signal goes once the client has read 256 MB of it. The service sends no answer,
# the command ends with KeyboardInterrupt from run() also when the server sends nothing more
# to wait for (it releases the command at once), and the client reads little of the file.
def read_bytes():
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


class CtrlCAfterReading:
    """Sends this process SIGINT, as Ctrl-C does, once it has read more than `amount` bytes
    since the start; nothing once the block is left."""

    def __init__(self, amount):
        self.amount = amount
        self.start = read_bytes()
        self.sent = False
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def watch(self):
        while not self.stop.wait(0.005):
            if read_bytes() - self.start > self.amount:
                self.sent = True
                os.kill(os.getpid(), signal.SIGINT)
                return

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(60)
        assert not self.thread.is_alive(), "the thread watching the bytes read did not end"

def reconcile_edit(s, path):
    s.call("client-ReconcileEdit", {"path": path, "digest": "0" * 32, "confirm": "dm-Answer"})


def check_file(s, path):
    s.call("client-CheckFile", {"path": path, "type": "0", "digest": "0" * 32,
                                "confirm": "dm-Answer"})


def check_digest(s, path):
    s.call("client-CheckFile", {"path": path, "type": "0", "digest": "0" * 64,
                                "digestType": "sha256", "confirm": "dm-Answer"})


def exact_match(s, path):
    s.call("client-ExactMatch", {"digest": "0" * 32, "confirm": "dm-Answer",
                                 "toFile0": path, "toFile1": path, "toFile2": path})


@pytest.mark.parametrize("service", [reconcile_edit, check_file, check_digest, exact_match])
def test_ctrl_c_ends_a_digest_and_is_never_lost(server, ws, service):
    size = 16 << 30
    with open(ws / "huge.bin", "wb") as f:
        f.truncate(size)
    server.register("digest", lambda s, cmd: service(s, str(ws / "huge.bin")))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    try:
        with CtrlCAfterReading(256 << 20) as ctrl_c:
            with pytest.raises(KeyboardInterrupt):
                a.run("digest")
            read = read_bytes() - ctrl_c.start
    finally:
        if a.connected():
            a.disconnect()
    assert ctrl_c.sent
    assert read < size // 8, read
    assert not [m for m in server.record if m.func == "dm-Answer"]


def test_ctrl_c_that_no_work_took_is_raised_by_run(server, ws):
    # The signal comes while the client waits on the server, which then ends the command at
    # once: nothing looked at the signal before the command ended, and run() raises it all the
    # same (so the command's connection is over, and the next run() opens another).
    def scenario(s, cmd):
        os.kill(os.getpid(), signal.SIGINT)
        s.info("done")

    server.register("interrupted", scenario)
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    try:
        with pytest.raises(KeyboardInterrupt):
            a.run("interrupted")
        assert a.run("echo", "again") == ["again"]
        assert server.wait_closed(1), "the command's connection did not close"
    finally:
        a.disconnect()


# Workspaces the walk cannot wholly reach. Past PATH_MAX no call reaches a file by its path (nor
# would the digest, or anything the server asks for later); a folder that may be read but not
# searched lists names whose files cannot be reached. Either walk reports every file it can
# reach and a listing error for what it cannot, rather than pass part of the workspace for all
# of it. The client runs in a process of its own, as "nobody" when the tests run as root (root
# passes every permission check), in a workspace that user may read. A layout gives the files
# the walk adds, what the summary adds, the paths the errors name (with how many errors there
# are, when that is known) and why they are unreachable.
def beyond_path_max(ws, files_everywhere):
    (ws / "root.c").write_text("x\n")
    fd = os.open(str(ws), os.O_RDONLY | os.O_DIRECTORY)
    path = str(ws)
    reachable, unreachable = ["root.c"], []
    for level in range(45):
        name = "%02d" % level + "d" * 97
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
        path += "/" + name
        if len(path) >= 4096 and not unreachable:
            unreachable.append(path)
        if files_everywhere or len(path) >= 4096:
            f = os.open("f.c", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.close(f)
            if len(path + "/f.c") < 4096:
                reachable.append(os.path.relpath(path + "/f.c", str(ws)))
    os.close(fd)
    return reachable, ["root.c"], unreachable, None, "File name too long"


# The folder's names are known, so the summary reports it as a place that holds new files; its
# files cannot be reached, and the folder is the one error, however many files it holds.
def not_searchable(ws, files_everywhere):
    (ws / "root.c").write_text("x\n")
    (ws / "shut").mkdir()
    (ws / "shut" / "deeper").mkdir()
    for i in range(2000):
        (ws / "shut" / ("%d.c" % i)).write_text("x\n")
    os.chmod(ws / "shut", 0o644)
    return ["root.c"], ["root.c", "shut/..."], [str(ws / "shut")], 1, "Permission denied"


WALK_CLIENT = r"""
import json, sys
sys.path[:0] = sys.argv[1].split(":")
import Z8
a = Z8.Z8(port=sys.argv[2], user="tester", client="tester-ws", cwd=sys.argv[3])
a.exception_level = 0
a.connect()
out = a.run("reconcile", "--no-match", *sys.argv[4:])
print(json.dumps({"out": [l for l in out if isinstance(l, str)], "errors": a.errors}))
"""


@pytest.mark.parametrize("layout,summary", [
    (beyond_path_max, False), (beyond_path_max, True), (not_searchable, False),
    (not_searchable, True)])
def test_a_walk_reports_what_it_cannot_reach(server, layout, summary):
    place = tempfile.mkdtemp(prefix="z8walk", dir="/tmp")
    try:
        os.chmod(place, 0o755)
        ws = pathlib.Path(place) / "ws"
        ws.mkdir(mode=0o755)
        # The summary stops at the first new file of a new folder: it meets the folders past
        # the limit only when no file lies above them.
        reachable, summarised, unreachable, errors, why = layout(ws, not summary)
        nobody = {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}
        env = dict(SANITIZER_ENV, PATH=os.environ.get("PATH", ""), HOME=place)
        done = subprocess.run(
            [sys.executable, "-c", WALK_CLIENT, "%s:%s" % (BUILD / "python", ROOT / "python"),
             server.address, str(ws)] + (["--summary"] if summary else []),
            capture_output=True, text=True, env=env, check=True, **nobody)
        got = json.loads(done.stdout)
        added = sorted(l.split(" - added")[0] for l in got["out"] if " - added" in l)
        assert added == (summarised if summary else sorted(reachable)), got
        assert got["errors"], got
        assert errors is None or len(got["errors"]) == errors, got
        for e in got["errors"]:
            assert why in e, got
        # Each error names a path that could not be reached.
        named = [u for u in unreachable if any(u + ":" in e for e in got["errors"])]
        assert named == unreachable, got
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", place])
        shutil.rmtree(place)
