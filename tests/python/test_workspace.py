# The client's workspace-file services driven end to end by the stand-in server: files
# received in every type and transfer form, commit, clobber and digest guards, path
# confinement, delete, chmod, move, type checks, charset conversion, files sent back, and
# data edited or typed for the server. Results are read on disk and in what the server got.
import gzip
import os
import stat

import pytest

import Z8
from standin import workspace
from standin.workspace import md5

TIME = 1600000000  # a modification time sent by the server


def adapter(server, ws):
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    a.exception_level = 0
    return a


def serve(server, a, fn, output=False):
    """Runs fn(session) as the server's side of one command; returns what fn returned (and
    the command's output, with output=True)."""
    box = {}

    def scenario(s, cmd):
        box["result"] = fn(s)

    server.register("t", scenario)
    out = a.run("t")
    assert "result" in box, a.errors
    return (box["result"], out) if output else box["result"]


def listing(d):
    """Every name below d, relative, sorted: temporaries left behind show up here."""
    return sorted(str(p.relative_to(d)) for p in d.rglob("*"))


def mode(p):
    return stat.S_IMODE(os.lstat(p).st_mode)


def umask():
    current = os.umask(0)
    os.umask(current)
    return current


@pytest.fixture
def tunable():
    """Sets process-wide tunables for one test and restores them after it."""
    saved = {}
    a = Z8.Z8()

    def set_(name, value):
        before = a.set_tunable(name, str(value))
        saved.setdefault(name, before)

    yield set_
    for name, value in saved.items():
        a.set_tunable(name, str(value))


# -- receiving files -------------------------------------------------------------------

def gz(data):
    return gzip.compress(data)


UTF8_TEXT = "h\u00e9llo \u20ac\n".encode()

RECEIVE_TYPES = [  # (type code, data sent, bytes on disk)
    ("0", b"a\nb\n", b"a\nb\n"),
    ("00", b"a\nb\n", b"a\nb\n"),
    ("01", b"a\nb\n", b"a\nb\n"),
    ("02", b"a\nb\n", b"a\rb\r"),
    ("03", b"a\nb\n", b"a\r\nb\r\n"),
    ("04", b"a\nb\r\n", b"a\nb\r\n"),
    ("1", b"x\r\n\0\xff", b"x\r\n\0\xff"),
    ("2", b"#!/bin/sh\n", b"#!/bin/sh\n"),
    ("23", b"a\nb\n", b"a\r\nb\r\n"),
    ("3", b"\0\x01", b"\0\x01"),
    ("8", UTF8_TEXT, UTF8_TEXT),
    ("001", gz(b"a\nb\n"), b"a\nb\n"),
    ("031", gz(b"a\nb\n"), b"a\r\nb\r\n"),
    ("101", gz(b"\0\x01\x02" * 50000), b"\0\x01\x02" * 50000),
]


@pytest.mark.parametrize("code,sent,on_disk", RECEIVE_TYPES)
def test_receive_file_types(server, z8ws, ws, code, sent, on_disk):
    # The digest is that of the server's form of the content (uncompressed).
    plain = gzip.decompress(sent) if code.endswith("1") and len(code) == 3 else sent
    path = ws / "sub" / "f"

    def fn(s):
        workspace.send_file(s, str(path), sent, type=code, digest=md5(plain), chunk=7000)
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-Synced"
    assert z8ws.errors == [] and z8ws.warnings == []
    assert path.read_bytes() == on_disk
    assert listing(ws) == ["sub", "sub/f"]
    executable = code[0] in "23"
    assert bool(mode(path) & stat.S_IXUSR) is executable
    assert mode(path) & 0o222 == 0  # no "perms": read-only


UTF16_TEXT = "h\u00e9llo\n"

UNICODE_FORMS = [  # (type code, extra variables, bytes on disk)
    ("o", {}, b"\xff\xfe" + UTF16_TEXT.encode("utf-16-le")),
    ("k", {"utf8bom": "1"}, b"\xef\xbb\xbf" + UTF16_TEXT.encode()),
    ("k", {"utf8bom": "0"}, UTF16_TEXT.encode()),
    # filesys.utf8bom is 1 by default
    ("k", {}, b"\xef\xbb\xbf" + UTF16_TEXT.encode()),
]


@pytest.mark.parametrize("code,extra,on_disk", UNICODE_FORMS)
def test_receive_unicode_forms(server, z8ws, ws, code, extra, on_disk):
    path = ws / "u.txt"
    sent = UTF16_TEXT.encode()

    def fn(s):
        workspace.send_file(s, str(path), sent, type=code, digest=md5(sent), **extra)
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-Synced"
    assert path.read_bytes() == on_disk


def test_receive_symlink(server, z8ws, ws):
    (ws / "target.txt").write_text("t")
    (ws / "old").write_text("replaced by a link")

    def fn(s):
        workspace.send_file(s, str(ws / "link"), "target.txt\n", type="4")
        workspace.send_file(s, str(ws / "old"), "target.txt\n", type="4")
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-Synced"
    for name in ("link", "old"):
        assert os.readlink(ws / name) == "target.txt"
    assert listing(ws) == ["link", "old", "target.txt"]


@pytest.mark.parametrize("charset,on_disk", [
    ("iso8859-1", b"h\xe9\n"),
    ("utf8", b"h\xc3\xa9\n"),
    ("utf16", b"\xff\xfeh\x00\xe9\x00\n\x00"),
])
def test_unicode_server_writes_and_reads_the_client_charset(standin_factory, ws, charset,
                                                            on_disk):
    server = standin_factory(protocol={"unicode": ""})
    a = Z8.Z8(port=server.address, cwd=str(ws), charset=charset)
    a.connect()
    a.exception_level = 0
    text = "h\u00e9\n"

    def fn(s):
        workspace.send_file(s, str(ws / "u"), text, type="8", digest=md5(text))
        workspace.send_file(s, str(ws / "t"), text, type="0", digest=md5(text))
        synced = workspace.ack(s).func
        back = workspace.receive_file(s, str(ws / "u"), type="8")
        verify = workspace.check_file(s, str(ws / "u"), type="8", digest=md5(text))
        return synced, back, verify.get("status")

    synced, back, status = serve(server, a, fn)
    assert synced == "dm-Synced" and a.errors == []
    assert (ws / "u").read_bytes() == on_disk
    assert (ws / "t").read_bytes() == text.encode()  # text files are not converted
    assert back.content == text.encode() and back.final.get("digest").upper() == md5(text)
    assert status == "same"
    a.disconnect()


@pytest.mark.parametrize("code,on_disk", [
    ("o", b"\xff\xfe" + UTF16_TEXT.encode("utf-16-le")),
    ("k", b"\xef\xbb\xbf" + UTF16_TEXT.encode()),
])
def test_unicode_server_keeps_utf_kinds(standin_factory, ws, code, on_disk):
    server = standin_factory(protocol={"unicode": ""})
    a = Z8.Z8(port=server.address, cwd=str(ws), charset="iso8859-1")
    a.connect()
    a.exception_level = 0
    path = ws / "u"

    def fn(s):
        workspace.send_file(s, str(path), UTF16_TEXT, type=code)
        return workspace.ack(s).func

    assert serve(server, a, fn) == "dm-Synced"
    assert path.read_bytes() == on_disk
    a.disconnect()


@pytest.mark.parametrize("level,code,written", [
    ("51", "0100", b"a\nb\n"),
    ("51", "binary+x", b"a\nb\n"),
    ("54", "0100", None),
    ("51", "0!", b"a\nb\n"),
])
def test_bad_type_codes(standin_factory, ws, level, code, written):
    server = standin_factory(protocol={"server2": level})
    a = adapter(server, ws)
    path = ws / "f"

    def fn(s):
        workspace.send_file(s, str(path), "a\nb\n", type=code)
        return workspace.ack(s).func

    if written is None:
        serve(server, a, fn)
        assert "Bad filetype code: %s" % code in a.errors
        assert listing(ws) == []
    else:
        assert serve(server, a, fn) == "dm-Synced"
        assert path.read_bytes() == written
    if a.connected():
        a.disconnect()


def test_receive_never_writes_through_a_link_or_over_a_directory(server, z8ws, ws, tmp_path):
    outside = tmp_path / "secret"
    outside.write_text("secret\n")
    (ws / "link").symlink_to(outside)
    (ws / "dir").mkdir()
    (ws / "dir" / "inner").write_text("inner\n")

    def fn(s):
        workspace.send_file(s, str(ws / "link"), "replaced\n", perms="rw")
        first = workspace.ack(s).func
        workspace.send_file(s, str(ws / "dir"), "replaced\n")
        return first, workspace.ack(s).func

    assert serve(server, z8ws, fn) == ("dm-Synced", "dm-SyncFailed")
    assert not (ws / "link").is_symlink() and (ws / "link").read_text() == "replaced\n"
    assert outside.read_text() == "secret\n"
    assert (ws / "dir" / "inner").read_text() == "inner\n"
    assert listing(ws) == ["dir", "dir/inner", "link"]
    assert len(z8ws.errors) == 1


def test_interleaved_handles_and_failure_memory(server, ws, confined):
    a = adapter(server, ws)

    def fn(s):
        s.call("client-OpenFile", [("path", str(ws / "a")), ("handle", "h1")])
        s.call("client-OpenFile", [("path", str(ws / "b")), ("handle", "h2")])
        for handle, data in (("h1", "A1"), ("h2", "B1"), ("h1", "A2")):
            s.call("client-WriteFile", [("handle", handle), ("data", data)])
        s.call("client-CloseFile", [("handle", "h2"), ("commit", "")])
        s.call("client-CloseFile", [("handle", "h1"), ("commit", "")])
        answers = [workspace.ack(s, handle="h1").func, workspace.ack(s, handle="h2").func]
        # Opening the next "sync" file forgets an earlier failure; another handle keeps it
        # until it is acknowledged.
        for handle in ("sync", "k"):
            workspace.send_file(s, "/etc/refused", "x", handle=handle)
            workspace.send_file(s, str(ws / handle), handle, handle=handle)
            answers.append(workspace.ack(s, handle=handle).func)
        answers.append(workspace.ack(s, handle="k").func)
        return answers

    assert serve(server, a, fn) == ["dm-Synced", "dm-Synced", "dm-Synced", "dm-SyncFailed",
                                    "dm-Synced"]
    assert (ws / "a").read_text() == "A1A2" and (ws / "b").read_text() == "B1"
    assert (ws / "sync").read_text() == "sync" and (ws / "k").read_text() == "k"
    assert len(a.errors) == 2
    a.disconnect()


@pytest.mark.parametrize("perms,code", [("rw", "0"), (None, "0"), ("rw", "2"), (None, "2")])
def test_received_perms_time_and_sync_time(server, z8ws, ws, perms, code):
    path = ws / "f"
    path.write_text("old\n")
    os.chmod(path, 0o444)  # an existing read-only file is replaced all the same

    def fn(s):
        workspace.send_file(s, str(path), "new\n", type=code, perms=perms, time=TIME)
        return workspace.ack(s)

    reply = serve(server, z8ws, fn)
    assert reply.func == "dm-Synced" and reply.get("syncTime") == str(TIME)
    assert path.read_text() == "new\n"
    assert os.stat(path).st_mtime == TIME
    # Workspace files follow the umask as other tools' files do.
    word = {("rw", "0"): 0o666, (None, "0"): 0o444, ("rw", "2"): 0o777, (None, "2"): 0o555}
    assert mode(path) == word[perms, code] & ~umask()


@pytest.mark.parametrize("client_path", [False, True])
@pytest.mark.parametrize("existing", [False, True])
def test_sync_time_without_time_is_the_files_own(server, ws, request, client_path, existing):
    # A new file and one that replaces what stood there, with and without a client path.
    if client_path:
        request.getfixturevalue("confined")
    path = ws / "f"
    if existing:
        path.write_text("old")
        os.utime(path, (TIME, TIME))
    a = adapter(server, ws)
    reply = serve(server, a, lambda s: (workspace.send_file(s, str(path), "x"),
                                        workspace.ack(s))[1])
    assert path.read_text() == "x"
    assert reply.get("syncTime") == str(int(os.stat(path).st_mtime)) != str(TIME)
    a.disconnect()


@pytest.mark.parametrize("existing", [True, False])
def test_without_commit_nothing_is_replaced_or_left(server, z8ws, ws, existing):
    path = ws / "d" / "f"
    if existing:
        path.parent.mkdir()
        path.write_text("old\n")

    def fn(s):
        workspace.send_file(s, str(path), "new\n", commit=False, chunk=2)
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-Synced"
    assert z8ws.errors == []
    if existing:
        assert path.read_text() == "old\n"
        assert listing(ws) == ["d", "d/f"]
    else:
        assert not path.exists()
        assert [n for n in listing(ws) if n != "d"] == []


def test_noclobber(server, z8ws, ws):
    z8ws.run("store", "a", "new\n")
    z8ws.run("store", "b", "new\n")
    (ws / "a").write_text("mine\n")             # writable: kept
    (ws / "b").write_text("old\n")
    os.chmod(ws / "b", 0o444)                   # read-only: replaced
    z8ws.run("sync", "--noclobber")
    assert z8ws.errors == ["Can't clobber writable file %s" % (ws / "a"), "Sync failed."]
    assert (ws / "a").read_text() == "mine\n"
    assert (ws / "b").read_text() == "new\n"
    assert listing(ws) == ["a", "b"]


@pytest.mark.parametrize("existing", [True, False])
def test_corrupted_transfer_keeps_the_old_file(server, z8ws, ws, existing):
    path = ws / "f"
    if existing:
        path.write_text("old\n")
    z8ws.run("store", "f", "new text\n")
    z8ws.run("sync", "--bad-digest", "--chunk", "3")
    expected = md5(b"new text\n\0")
    text = "%s corrupted during transfer (or bad on the server) %s vs %s"
    assert [e.upper() for e in z8ws.errors] == [
        (text % (path, md5("new text\n"), expected)).upper(), "SYNC FAILED."]
    assert expected in z8ws.errors[0]  # the server's digest is shown as it was sent
    if existing:
        assert path.read_text() == "old\n"
        assert listing(ws) == ["f"]
    else:
        assert listing(ws) == []


def test_digest_unchecked_when_verification_is_off(server, z8ws, ws, tunable):
    tunable("lbr.verify.out", 0)
    z8ws.run("store", "f", "new text\n")
    assert z8ws.run("sync", "--bad-digest")[-1] == "1 file(s) synced."
    assert (ws / "f").read_text() == "new text\n"


def test_good_digest_on_every_chunking(server, z8ws, ws):
    z8ws.run("store", "f", "line one\nline two\n" * 1000)
    for chunk in ("1", "5", "65536"):
        z8ws.run("sync", "--digest", "--chunk", chunk)
        assert z8ws.errors == []
        assert (ws / "f").read_text() == "line one\nline two\n" * 1000


@pytest.mark.parametrize("digest_type", ["md5", "MD5"])
def test_digest_type_guards_a_modified_file(server, z8ws, ws, digest_type):
    path = ws / "f"
    path.write_text("edited\n")

    def fn(s):
        workspace.send_file(s, str(path), "new\n", digestType=digest_type, digest=md5("old\n"))
        first = workspace.ack(s).func
        workspace.send_file(s, str(path), "new\n", digestType=digest_type,
                            digest=md5("edited\n"))
        return first, workspace.ack(s).func

    if digest_type == "MD5":
        # Digest type names are compared under the process case mode: case-sensitive here.
        assert serve(server, z8ws, fn) == ("dm-SyncFailed", "dm-SyncFailed")
        assert path.read_text() == "edited\n"
        return
    assert serve(server, z8ws, fn) == ("dm-SyncFailed", "dm-Synced")
    assert z8ws.errors == ["Can't update modified file %s" % path]
    assert path.read_text() == "new\n"
    assert listing(ws) == ["f"]


@pytest.mark.parametrize("code,data,hint,on_disk", [
    ("1", b"0123456789", 100000, b"0123456789"),
    ("03", b"a\nb\n", 10, b"a\r\nb\r\n"),   # the hint is the server's size; more lands
    ("1", b"", 100, b""),
    ("1", b"0123456789", 4, b"0123456789"),
    ("101", gz(b"x" * 1000), 5000, b"x" * 1000),
])
def test_size_hint(server, z8ws, ws, code, data, hint, on_disk):
    path = ws / "f"

    def fn(s):
        workspace.send_file(s, str(path), data, type=code, fileSize=hint, chunk=4)
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-Synced"
    assert path.read_bytes() == on_disk


@pytest.mark.parametrize("code,data", [
    ("101", gz(b"x" * 100000)[:-20]),  # cut short
    ("001", b"\x1f\x8b\x08\x00garbage"),
    ("101", b"not gzip at all"),
])
def test_broken_compressed_stream(server, z8ws, ws, code, data):
    path = ws / "f"
    path.write_bytes(b"old")

    def fn(s):
        workspace.send_file(s, str(path), data, type=code)
        return workspace.ack(s).func

    assert serve(server, z8ws, fn) == "dm-SyncFailed"
    assert len(z8ws.errors) == 1
    assert path.read_bytes() == b"old" and listing(ws) == ["f"]


def test_server_size_drives_progress(server, ws):
    class Rec(Z8.Progress):
        def __init__(self):
            super().__init__()
            self.calls = []

        def init(self, type):
            self.calls.append(("init", type))

        def setDescription(self, description, units):
            self.calls.append(("desc", description, units))

        def setTotal(self, total):
            self.calls.append(("total", total))

        def update(self, position):
            self.calls.append(("update", position))

        def done(self, fail):
            self.calls.append(("done", fail))

    a = adapter(server, ws)
    rec = Rec()
    a.progress = rec
    a.run("store", "f", "x" * 5000)
    a.run("sync", "--server-size", "--chunk", "1024")
    assert (ws / "f").read_bytes() == b"x" * 5000
    assert ("init", 2) in rec.calls
    assert ("desc", str(ws / "f"), 3) in rec.calls
    assert ("total", 4) in rec.calls
    assert rec.calls[-1] == ("done", 0)
    a.disconnect()


def test_nullsync_writes_nothing(server, z8ws, ws, tunable):
    tunable("filesys.client.nullsync", 1)
    z8ws.run("store", "f", "data\n")
    out = z8ws.run("sync")
    assert out[-1] == "1 file(s) synced."
    assert listing(ws) == []
    tunable("filesys.client.nullsync", 0)
    z8ws.run("sync")
    assert (ws / "f").read_text() == "data\n"


# -- path confinement --------------------------------------------------------------------

@pytest.fixture
def confined(ws, tmp_path, monkeypatch):
    """Z8CLIENTPATH is the workspace; the temporary directory (also permitted) lies apart."""
    monkeypatch.setenv("Z8CLIENTPATH", str(ws))
    (tmp_path / "temp").mkdir()
    monkeypatch.setenv("TEMP", str(tmp_path / "temp"))


def test_client_path_confines_received_files(server, ws, tmp_path, confined):
    outside = tmp_path / "outside"
    outside.mkdir()
    a = adapter(server, ws)
    targets = [outside / "f", ws / ".." / "outside" / "g", tmp_path / "new" / "i"]

    def fn(s):
        answers = []
        for t in targets:
            workspace.send_file(s, str(t), "x\n")
            answers.append(workspace.ack(s).func)
        workspace.send_file(s, str(ws / "in"), "inside\n")
        answers.append(workspace.ack(s).func)
        return answers

    assert serve(server, a, fn) == ["dm-SyncFailed"] * 3 + ["dm-Synced"]
    assert a.errors == ["File %s is not inside permitted filesystem path %s" % (t, ws)
                        for t in targets]
    assert listing(outside) == []
    assert not (tmp_path / "new").exists()
    assert (ws / "in").read_text() == "inside\n"
    a.disconnect()


def test_client_path_confines_every_service(server, ws, tmp_path, confined):
    victim = tmp_path / "victim"
    victim.write_text("keep\n")
    a = adapter(server, ws)

    def fn(s):
        return [
            workspace.call_fenced(s, "client-DeleteFile",
                                  {"path": str(victim), "handle": "sync",
                                   "confirm": "dm-Deleted", "decline": "dm-DeleteFailed"},
                                  ["dm-Deleted", "dm-DeleteFailed"])[0],
            workspace.chmod_file(s, str(victim), "ro"),
            workspace.move_file(s, str(victim), str(ws / "moved")),
            workspace.move_file(s, str(ws / "x"), str(victim)),
            workspace.check_file(s, str(victim), type="0", digest=md5("keep\n")),
            workspace.receive_file(s, str(victim)).final.func,
        ]

    (ws / "x").write_text("x\n")
    got = serve(server, a, fn)
    assert got[0].func == "dm-DeleteFailed"  # the handle's acknowledgement declines
    assert got[1].func == "dm-Chmodded"
    assert got[2] is None and got[3] is None
    assert got[4].get("status") == "missing"
    assert got[5] == "dm-DeclineFile"
    assert victim.read_text() == "keep\n" and mode(victim) & stat.S_IWUSR
    assert (ws / "x").read_text() == "x\n"
    message = "File %s is not inside permitted filesystem path %s" % (victim, ws)
    assert a.errors == [message] * 6
    a.disconnect()


def test_client_path_admits_the_clients_own_temporary_directory(server, ws, tmp_path, confined,
                                                                 monkeypatch):
    """The configuration file names another temporary directory than the process environment
    does: the client's setting decides, both where a diff's temporary file goes and what the
    client path admits beside the workspace."""
    own = tmp_path / "own-temp"
    own.mkdir()
    monkeypatch.setenv("Z8CONFIG", ".z8config")
    (ws / ".z8config").write_text("TEMP=%s\n" % own)
    (ws / "f").write_text("a\nb\n")
    a = adapter(server, ws)

    def fn(s):
        workspace.send_file(s, str(ws / "f"), "a\nB\n", mode="diff", type="0")
        workspace.ack(s)
        answers = []
        for t in (own / "t1.tmp", tmp_path / "temp" / "t2.tmp"):
            workspace.send_file(s, str(t), "x\n")
            answers.append(workspace.ack(s).func)
        return answers

    answers, out = serve(server, a, fn, output=True)
    assert out == ["2c2", "< B", "---", "> b"]
    assert answers == ["dm-Synced", "dm-SyncFailed"]
    assert a.errors == ["File %s is not inside permitted filesystem path %s"
                        % (tmp_path / "temp" / "t2.tmp", ws)]
    assert listing(tmp_path / "temp") == []
    a.disconnect()


def test_settings_files_are_never_targets(server, ws, tmp_path, monkeypatch):
    home = tmp_path / "home"
    enviro = tmp_path / "z8enviro"
    monkeypatch.setenv("Z8ENVIRO", str(enviro))
    a = adapter(server, ws)
    targets = [home / "z8tickets.txt", home / "z8trust.txt", enviro,
               home / ".config" / "quarlane" / "environment"]
    # Connecting may already have stored settings in some of them.
    before = [t.read_bytes() if t.exists() else None for t in targets]

    def fn(s):
        answers = []
        for t in targets:
            workspace.send_file(s, str(t), "ATTACKER=1\n")
            answers.append(workspace.ack(s).func)
        return answers

    assert serve(server, a, fn) == ["dm-SyncFailed"] * len(targets)
    assert [t.read_bytes() if t.exists() else None for t in targets] == before
    assert len(a.errors) == len(targets)
    assert all(e.startswith("File %s is not inside permitted filesystem path" % t)
               for e, t in zip(a.errors, targets))
    a.disconnect()


def test_received_link_pointing_outside_is_refused(server, ws, confined):
    a = adapter(server, ws)

    def fn(s):
        workspace.send_file(s, str(ws / "bad"), "../../etc/passwd\n", type="4")
        bad = workspace.ack(s).func
        workspace.send_file(s, str(ws / "good"), "sub/file\n", type="4")
        return bad, workspace.ack(s).func

    assert serve(server, a, fn) == ("dm-SyncFailed", "dm-Synced")
    assert not os.path.lexists(ws / "bad")
    assert os.readlink(ws / "good") == "sub/file"
    assert len(a.errors) == 1
    assert a.errors[0].endswith("is not inside permitted filesystem path %s" % ws)
    a.disconnect()


# -- delete, chmod, move --------------------------------------------------------------------

def test_delete_and_remove_emptied_parents(server, z8ws, ws):
    (ws / "keep").write_text("k")
    (ws / "a" / "b").mkdir(parents=True)
    (ws / "a" / "b" / "f").write_text("f")
    (ws / "c").mkdir()
    (ws / "c" / "f").write_text("f")
    (ws / "c" / "other").write_text("o")
    (ws / "dir").mkdir()
    z8ws.run("delete", "--rmdir", "a/b/f", "c/f", "dir", "gone")
    assert z8ws.errors == []
    assert listing(ws) == ["c", "c/other", "dir", "keep"]


def test_delete_refusals(server, z8ws, ws):
    for name in ("modified", "writable", "readonly"):
        (ws / name).write_text(name)
    os.chmod(ws / "readonly", 0o444)

    def fn(s):
        workspace.delete_file(s, str(ws / "modified"), handle="sync", digestType="md5",
                              digest=md5("original"))
        first = workspace.ack(s).func
        workspace.delete_file(s, str(ws / "writable"), handle="sync", noclobber="")
        workspace.delete_file(s, str(ws / "readonly"), handle="sync", noclobber="")
        second = workspace.ack(s).func
        workspace.delete_file(s, str(ws / "modified"), handle="sync", digestType="md5",
                              digest=md5("modified"))
        return first, second, workspace.ack(s).func

    assert serve(server, z8ws, fn) == ("dm-SyncFailed", "dm-SyncFailed", "dm-Synced")
    assert z8ws.errors == ["Can't delete modified file %s" % (ws / "modified"),
                           "Can't clobber writable file %s" % (ws / "writable")]
    assert listing(ws) == ["writable"]


def test_delete_revert_move_rmdir(server, z8ws, ws):
    d = ws / "d"
    d.mkdir()
    (d / "f").write_text("f")
    (d / "other").write_text("o")

    def fn(s):
        workspace.delete_file(s, str(d / "f"), handle="sync", revertmovermdir=str(d))
        first = workspace.ack(s).func
        (d / "other").unlink()
        workspace.delete_file(s, str(d / "f"), handle="sync", revertmovermdir=str(d))
        return first, workspace.ack(s).func

    assert serve(server, z8ws, fn) == ("dm-SyncFailed", "dm-Synced")
    assert z8ws.errors == ["Directory %s is not empty." % d]
    assert listing(ws) == []


def test_chmod_perms_and_time(server, z8ws, ws):
    for name in ("w", "r"):
        (ws / name).write_text(name)
    os.chmod(ws / "r", 0o444)

    def fn(s):
        return [workspace.chmod_file(s, str(ws / "w"), "ro", time=TIME).func,
                workspace.chmod_file(s, str(ws / "r"), "rw", time=TIME).func]

    assert serve(server, z8ws, fn) == ["dm-Chmodded", "dm-Chmodded"]
    assert mode(ws / "w") & 0o222 == 0 and os.stat(ws / "w").st_mtime == TIME
    # The time is set only on a file that was writable.
    assert mode(ws / "r") & stat.S_IWUSR and os.stat(ws / "r").st_mtime != TIME
    z8ws.run("chmod", "-w", "w")
    assert mode(ws / "w") & stat.S_IWUSR
    assert z8ws.errors == []


def test_move(server, z8ws, ws):
    (ws / "a" / "b").mkdir(parents=True)
    (ws / "a" / "b" / "f").write_bytes(b"content")
    z8ws.run("store", "a/b/f", "content")
    out = z8ws.run("move", "--rmdir", "a/b/f", "x/y/g")
    assert out == ["a/b/f - moved to x/y/g"] and z8ws.errors == []
    assert listing(ws) == ["x", "x/y", "x/y/g"]
    assert (ws / "x" / "y" / "g").read_bytes() == b"content"
    assert mode(ws / "x" / "y" / "g") & stat.S_IWUSR  # without "perm": writable
    assert server.depot.names() == ["x/y/g"]


def test_move_refusals_and_force(server, z8ws, ws):
    (ws / "a").write_text("a")
    (ws / "b").write_text("b")
    assert z8ws.run("move", "a", "b") == []
    assert z8ws.errors == ["%s - can't overwrite existing file." % (ws / "b")]
    assert (ws / "a").read_text() == "a" and (ws / "b").read_text() == "b"
    assert z8ws.run("move", "missing", "c") == []
    assert z8ws.errors == ["%s - file does not exist." % (ws / "missing")]
    assert z8ws.run("move", "--force", "a", "b") == ["a - moved to b"]
    assert z8ws.errors == []
    assert listing(ws) == ["b"] and (ws / "b").read_text() == "a"


@pytest.mark.parametrize("writable", [True, False])
def test_move_with_perm_keeps_the_permission_kind(server, z8ws, ws, writable):
    (ws / "a").write_text("a")
    if not writable:
        os.chmod(ws / "a", 0o444)
    got = serve(server, z8ws, lambda s: workspace.move_file(s, str(ws / "a"), str(ws / "b"),
                                                            perm=""))
    assert got.func == "dm-Moved"
    assert bool(mode(ws / "b") & stat.S_IWUSR) is writable


def test_move_over_its_own_directory(server, z8ws, ws):
    for d, names in (("d", ["f"]), ("e", ["f", "g"])):
        (ws / d).mkdir()
        for n in names:
            (ws / d / n).write_text(n)

    def fn(s):
        return (workspace.move_file(s, str(ws / "d" / "f"), str(ws / "d")),
                workspace.move_file(s, str(ws / "e" / "f"), str(ws / "e")))

    over_one, over_two = serve(server, z8ws, fn)
    assert over_one.func == "dm-Moved" and over_two is None
    assert (ws / "d").read_text() == "f"
    assert z8ws.errors == ["Directory %s is not empty." % (ws / "e")]
    assert listing(ws) == ["d", "e", "e/f", "e/g"]


@pytest.mark.parametrize("nocase,moved", [(False, True), (True, False)])
def test_move_onto_itself(standin_factory, ws, nocase, moved):
    server = standin_factory(protocol={"nocase": ""} if nocase else {})
    a = adapter(server, ws)
    (ws / "f").write_text("f")

    def fn(s):
        return (workspace.move_file(s, str(ws / "f"), str(ws / "f")),
                workspace.move_file(s, str(ws / "f"), str(ws / "f"), force=""))

    plain, forced = serve(server, a, fn)
    assert (plain is not None) is moved
    assert forced.func == "dm-Moved"
    assert a.errors == ([] if moved else ["%s - can't overwrite existing file." % (ws / "f")])
    assert (ws / "f").read_text() == "f"
    a.disconnect()


# -- check, verify -----------------------------------------------------------------------

def make_kinds(ws):
    (ws / "text").write_text("plain text\n" * 20)
    (ws / "binary").write_bytes(b"\0\x01\x02\xff" * 10)
    (ws / "empty").write_bytes(b"")
    (ws / "exec").write_text("#!/bin/sh\necho\n")
    os.chmod(ws / "exec", 0o755)
    (ws / "dir").mkdir()
    (ws / "link").symlink_to("text")
    (ws / "utf8").write_bytes(b"\xef\xbb\xbf" + UTF8_TEXT * 10)


CHECKS = [  # (xfiles, file, variables, answered type or None: not addable)
    ("7", "text", {}, "text"),
    ("7", "binary", {}, "binary"),
    ("7", "exec", {}, "xtext"),
    ("7", "link", {}, "symlink"),
    ("7", "utf8", {}, "utf8"),
    ("7", "empty", {}, "text"),
    ("7", "empty", {"forceType": "binary"}, "binary"),
    ("7", "dir", {}, None),
    ("7", "text", {"forceType": "binary"}, "binary"),
    ("7", "text", {"fileSize": "10"}, "ctext"),
    ("7", "text", {"fileSize": "220"}, "text"),
    ("7", "text", {"fileSize": "ten"}, "text"),
    ("0", "text", {"fileSize": "10"}, "ctext"),
    ("0", "exec", {}, "xtext"),
    ("0", "link", {}, None),
    ("0", "utf8", {}, "text"),
    (None, "exec", {}, "text"),
    (None, "dir", {}, None),
]


@pytest.mark.parametrize("xfiles,name,extra,answered", CHECKS)
def test_check_detected_type(standin_factory, ws, xfiles, name, extra, answered):
    server = standin_factory(protocol={"xfiles": xfiles})
    make_kinds(ws)
    a = adapter(server, ws)
    got = serve(server, a, lambda s: workspace.check_file(s, str(ws / name), **extra))
    if answered is None:
        assert got is None
        kind = "directory" if name == "dir" else "symlink"
        assert a.errors == ["%s - %s file can't be added." % (ws / name, kind)]
    else:
        assert (got.get("type"), got.get("status")) == (answered, "exists")
        assert a.errors == []
    a.disconnect()


TELLINGS = [  # (xfiles, file, variables, what the user is told)
    ("7", "empty", {}, "%s - empty, assuming text."),
    ("7", "empty", {"type3": "binary"}, "%s - empty, assuming binary."),
    ("7", "empty", {"type2": "edit"}, "%s - empty, assuming text (edit)."),
    ("7", "empty", {"forceType": "binary"}, "%s - empty, assuming binary."),
    ("0", "utf8", {}, "%s - using text instead of utf8"),
    (None, "exec", {}, "%s - using text instead of xtext"),
]


@pytest.mark.parametrize("xfiles,name,extra,message", TELLINGS)
def test_check_tells_the_assumed_type(standin_factory, ws, xfiles, name, extra, message):
    server = standin_factory(protocol={"xfiles": xfiles})
    make_kinds(ws)
    a = adapter(server, ws)
    got, out = serve(server, a, lambda s: workspace.check_file(s, str(ws / name), **extra),
                     output=True)
    assert got is not None
    assert out == [message % (ws / name)]
    a.disconnect()


def test_check_links_on_the_way(server, z8ws, ws):
    (ws / "real" / "sub").mkdir(parents=True)
    (ws / "real" / "sub" / "x").write_text("x")
    (ws / "ln").symlink_to("real")
    (ws / "real" / "filelink").symlink_to("sub/x")
    cases = [ws / "ln" / "sub" / "x", ws / "ln", ws / "real" / "sub" / "x",
             ws / "real" / "filelink"]

    def fn(s):
        return [workspace.check_file(s, str(p), checkLinks=str(ws)) for p in cases]

    got = serve(server, z8ws, fn)
    assert got[0] is None and got[1] is None
    assert [(r.get("type"), r.get("status")) for r in got[2:]] == [("text", "exists"),
                                                                    ("symlink", "exists")]
    assert z8ws.errors == ["%s - symlink at '%s', file can't be added." % (p, ws / "ln")
                           for p in cases[:2]]


def test_check_ignore_client_ack_confirms_without_a_type(server, z8ws, ws):
    (ws / "f").write_text("f")
    got = serve(server, z8ws, lambda s: workspace.check_file(s, str(ws / "f"),
                                                             ignore="client-Ack"))
    assert got.func == "dm-Checked" and "type" not in got.vars and "status" not in got.vars


def test_verify(server, z8ws, ws):
    for name in ("same", "changed", "missing"):
        z8ws.run("store", name, "depot text\n")
    (ws / "same").write_text("depot text\n")
    (ws / "changed").write_text("local edit\n")
    assert z8ws.run("verify", "same", "changed", "missing") == [
        "same - same", "changed - exists", "missing - missing"]


def test_verify_through_the_line_ending_and_size(server, z8ws, ws):
    (ws / "crlf").write_bytes(b"a\r\nb\r\n")

    def fn(s):
        check = lambda **v: workspace.check_file(s, str(ws / "crlf"), **v).get("status")
        return [check(type="03", digest=md5("a\nb\n")),
                check(type="0", digest=md5("a\nb\n")),
                check(type="03", digest=md5("a\nb\n"), fileSize="6"),
                check(type="03", digest=md5("a\nb\n"), fileSize="5"),
                check(type="03")]

    assert serve(server, z8ws, fn) == ["same", "exists", "same", "exists", "exists"]


def test_check_digest_type(server, z8ws, ws):
    (ws / "f").write_text("abc")

    def fn(s):
        check = lambda p, d: workspace.check_file(s, str(p), type="0", digest=d,
                                                  digestType="md5")
        return [(r.get("type"), r.get("status")) for r in
                (check(ws / "f", md5("abc")), check(ws / "f", md5("abd")),
                 check(ws / "nothere", md5("abc")))]

    assert serve(server, z8ws, fn) == [("0", "same"), ("0", "exists"), ("0", "missing")]


def test_check_revert_move(server, z8ws, ws):
    d = ws / "d"
    d.mkdir()
    (d / "moved").write_text("m")

    def fn(s):
        return workspace.check_file(s, str(d), type="0", revertmovecheck="orig",
                                    revertmovedirnotempty=str(d))

    assert serve(server, z8ws, fn) is None
    assert z8ws.errors == [
        "Directory %s is not empty." % d,
        "Can't revert moved file orig\nsince the original file %s\nis now a directory which "
        "contains more than just the moved file.\nRemove all files from %s and try again."
        % (d, d)]


# -- convert -------------------------------------------------------------------------------

@pytest.mark.parametrize("writable", [True, False])
def test_convert_utf8_to_utf16(server, z8ws, ws, writable):
    (ws / "u").write_bytes(UTF8_TEXT)
    os.chmod(ws / "u", 0o644 if not writable else 0o444)
    server.depot.put("u", workspace.DepotFile("8", b"x", None, writable))
    z8ws.run("convert", "utf8", "utf16", "u")
    assert z8ws.errors == [] and z8ws.warnings == []
    assert (ws / "u").read_bytes() == b"\xff\xfe" + UTF8_TEXT.decode().encode("utf-16-le")
    assert bool(mode(ws / "u") & stat.S_IWUSR) is writable
    assert listing(ws) == ["u"]


def test_convert_needs_a_regular_file(server, z8ws, ws):
    (ws / "d").mkdir()
    for name in ("d", "missing"):
        z8ws.run("convert", "utf8", "utf16", name)
        assert z8ws.errors == ["Error opening file."]
    assert listing(ws) == ["d"]


def test_convert_failure_leaves_the_file(server, z8ws, ws):
    bad = b"ok\n\xff\xfe broken\n"
    (ws / "u").write_bytes(bad)
    server.depot.put("u", workspace.DepotFile("8", b"x", None, False))
    z8ws.run("convert", "utf8", "utf16", "u")
    assert z8ws.warnings == [
        "Translation of %s from utf8 to utf16 failed -- correct before proceeding." % (ws / "u")]
    assert (ws / "u").read_bytes() == bad
    assert listing(ws) == ["u"]


def test_convert_unknown_charset_does_nothing(server, z8ws, ws):
    (ws / "u").write_bytes(UTF8_TEXT)
    z8ws.run("convert", "utf8", "klingon", "u")
    assert z8ws.errors == [] and z8ws.warnings == []
    assert (ws / "u").read_bytes() == UTF8_TEXT


# -- sending files to the server ------------------------------------------------------------

def test_submit_sends_content_and_digest(server, z8ws, ws, tunable):
    tunable("filesys.bufsize", 4096)
    content = bytes(range(256)) * 100
    (ws / "big").write_bytes(content)
    out = z8ws.run("submit", "big")
    assert out == ["big - stored %d bytes, digest %s" % (len(content), md5(content))]
    assert server.depot.get("big").content == content
    writes = server.calls("dm-WriteFile")
    assert len(writes) == (len(content) + 4095) // 4096
    assert all(m.get("handle") == "sync" for m in writes)
    final = server.calls("dm-SubmitFile")[-1]
    assert final.get("fileSize") == str(len(content))
    assert final.get("time") == str(int(os.stat(ws / "big").st_mtime))
    assert server.calls("dm-OpenFile")[-1].get("fileSize") == str(len(content))


def test_send_file_reads_through_the_line_ending(server, z8ws, ws):
    (ws / "crlf").write_bytes(b"a\r\nb\r\n")
    got = serve(server, z8ws, lambda s: workspace.receive_file(s, str(ws / "crlf"), type="03"))
    assert got.content == b"a\nb\n"
    assert got.final.func == "dm-SubmitFile" and got.final.get("digest").upper() == md5("a\nb\n")


def test_send_file_unchanged_answers_same(server, z8ws, ws):
    (ws / "f").write_text("same\n")
    os.chmod(ws / "f", 0o644)

    def fn(s):
        r = lambda **v: workspace.receive_file(s, str(ws / "f"), **v)
        return (r(serverDigest=md5("same\n")), r(pendingDigest=md5("same\n")),
                r(serverDigest=md5("same\n"), perms="ro", revertUnchanged="",
                  depotTime=str(TIME)))

    for got in serve(server, z8ws, fn):
        assert got.writes == 0 and got.open is None
        assert got.final.func == "dm-SubmitFile"
        assert got.final.get("status") == "same"
        assert got.final.get("digest").upper() == md5("same\n")
    assert mode(ws / "f") & 0o222 == 0
    assert os.stat(ws / "f").st_mtime == TIME


def test_send_file_skip_digest_check_and_sha256(server, z8ws, ws):
    import hashlib
    (ws / "f").write_text("content\n")
    sha = hashlib.sha256(b"content\n").hexdigest()

    def fn(s):
        r = lambda **v: workspace.receive_file(s, str(ws / "f"), **v)
        return r(skipDigestCheck="D1G", perms="ro"), r(serverDigest=sha, digestType="sha256")

    skipped, by_sha = serve(server, z8ws, fn)
    for got in (skipped, by_sha):
        assert got.writes == 0 and got.final.get("status") == "same"
    assert skipped.final.get("digest") == "D1G"
    assert by_sha.final.get("sha").lower() == sha
    assert mode(ws / "f") & 0o222 == 0


def test_send_file_perms_after_sending(server, z8ws, ws):
    (ws / "f").write_text("data\n")

    def fn(s):
        first = workspace.receive_file(s, str(ws / "f"), perms="ro")
        m1 = mode(ws / "f")
        second = workspace.receive_file(s, str(ws / "f"), perms="ro", reopen="")
        return first.final.func, m1, second.final.func

    f1, m1, f2 = serve(server, z8ws, fn)
    assert (f1, f2) == ("dm-SubmitFile", "dm-SubmitFile")
    assert m1 & 0o222 == 0
    assert mode(ws / "f") & stat.S_IWUSR  # "reopen": left writable


def test_send_missing_file_declines(server, z8ws, ws):
    got = serve(server, z8ws, lambda s: workspace.receive_file(s, str(ws / "nothere")))
    assert got.open is not None and got.writes == 0
    assert got.final.func == "dm-DeclineFile"
    assert len(z8ws.errors) == 1 and str(ws / "nothere") in z8ws.errors[0]


# -- edit and input --------------------------------------------------------------------------

@pytest.fixture
def editor(tmp_path, monkeypatch):
    """An editor that appends the text of FAKE_APPEND to the file it is given (nothing
    when it is empty) and records the file's path and mode in FAKE_RECORD."""
    script = tmp_path / "fakeedit"
    script.write_text('#!/bin/sh\n'
                      'stat -c "%a" "$1" > "$FAKE_RECORD"\n'
                      'printf "%s" "$FAKE_APPEND" >> "$1"\n')
    script.chmod(0o755)
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setenv("Z8EDITOR", str(script))
    monkeypatch.setenv("TEMP", str(temp))
    monkeypatch.setenv("TMPDIR", str(temp))
    monkeypatch.setenv("FAKE_RECORD", str(tmp_path / "record"))
    return tmp_path / "record"


@pytest.mark.parametrize("append,compare", [("more\n", "diff"), ("", "same")])
def test_edit_data(server, z8ws, editor, monkeypatch, append, compare):
    monkeypatch.setenv("FAKE_APPEND", append)
    got = serve(server, z8ws, lambda s: workspace.edit_data(s, "Description:\n\tx\n",
                                                            compare=True))
    assert got.func == "dm-Edited"
    assert got.get("data") == "Description:\n\tx\n" + append
    assert got.get("compare") == compare
    # Writable for the editor, and for no one else: the temporary directory is shared.
    assert int(editor.read_text(), 8) == 0o600
    assert z8ws.errors == []


def test_edit_data_leaves_no_temporary(server, z8ws, editor, monkeypatch):
    monkeypatch.setenv("FAKE_APPEND", "")
    z8ws.run("edit", "private text")
    z8ws.run("echo", "a message after the edit")
    z8ws.disconnect()
    assert listing(editor.parent / "temp") == []


def test_edit_data_through_the_built_in_command(server, z8ws, editor, monkeypatch):
    monkeypatch.setenv("FAKE_APPEND", " and more")
    assert z8ws.run("edit", "some text") == ["some text and more"]


def test_edit_failure_declines(server, z8ws, tmp_path, monkeypatch):
    monkeypatch.setenv("Z8EDITOR", str(tmp_path / "no-such-editor"))
    monkeypatch.setenv("TEMP", str(tmp_path))
    got = serve(server, z8ws, lambda s: workspace.edit_data(s, "text"))
    assert got.func == "dm-EditFailed"
    assert len(z8ws.errors) == 1


def test_input_data(server, z8ws):
    z8ws.input = "typed by the script"
    got = serve(server, z8ws, lambda s: workspace.input_data(s))
    assert got.func == "dm-Input" and got.get("data") == "typed by the script"


def test_diff_mode_compares_the_received_file_with_the_workspace_file(server, z8ws, ws,
                                                                      tmp_path, monkeypatch):
    # The built-in diff: its lines join the command's output; a diff program is not run.
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setenv("Z8DIFF", "/bin/false")
    monkeypatch.setenv("TEMP", str(temp))
    (ws / "f").write_text("mine\n")

    def fn(s):
        workspace.send_file(s, str(ws / "f"), "theirs\n", type="0", mode="diff",
                            diffFlags="u", chunk=3)
        return workspace.ack(s).func

    got, out = serve(server, z8ws, fn, output=True)
    assert got == "dm-Synced"
    assert z8ws.errors == []
    assert out == ["@@ -1,1 +1,1 @@", "-theirs", "+mine"]
    assert (ws / "f").read_text() == "mine\n"      # the workspace file is only compared
    assert listing(temp) == []                        # the received copy is gone


def test_match_mode_keeps_the_received_file_until_the_connection_ends(server, ws, tmp_path,
                                                                      monkeypatch):
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setenv("TEMP", str(temp))
    a = adapter(server, ws)

    def fn(s):
        workspace.send_file(s, str(ws / "f"), "candidate\n", type="0", mode="match",
                            fromFile=str(ws / "f"), key="f")
        return workspace.ack(s).func

    assert serve(server, a, fn) == "dm-Synced"
    assert a.errors == []
    kept = listing(temp)
    assert len(kept) == 1 and (temp / kept[0]).read_text() == "candidate\n"
    assert listing(ws) == []
    a.disconnect()
    assert listing(temp) == []
