# What the client's file services do when the server aims them at what is no plain file it can
# reach: a pipe no one reads, a folder, a file in a folder that may be read but not searched, a
# file cut while it is sent. Each row of the table is one service on one such object, with the
# answer the server gets, what the user is told, and what is left on disk. Nothing waits without
# end, nothing is damaged, and no failure passes for success ("missing", "deleted", "sent").
#
# The client runs in a process of its own, as "nobody" when the tests run as root (root passes
# every permission check), in a workspace that user owns; all rows run in one such process, one
# command each, and the process is given a bound that says which row did not end.
import dataclasses
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest

from conftest import BUILD, ROOT, SANITIZER_ENV
from standin import merge, reconcile, workspace
from standin.workspace import DepotFile, md5

NOBODY = 65534
AS_ROOT = os.geteuid() == 0
# A digest no file of these rows has.
DIGEST = md5("a digest no file here has\n")

# The client's side: one command per row, the row's messages and the bytes it read (what
# /proc/self/io counts) printed as one JSON object. A row may ask for a progress that cuts a
# file to 1 MB as a send of it starts (the file is open, nothing read yet), or for a limit on
# the size of a file the client writes (a disk that fills up).
CLIENT = r"""
import json, os, resource, signal, sys
sys.path[:0] = sys.argv[1].split(":")
import Z8

def read_bytes():
    with open("/proc/self/io") as f:
        return int(next(l for l in f if l.startswith("rchar:")).split()[1])

class CutAtSend(Z8.Progress):
    def __init__(self, path):
        super().__init__()
        self.path = path
    def init(self, type):
        os.truncate(self.path, 1 << 20)

a = Z8.Z8(port=sys.argv[2], user="tester", client="tester-ws", cwd=sys.argv[3])
a.exception_level = 0
a.connect()
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
out = {}
for row in json.loads(sys.argv[4]):
    a.progress = CutAtSend(row["cut"]) if row.get("cut") else None
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    if row.get("fsize"):
        resource.setrlimit(resource.RLIMIT_FSIZE, (row["fsize"], limits[1]))
    print("row", row["name"], file=sys.stderr, flush=True)
    before = read_bytes()
    got = a.run(*row["run"])
    resource.setrlimit(resource.RLIMIT_FSIZE, limits)
    out[row["name"]] = {"errors": a.errors, "warnings": a.warnings, "read": read_bytes() - before,
                        "out": [l for l in got if isinstance(l, str)]}
print(json.dumps(out))
"""


@dataclasses.dataclass
class Row:
    name: str
    act: object             # fn(s, ws) on the server's side: what the client answered
    answer: object          # what act returns
    error: str = None       # in the one error the user is told of (None: no error)
    warning: str = None     # in the one warning (None: no warning)
    run: tuple = None       # the client's command, when not "objects NAME"
    out: str = None         # in the one line of output (None: no output)


def sync(path):
    def act(s, ws):
        workspace.send_file(s, str(ws / path), b"from the server\n", handle="h")
        return workspace.ack(s, handle="h").func
    return act


def fenced(func, answers, **vars):
    def act(s, ws):
        items = {k: str(ws / v) if k in ("path", "path2") else v for k, v in vars.items()}
        got = workspace.call_fenced(s, func, dict(items, handle="h"), answers)
        return got[0].func if got else None
    return act


def delete(path):
    return fenced("client-DeleteFile", ["dm-Deleted", "dm-DeleteFailed"], path=path,
                  confirm="dm-Deleted", decline="dm-DeleteFailed")


def chmod(path):
    return fenced("client-ChmodFile", ["dm-Chmodded", "dm-ChmodFailed"], path=path, perms="ro",
                  confirm="dm-Chmodded", decline="dm-ChmodFailed")


def move(path, path2):
    return fenced("client-MoveFile", ["dm-Moved"], path=path, path2=path2, force="",
                  confirm="dm-Moved")


def check(path):
    def act(s, ws):
        got = workspace.check_file(s, str(ws / path), type="1", digest=DIGEST)
        return got.get("status") if got else None
    return act


def detect(path):
    def act(s, ws):
        got = workspace.check_file(s, str(ws / path))
        return (got.get("type"), got.get("status")) if got else None
    return act


def edit(path):
    def act(s, ws):
        got = reconcile.reconcile_edits(s, [{"path": str(ws / path), "type": "1",
                                             "digest": DIGEST}])[0]
        return got.get("status") if got else None
    return act


def send(path):
    def act(s, ws):
        got = workspace.receive_file(s, str(ws / path), handle="h")
        return (got.final.func if got.final else None, len(got.content))
    return act


def merge3(path):
    def act(s, ws):
        got = merge.merge(s, str(ws / path), [("15", "a\n"), ("10", "b\n"), ("15", "c\n")],
                          auto="auto", perms="rw")
        return got.func if got else None
    return act


def exact(path, times):
    def act(s, ws):
        items = [("toFile%d" % i, str(ws / path)) for i in range(times)]
        items += [("index%d" % i, str(i)) for i in range(times)]
        got = workspace.call_fenced(s, "client-ExactMatch",
                                    items + [("digest", DIGEST), ("confirm", "dm-Exact")],
                                    ["dm-Exact"])
        return (got[0].func, got[0].get("toFile")) if got else None
    return act


def scored(path, times):
    def act(s, ws):
        got = reconcile.scored_match(s, "a line\n", str(ws / "gone"), "gone",
                                     [str(ws / path)] * times)
        return (got.func, got.get("toFile")) if got else None
    return act


NO_READER = "No such device or address"
DENIED = "Permission denied"
IS_DIR = "Is a directory"
NOT_REGULAR = "is not a regular file."

ROWS = [
    Row("sync-fifo", sync("fifo"), "dm-SyncFailed", NO_READER),
    Row("sync-folder", sync("folder"), "dm-SyncFailed", IS_DIR),
    Row("sync-shut", sync("shut/f"), "dm-SyncFailed", DENIED),
    Row("psync-fifo", None, None, NO_READER,
        run=("psync", "--threads", "2", "psync-fifo/fifo")),
    Row("delete-shut", delete("shut/f"), "dm-DeleteFailed", DENIED),
    Row("delete-folder", delete("folder"), "dm-Deleted"),
    Row("chmod-folder", chmod("folder"), "dm-ChmodFailed", IS_DIR),
    Row("chmod-shut", chmod("shut/f"), "dm-ChmodFailed", DENIED),
    Row("move-onto-folder", move("file", "folder"), None, "failed to rename"),
    Row("move-folder", move("folder", "moved"), None, IS_DIR),
    Row("move-shut", move("shut/f", "moved"), None, DENIED),
    Row("merge-folder", merge3("folder"), "dm-MergeSkipped", IS_DIR),
    Row("check-fifo", check("fifo"), "exists", warning=NOT_REGULAR),
    Row("check-folder", check("folder"), "exists", warning=NOT_REGULAR),
    Row("check-shut", check("shut/f"), None, DENIED),
    Row("detect-shut", detect("shut/f"), ("text", "exists"), out="unreadable, assuming text."),
    Row("edit-fifo", edit("fifo"), "exists", warning=NOT_REGULAR),
    Row("edit-folder", edit("folder"), "exists", warning=NOT_REGULAR),
    Row("edit-shut", edit("shut/f"), None, DENIED),
    Row("send-cut", send("big"), ("dm-DeclineFile", None), "changed while it was read."),
    Row("send-fifo", send("fifo"), ("dm-DeclineFile", 0), NOT_REGULAR),
    Row("send-shut", send("shut/f"), ("dm-DeclineFile", 0), DENIED),
    Row("exact-8-times", exact("big", 8), ("dm-Exact", None)),
    Row("scored-8-times", scored("big", 8), (reconcile.MATCH_REPLY, None)),
]
if AS_ROOT:
    # A file of root's that nobody may not chmod, in nobody's folder: the copy that would
    # replace it meets a full disk (a limit on the size of files written).
    ROWS.append(Row("chmod-full-disk", chmod("roots"), "dm-ChmodFailed", "Operation not permitted"))


def lay_out(ws, row):
    """The row's objects in a folder of its own: a pipe, a folder holding a file, a file in a
    folder that can be read but not searched, a plain file, a 4 MB file."""
    d = ws / row.name
    d.mkdir()
    os.mkfifo(d / "fifo")
    (d / "folder").mkdir()
    (d / "folder" / "keep").write_text("kept\n")
    (d / "shut").mkdir()
    (d / "shut" / "f").write_text("unreachable\n")
    (d / "file").write_text("a file\n")
    (d / "big").write_bytes(b"x" * (4 << 20))
    if AS_ROOT:
        (d / "roots").write_bytes(b"y" * 10000)
        for p in [d] + list(d.rglob("*")):
            if p.name != "roots":
                os.chown(p, NOBODY, NOBODY, follow_symlinks=False)
    os.chmod(d / "shut", 0o644)
    return d


def state(d):
    """What is on disk in a row's folder: each entry's kind and mode (and size for files)."""
    os.chmod(d / "shut", 0o755)
    out = {}
    for p in sorted(d.rglob("*")):
        st = os.lstat(p)
        kind = ("fifo" if stat.S_ISFIFO(st.st_mode) else
                "dir" if stat.S_ISDIR(st.st_mode) else "file")
        out[str(p.relative_to(d))] = (kind, stat.S_IMODE(st.st_mode),
                                      st.st_size if kind == "file" else None)
    return out


def test_services_on_objects_they_cannot_use(server):
    place = tempfile.mkdtemp(prefix="z8obj", dir="/tmp")
    try:
        os.chmod(place, 0o755)
        ws = pathlib.Path(place) / "ws"
        ws.mkdir(mode=0o755)
        if AS_ROOT:
            os.chown(ws, NOBODY, NOBODY)
        folders = {row.name: lay_out(ws, row) for row in ROWS}
        before = {name: state(d) for name, d in folders.items()}
        for d in folders.values():
            os.chmod(d / "shut", 0o644)
        server.depot.put("psync-fifo/fifo", DepotFile("0", b"from the server\n"))

        answers = {}

        def objects(s, cmd):
            row = next(r for r in ROWS if r.name == cmd.args[0])
            answers[row.name] = row.act(s, pathlib.Path(str(folders[row.name])))

        server.register("objects", objects)
        runs = [{"name": r.name, "run": list(r.run or ("objects", r.name)),
                 "cut": str(folders[r.name] / "big") if r.name == "send-cut" else None,
                 "fsize": 4096 if r.name == "chmod-full-disk" else None} for r in ROWS]
        env = dict(SANITIZER_ENV, PATH=os.environ.get("PATH", ""), HOME=place)
        nobody = {"user": NOBODY, "group": NOBODY} if AS_ROOT else {}
        try:
            done = subprocess.run(
                [sys.executable, "-c", CLIENT, "%s:%s" % (BUILD / "python", ROOT / "python"),
                 server.address, str(ws), json.dumps(runs)],
                capture_output=True, text=True, env=env, timeout=120, **nobody)
        except subprocess.TimeoutExpired as e:
            rows = (e.stderr or b"").decode().split()
            pytest.fail("the row %s never ended" % (rows[-1] if rows else "?"))
        assert done.returncode == 0, done.stderr
        got = json.loads(done.stdout)

        for row in ROWS:
            told = got[row.name]
            what = "%s: %r" % (row.name, told)
            if row.act:
                answer = answers.get(row.name)
                if row.name == "send-cut":
                    # What was sent before the cut came to light is no file: it is declined.
                    answer = (answer[0], None)
                assert answer == row.answer, what
            if row.error:
                assert len(told["errors"]) >= 1 and row.error in told["errors"][0], what
                assert str(folders[row.name]) in told["errors"][0], what
            else:
                assert told["errors"] == [], what
            if row.out:
                assert len(told["out"]) == 1 and row.out in told["out"][0], what
            if row.warning:
                assert len(told["warnings"]) == 1 and row.warning in told["warnings"][0], what
            else:
                assert told["warnings"] == [], what

            # The state after: as before, but for what the row's service may change.
            after = state(folders[row.name])
            want = dict(before[row.name])
            if row.name == "send-cut":
                want["big"] = ("file", want["big"][1], 1 << 20)
            assert after == want, "%s: %r" % (row.name, after)

        # One file named as eight candidates is read once.
        for name in ("exact-8-times", "scored-8-times"):
            assert got[name]["read"] < 2 * (4 << 20), got[name]
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", place])
        shutil.rmtree(place)


# A parallel sync onto a pipe whose reader never reads: a worker fills the pipe and then waits
# for it to take more. Ctrl-C in the command reaches the worker, which ends its wait, and run()
# raises KeyboardInterrupt (the bound only says what never came).
PSYNC_CLIENT = r"""
import json, sys
sys.path[:0] = sys.argv[1].split(":")
import Z8
a = Z8.Z8(port=sys.argv[2], user="tester", client="tester-ws", cwd=sys.argv[3])
a.exception_level = 0
a.connect()
print("connected", flush=True)
try:
    a.run("psync", "--threads", "2", "f.c")
    print(json.dumps({"ended": "normally", "errors": a.errors}))
except KeyboardInterrupt:
    print(json.dumps({"ended": "KeyboardInterrupt", "errors": a.errors}))
"""


def test_ctrl_c_ends_a_worker_that_waits_for_a_pipe(server, ws):
    import fcntl
    import signal
    import termios
    import time

    os.mkfifo(ws / "f.c")
    reader = os.open(ws / "f.c", os.O_RDONLY | os.O_NONBLOCK)
    try:
        capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
        server.depot.put("f.c", DepotFile("0", b"x" * (4 * capacity)))
        env = dict(SANITIZER_ENV, PATH=os.environ.get("PATH", ""), HOME=str(ws.parent))
        client = subprocess.Popen(
            [sys.executable, "-c", PSYNC_CLIENT, "%s:%s" % (BUILD / "python", ROOT / "python"),
             server.address, str(ws)], stdout=subprocess.PIPE, text=True, env=env)
        try:
            assert client.stdout.readline().strip() == "connected"
            held = bytearray(4)
            for _ in range(6000):
                fcntl.ioctl(reader, termios.FIONREAD, held)
                if int.from_bytes(held, sys.byteorder) >= capacity:
                    break
                time.sleep(0.01)
            else:
                pytest.fail("no worker filled the pipe")
            client.send_signal(signal.SIGINT)
            out, _ = client.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("the command did not end after Ctrl-C")
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        got = json.loads(out.strip().split("\n")[-1])
        assert got["ended"] == "KeyboardInterrupt", got
        assert stat.S_ISFIFO(os.lstat(ws / "f.c").st_mode)
        assert sorted(os.listdir(ws)) == ["f.c"]
    finally:
        os.close(reader)
