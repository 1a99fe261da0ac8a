# Tests of the stand-in's workspace-file helpers, depot and commands, against a scripted
# client that answers the file services from a table instead of touching any disk.

import pytest

import standin
from standin import workspace
from standin.workspace import md5
from miniclient import MiniClient

CWD = "/ws"


class ScriptedClient(MiniClient):
    """Collects the server's calls until "release" and answers the file services:
    client-Ack by the handles marked failed, client-SendFile from `files`, and any other
    function from `answers` (func -> callable(vars) -> list of (func, vars) replies)."""

    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.failed = set()
        self.files = {}
        self.answers = {}
        self.chunk = 4

    def run(self, command, args=(), variables=None):
        return super().run(command, args, {"cwd": CWD, **(variables or {})})

    def dispatch(self):
        got = []
        while True:
            func, v, a = self.recv()
            if func == "flush1":
                self.send("flush2", [(k, x) for k, x in v.items() if k != b"func"])
            elif func == "protocol":
                self.server_protocol = v
            elif func in ("release", "release2"):
                return got
            else:
                got.append((func, v))
                for reply in self.answer(func, {k.decode(): x for k, x in v.items()}):
                    self.send(*reply)

    def answer(self, func, v):
        if func in self.answers:
            return self.answers[func](v)
        if func == "client-Ack":
            ok = v.get("handle", b"").decode() not in self.failed
            name = v["confirm"] if ok else v.get("decline")
            return [(name, {"syncTime": "7"} if ok and v.get("handle") else {})] if name else []
        if func == "client-SendFile":
            data = self.files.get(v["path"].decode())
            out = [(v["open"], {"fileSize": str(len(data or b""))})]
            if data is None:
                return out + [(v["decline"], {})]
            for i in range(0, len(data), self.chunk):
                out.append((v["write"], {"handle": v["handle"], "data": data[i:i + self.chunk]}))
            return out + [(v["confirm"], {"digest": md5(data), "time": "1700000000"})]
        return []


def calls(got, *funcs):
    """(func, {name: text}) of the calls, without the info lines unless asked for."""
    return [(f, {k.decode(): x.decode() for k, x in v.items() if k != b"func"})
            for f, v in got if not funcs or f in funcs]


def outputs(got):
    """The info lines and message texts the commands produced, in order."""
    out = []
    for f, v in got:
        if f == "client-OutputInfo":
            out.append(v[b"data"].decode())
        elif f == "client-Message":
            text = v[b"fmt0"].decode()
            for k, x in v.items():
                if not k.startswith((b"code", b"fmt", b"func")):
                    text = text.replace("%" + k.decode() + "%", x.decode())
            out.append(text)
    return out


@pytest.fixture
def server():
    with standin.StandinServer() as s:
        yield s


@pytest.fixture
def client(server):
    c = ScriptedClient.tcp(server.port)
    yield c
    c.close()


# -- helpers ----------------------------------------------------------------------

@pytest.mark.parametrize("mode, kind", [("file", "File"), ("diff", "Diff"), ("match", "Match")])
def test_send_file_frames(server, client, mode, kind):
    def scen(s, cmd):
        workspace.send_file(s, "/x/a", "0123456789", type="0", mode=mode, chunk=4,
                            time=5, perms=None, digest="D")
        workspace.send_file(s, "/x/e", b"", handle="h2", commit=False, mode=mode)
    server.register("t", scen)
    got = client.run("t")
    assert calls(got) == [
        ("client-Open" + kind, {"path": "/x/a", "handle": "sync", "type": "0", "time": "5",
                                "digest": "D"}),
        ("client-Write" + kind, {"handle": "sync", "data": "0123"}),
        ("client-Write" + kind, {"handle": "sync", "data": "4567"}),
        ("client-Write" + kind, {"handle": "sync", "data": "89"}),
        ("client-Close" + kind, {"handle": "sync", "commit": ""}),
        ("client-Open" + kind, {"path": "/x/e", "handle": "h2"}),
        ("client-Close" + kind, {"handle": "h2"})]
    assert list(got[0][1]) == [b"path", b"handle", b"type", b"time", b"digest", b"func"]


def test_fence_collects_answers_or_nothing(server, client):
    seen = []

    def scen(s, cmd):
        seen.append(workspace.call_fenced(s, "client-CheckFile",
                                          {"path": "../../etc/passwd", "confirm": "dm-C",
                                           "type": None}, ["dm-C"]))
    server.register("t", scen)
    got = client.run("t")
    assert calls(got) == [("client-CheckFile", {"path": "../../etc/passwd", "confirm": "dm-C"}),
                          ("client-Ack", {"confirm": "dm-Fence"})]
    client.answers["client-CheckFile"] = lambda v: [("dm-C", {"status": "exists"}),
                                                     ("dm-Other", {})]
    client.run("t")
    assert seen[0] == []
    assert [(m.func, m.get("status")) for m in seen[1]] == [("dm-C", "exists")]


def test_receive_file_and_ack(server, client):
    got_files = []

    def scen(s, cmd):
        got_files.append(workspace.receive_file(s, "/ws/a", perms="rw", reopen=None))
        got_files.append(workspace.receive_file(s, "/ws/missing"))
        got_files.append(workspace.ack(s))
    server.register("t", scen)
    client.files["/ws/a"] = b"hello world"
    got = client.run("t")
    assert calls(got)[0] == ("client-SendFile", {
        "path": "/ws/a", "handle": "sync", "open": "dm-OpenFile", "write": "dm-WriteFile",
        "confirm": "dm-SubmitFile", "decline": "dm-DeclineFile", "perms": "rw"})
    a, missing, acked = got_files
    assert (a.content, a.writes, a.open.get("fileSize"), a.final.func) == (
        b"hello world", 3, "11", "dm-SubmitFile")
    assert (missing.content, missing.open.func, missing.final.func) == (
        b"", "dm-OpenFile", "dm-DeclineFile")
    assert (acked.func, acked.get("syncTime")) == ("dm-Synced", "7")


def test_one_call_helpers_send_their_variables(server, client):
    def scen(s, cmd):
        workspace.delete_file(s, "/ws/d", handle="sync", rmdir="")
        workspace.chmod_file(s, "/ws/c", "ro", time=9)
        workspace.move_file(s, "/ws/a", "/ws/b", force="")
        workspace.check_file(s, "/ws/k", type="0", digest="D")
        workspace.convert_file(s, "/ws/u", "utf8", "iso8859-1")
        workspace.edit_data(s, "text", compare=True)
        workspace.input_data(s)
    server.register("t", scen)
    got = [c for c in calls(client.run("t")) if c != ("client-Ack", {"confirm": "dm-Fence"})]
    assert got == [
        ("client-DeleteFile", {"path": "/ws/d", "handle": "sync", "rmdir": ""}),
        ("client-ChmodFile", {"path": "/ws/c", "perms": "ro", "confirm": "dm-Chmodded",
                              "time": "9"}),
        ("client-MoveFile", {"path": "/ws/a", "path2": "/ws/b", "confirm": "dm-Moved",
                             "force": ""}),
        ("client-CheckFile", {"path": "/ws/k", "confirm": "dm-Checked", "type": "0",
                              "digest": "D"}),
        ("client-ConvertFile", {"path": "/ws/u", "perms": "rw", "charset1": "utf8",
                                "charset2": "iso8859-1"}),
        ("client-EditData", {"data": "text", "confirm": "dm-Edited", "decline": "dm-EditFailed",
                             "compare": ""}),
        ("client-InputData", {"confirm": "dm-Input"})]


# -- depot and commands ---------------------------------------------------------------

def test_sync_sends_depot_files(server, client):
    client.run("store", ["-t", "2", "-m", "1700000000", "-w", "dir/b.sh", "#!/bin/sh\n"])
    client.run("store", ["a.txt", "abc"])
    client.run("store", ["-x", "h.bin", "00ff41"])
    assert server.depot.get("h.bin") == workspace.DepotFile("0", b"\x00\xffA", None, False)
    server.depot.remove("h.bin")
    other = ScriptedClient.tcp(server.port)      # the depot is the server's, not the session's
    got = other.run("sync", ["--chunk", "6"])
    other.close()
    assert outputs(got) == ["a.txt - updating /ws/a.txt", "dir/b.sh - updating /ws/dir/b.sh",
                            "2 file(s) synced."]
    assert calls(got, "client-OpenFile", "client-WriteFile", "client-CloseFile",
                 "client-Ack") == [
        ("client-OpenFile", {"path": "/ws/a.txt", "handle": "sync", "type": "0"}),
        ("client-WriteFile", {"handle": "sync", "data": "abc"}),
        ("client-CloseFile", {"handle": "sync", "commit": ""}),
        ("client-Ack", {"handle": "sync", "confirm": "dm-Synced", "decline": "dm-SyncFailed"}),
        ("client-OpenFile", {"path": "/ws/dir/b.sh", "handle": "sync", "type": "2",
                             "time": "1700000000", "perms": "rw"}),
        ("client-WriteFile", {"handle": "sync", "data": "#!/bin"}),
        ("client-WriteFile", {"handle": "sync", "data": "/sh\n"}),
        ("client-CloseFile", {"handle": "sync", "commit": ""}),
        ("client-Ack", {"handle": "sync", "confirm": "dm-Synced", "decline": "dm-SyncFailed"})]


@pytest.mark.parametrize("options, extra", [
    (["--noclobber"], {"noclobber": ""}),
    (["--digest"], {"digest": md5(b"abc")}),
    (["--bad-digest"], {"digest": md5(b"abc\0")}),
    (["--size", "100", "--server-size"], {"fileSize": "100", "serverSize": "3"}),
])
def test_sync_options(server, client, options, extra):
    server.depot.put("a", workspace.DepotFile(content=b"abc"))
    got = calls(client.run("sync", options + ["a"]), "client-OpenFile")
    assert got == [("client-OpenFile", {"path": "/ws/a", "handle": "sync", "type": "0",
                                        **extra})]


def test_sync_without_commit_and_declined(server, client):
    server.depot.put("a", workspace.DepotFile(content=b""))
    client.failed.add("sync")
    got = client.run("sync", ["-n", "a", "nosuch"])
    assert calls(got, "client-OpenFile", "client-WriteFile", "client-CloseFile") == [
        ("client-OpenFile", {"path": "/ws/a", "handle": "sync", "type": "0"}),
        ("client-CloseFile", {"handle": "sync"})]
    assert outputs(got) == ["a - updating /ws/a", "nosuch - no such file.", "Sync failed."]


USAGE = "Usage: store [-t TYPE] [-m TIME] [-w] [-x] NAME DATA"


@pytest.mark.parametrize("args, text", [
    (["/etc/passwd", "x"], "/etc/passwd - invalid depot file name."),
    (["a/../../b", "x"], "a/../../b - invalid depot file name."),
    (["", "x"], " - invalid depot file name."),
    (["-x", "a", "zz"], USAGE),
    (["-q", "a", "x"], USAGE),
    (["a"], USAGE),
])
def test_store_refuses(server, client, args, text):
    assert outputs(client.run("store", args)) == [text]
    assert len(server.depot) == 0


def test_workspace_path_needs_cwd(server, client):
    got = MiniClient.run(client, "sync", ["a"])       # no "cwd" variable
    assert outputs(got) == ["The command carries no client directory (cwd)."]


def test_delete(server, client):
    got = client.run("delete", ["--rmdir", "a", "d/b"])
    assert calls(got, "client-DeleteFile", "client-Ack") == [
        ("client-DeleteFile", {"path": "/ws/a", "handle": "sync", "rmdir": ""}),
        ("client-DeleteFile", {"path": "/ws/d/b", "handle": "sync", "rmdir": ""}),
        ("client-Ack", {"handle": "sync", "confirm": "dm-Synced", "decline": "dm-SyncFailed"})]
    assert outputs(got) == ["2 file(s) deleted."]
    client.failed.add("sync")
    assert outputs(client.run("delete", ["--noclobber", "a"])) == ["Delete failed."]


def confirm_with(**values):
    return lambda v: [(v["confirm"], values)]


@pytest.mark.parametrize("command, args, answer, output", [
    ("move", ["--force", "a", "b/c"], confirm_with(), ["a - moved to b/c"]),
    ("move", ["a", "b/c"], None, []),
    ("chmod", ["-w", "a"], confirm_with(), ["a - chmod rw"]),
    ("chmod", ["a"], None, []),
    ("check", ["a", "b"], confirm_with(type="text", status="exists"),
     ["a - text exists", "b - text exists"]),
    ("check", ["a"], None, []),
    ("verify", ["a"], confirm_with(status="same"), ["a - same"]),
    ("verify", ["nosuch"], confirm_with(status="same"), ["nosuch - no such file."]),
    ("edit", ["old"], lambda v: [("dm-Edited", {"data": "new"})], ["new"]),
    ("edit", ["old"], lambda v: [("dm-EditFailed", {})], ["Edit failed."]),
    ("convert", ["utf8", "utf16", "a"], None, []),
])
def test_one_call_commands(server, client, command, args, answer, output):
    server.depot.put("a", workspace.DepotFile(type="2", content=b"xyz"))
    funcs = {"move": "client-MoveFile", "chmod": "client-ChmodFile", "check": "client-CheckFile",
             "verify": "client-CheckFile", "edit": "client-EditData",
             "convert": "client-ConvertFile"}
    if answer:
        client.answers[funcs[command]] = answer
    got = client.run(command, args)
    assert outputs(got) == output
    sent = calls(got, funcs[command])
    if command == "verify" and sent:
        assert sent == [("client-CheckFile", {"path": "/ws/a", "confirm": "dm-Checked",
                                              "type": "2", "digest": md5(b"xyz")})]
    elif command == "check":
        assert sent[0] == ("client-CheckFile", {"path": "/ws/a", "confirm": "dm-Checked"})
    elif command == "move":
        assert sent[0][1]["path2"] == "/ws/b/c"
        assert ("b/c" in server.depot) == bool(answer)
    elif command == "convert":
        assert sent == [("client-ConvertFile", {"path": "/ws/a", "perms": "ro",
                                                "charset1": "utf8", "charset2": "utf16",
                                                "type": "2"})]


def test_submit_stores_what_arrived(server, client):
    client.files["/ws/up.txt"] = b"line one\nline two\n"
    got = client.run("submit", ["-t", "2", "up.txt", "gone.txt"])
    assert outputs(got) == ["up.txt - stored 18 bytes, digest " + md5(b"line one\nline two\n"),
                            "Submit of gone.txt failed."]
    assert server.depot.get("up.txt") == workspace.DepotFile("2", b"line one\nline two\n",
                                                             1700000000, False)
    assert "gone.txt" not in server.depot


def test_submit_refuses_a_digest_that_does_not_match(server, client):
    client.answers["client-SendFile"] = lambda v: [
        (v["write"], {"handle": v["handle"], "data": "abc"}),
        (v["confirm"], {"digest": md5(b"abd")})]
    got = client.run("submit", ["x"])
    assert len(got) > 0 and "x" not in server.depot
    [(_, v)] = [c for c in got if c[0] == "client-Message"]
    assert (v[b"digest"], v[b"actual"]) == (md5(b"abd").encode(), md5(b"abc").encode())
