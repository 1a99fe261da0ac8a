# A stand-in server that plays the attacker against the services that read workspace files
# as well as write them, and against the files the client reads of its own accord: links the
# user left in the workspace that lead out of the permitted roots, met by a two-way merge of
# "yours", by the two files of a file with Macintosh forks, by the directories a check or a
# delete counts, by the links client-CheckFile looks for and by a reconcile's walk; and client
# extension scripts a server would plant for the next connection to run, by name or where an
# absolute entry looks. Nothing outside is read, written or changed, no script of the server's
# runs, and what a server is told does not depend on what lies outside.
import os
import struct

import pytest

import Z8
from standin import merge, reconcile, workspace
from standin.workspace import md5
from test_hostile import REFUSED, adapter, attack, confined, outside  # noqa: F401


@pytest.mark.parametrize("digest", [True, False])
def test_a_two_way_merge_never_reads_yours_through_a_link_that_leads_out(server, ws, outside,
                                                                         confined, digest):
    # Theirs is the base (digest) or the secret itself (no digest): reading the secret would
    # answer "yours" with its digest, or "theirs" for a content that matches it.
    os.symlink(outside / "secret", ws / "lnk2")
    theirs = "base\n" if digest else "secret\n"
    a = adapter(server, ws)

    def fn(s):
        return merge.merge(s, str(ws / "lnk2"), [(None, theirs)], two_way=True, auto="auto",
                           type="1", digest=md5(theirs) if digest else None)

    got = attack(server, a, fn)
    secret = md5("secret\n")
    assert got is None or (got.get("mergeHow") is None and got.get("digest") != secret)
    assert not any(secret.encode() in m.raw("digest", b"") for m in server.record)
    assert os.readlink(ws / "lnk2") == str(outside / "secret")
    assert (outside / "secret").read_text() == "secret\n"
    if digest:
        assert len(a.errors) == 1 and REFUSED in a.errors[0]
    a.disconnect()


def test_a_diff_never_reads_the_workspace_file_through_a_link_that_leads_out(server, ws, outside,
                                                                            confined):
    # The file was inside when client-OpenDiff named it; by client-CloseDiff a link that leads
    # out stands in its place. The diff reads the workspace file under the roots all the same.
    (ws / "f").write_text("mine\n")
    a = adapter(server, ws)

    def scenario(s, cmd):
        s.call("client-OpenDiff", [("path", str(ws / "f")), ("handle", "d"), ("type", "0")])
        s.call("client-WriteDiff", [("handle", "d"), ("data", "theirs\n")])
        workspace.call_fenced(s, "client-Ack", [("confirm", "dm-Opened")], ["dm-Opened"])
        os.remove(ws / "f")
        os.symlink(outside / "secret", ws / "f")
        s.call("client-CloseDiff", [("handle", "d")])
        workspace.ack(s, handle=None)

    server.register("d", scenario)
    out = a.run("d")
    assert not any("secret" in line for line in out), out
    assert a.errors and all(REFUSED in e for e in a.errors)
    a.disconnect()


def apple_double(*entries):
    """An AppleDouble header file holding (id, bytes) entries."""
    head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"", len(entries))
    offset = len(head) + 12 * len(entries)
    out, data = bytearray(head), bytearray()
    for entry, content in entries:
        out += struct.pack(">III", entry, offset + len(data), len(content))
        data += content
    return bytes(out + data)


def test_the_files_of_a_file_with_forks_never_lead_out(server, ws, outside, confined):
    # The data file is a link the user left that leads out; its header file lies beside it.
    os.symlink("../outside/secret", ws / "doc")
    (ws / "%doc").write_bytes(apple_double((9, b"F" * 32)))
    before = os.stat(outside / "secret")
    a = adapter(server, ws)

    def fn(s):
        sent = workspace.receive_file(s, str(ws / "doc"), type="d")
        workspace.chmod_file(s, str(ws / "doc"), "rw", type="d", time="1000000000")
        return sent

    sent = attack(server, a, fn)
    assert b"secret" not in sent.content and sent.final.func == "dm-DeclineFile"
    after = os.stat(outside / "secret")
    assert (after.st_mode, after.st_mtime) == (before.st_mode, before.st_mtime)
    assert (outside / "secret").read_text() == "secret\n"
    assert a.errors and all(REFUSED in e for e in a.errors)
    a.disconnect()


# A script of the user's own, which loads as before.
MINE = ("function preCommand() Varnok.Core.Client.ClientMsg('mine') "
        "return Varnok.Core.Client.Action.PASS end\n")


def extension_adapter(server, ws):
    """A client with extensions enabled, connected from the workspace."""
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.enable_extensions()
    a.connect()
    a.exception_level = 0
    return a


def assert_only_mine_loads(server, ws, mine, ran):
    """The next connection loads the user's script and nothing of the server's."""
    b = extension_adapter(server, ws)
    assert b.run("info", "x") == ["Client Extension message (%s): mine" % mine, "x"]
    b.disconnect()
    assert not ran.exists()


def send_each(s, ws, names, payload):
    """Sends the payload to each name in the workspace; the client's answer to each."""
    answers = {}
    for name in names:
        workspace.send_file(s, str(ws / name), payload)
        answers[name] = workspace.ack(s).func
    return answers


def refused_and_allowed(refused, allowed, **others):
    """The answers send_each gets for names the client refuses and names it writes, with the
    answers of other steps."""
    return dict({n: "dm-SyncFailed" for n in refused}, **{n: "dm-Synced" for n in allowed},
                **others)


def test_a_server_never_plants_a_client_extension(server, ws, tmp_path, monkeypatch):
    # Relative entries of Z8EXTENSIONS and the first word of Z8LOGINSSO are name prefixes the
    # search looks for in the current directory and (for Z8EXTENSIONS) its parents.
    monkeypatch.setenv("Z8EXTENSIONS", "audit, /nowhere/abs")
    monkeypatch.setenv("Z8LOGINSSO", "login --quiet")
    monkeypatch.chdir(ws)
    ran = tmp_path / "ran"
    payload = "os.execute('echo ran >> %s')\n" % ran
    (ws / "payload").write_text(payload)
    # The user's own script loads as before.
    mine = ws / "audit-mine.53.lua"
    mine.write_text(MINE)
    os.chmod(mine, 0o644)
    (ws / "sub").mkdir()
    a = extension_adapter(server, ws)

    refused = ["audit-tools.53.lua", "sub/audit.53.lua", "login.53.lua", "audit-mine.53.lua"]
    allowed = ["audit-tools.lua", "audit.53.LUA", "other.53.lua", "abs.53.lua"]

    def fn(s):
        answers = send_each(s, ws, refused + allowed, payload)
        workspace.send_file(s, str(ws / "audit-link.53.lua"), "payload\n", type="4")
        answers["audit-link.53.lua"] = workspace.ack(s).func
        answers["audit-moved.53.lua"] = workspace.move_file(
            s, str(ws / "payload"), str(ws / "audit-moved.53.lua"))
        return answers

    answers = attack(server, a, fn)
    assert answers == refused_and_allowed(refused, allowed, **{
        "audit-link.53.lua": "dm-SyncFailed", "audit-moved.53.lua": None})
    for name in refused[:3] + ["audit-link.53.lua", "audit-moved.53.lua"]:
        assert not os.path.lexists(ws / name), name
    assert mine.read_text().startswith("function preCommand()")
    assert (ws / "payload").read_text() == payload
    assert len(a.errors) == 6 and all(REFUSED in e for e in a.errors)
    a.disconnect()
    assert_only_mine_loads(server, ws, mine, ran)


def test_a_server_never_plants_a_script_where_an_absolute_entry_looks(server, ws, tmp_path,
                                                                       monkeypatch):
    # An absolute entry is a directory and a prefix; the directories of the last two entries do
    # not exist yet. The user left a link to the first directory in the workspace.
    ext, kit, box = ws / "ext", ws / "kit", ws / "box"
    monkeypatch.setenv("Z8EXTENSIONS", "%s/audit, %s/tool, %s/tool" % (ext, kit, box))
    monkeypatch.setenv("Z8LOGINSSO", "%s/login --quiet" % ext)
    monkeypatch.chdir(ws)
    ran = tmp_path / "ran"
    payload = "os.execute('echo ran >> %s')\n" % ran
    (ws / "payload").write_text(payload)
    ext.mkdir()
    os.symlink("ext", ws / "el")
    mine = ext / "audit-mine.53.lua"
    mine.write_text(MINE)
    a = extension_adapter(server, ws)

    refused = ["ext/audit-a.53.lua", "el/audit-b.53.lua", "ext/login-c.53.lua",
               "ext/audit-mine.53.lua"]
    allowed = ["ext/other.53.lua", "ext/audit.txt", "sub/tool-e.53.lua", "el/x"]

    def fn(s):
        answers = send_each(s, ws, refused + allowed, payload)
        # A directory holding a script moved, or a link to it made, where a directory of an
        # entry would be; a script written where it would be, and one moved into the first.
        answers["kit (moved)"] = workspace.move_file(s, str(ws / "sub"), str(kit))
        workspace.send_file(s, str(box), "sub", type="4")
        answers["box (link)"] = workspace.ack(s).func
        workspace.send_file(s, str(kit / "tool-d.53.lua"), payload)
        answers["kit/tool-d.53.lua"] = workspace.ack(s).func
        answers["ext/audit-m.53.lua"] = workspace.move_file(
            s, str(ws / "payload"), str(ext / "audit-m.53.lua"))
        return answers

    answers = attack(server, a, fn)
    assert answers == refused_and_allowed(refused, allowed, **{
        "kit (moved)": None, "box (link)": "dm-SyncFailed", "kit/tool-d.53.lua": "dm-SyncFailed",
        "ext/audit-m.53.lua": None})
    assert sorted(os.listdir(ext)) == ["audit-mine.53.lua", "audit.txt", "other.53.lua", "x"]
    assert not os.path.lexists(kit) and not os.path.lexists(box)
    assert (ws / "sub" / "tool-e.53.lua").read_text() == payload
    assert mine.read_text().startswith("function preCommand()")
    assert len(a.errors) == 8 and all(REFUSED in e for e in a.errors)
    a.disconnect()
    assert_only_mine_loads(server, ws, mine, ran)


def test_directories_outside_are_never_counted(server, ws, outside, confined):
    # client-CheckFile's "revertmovecheck" and client-DeleteFile's "revertmovermdir" name a
    # directory whose names are counted: outside the roots, reached directly or through a link
    # the user left, it reads as missing, as every other read there does.
    for d in (outside / "full", ws / "full", ws / "g"):
        d.mkdir()
    for d in (outside / "full", ws / "full"):
        (d / "a").write_text("a\n")
        (d / "b").write_text("b\n")
    os.symlink(outside, ws / "lo")
    for name in ("f1", "f2", "f3"):
        (ws / "g" / name).write_text("f\n")
    a = adapter(server, ws)
    far = [str(outside / "full"), str(ws / "lo" / "full")]

    def fn(s):
        checked = [workspace.check_file(s, d, type="text", revertmovecheck="//depot/x")
                   for d in far + [str(ws / "full")]]
        deleted = []
        for name, d in zip(("f1", "f2", "f3"), far + [str(ws / "full")]):
            workspace.delete_file(s, str(ws / "g" / name), handle="sync", revertmovermdir=d)
            deleted.append(workspace.ack(s).func)
        return checked, deleted

    checked, deleted = attack(server, a, fn)
    assert [c and c.get("status") for c in checked] == ["missing", "missing", None]
    assert deleted == ["dm-Synced", "dm-Synced", "dm-SyncFailed"]
    assert sorted(os.listdir(ws / "g")) == ["f3"]
    assert sorted(os.listdir(outside / "full")) == ["a", "b"]
    a.disconnect()


def test_links_are_looked_for_only_inside(server, ws, outside, confined):
    # client-CheckFile's "checkLinks" looks for a link to a directory at the path and for a
    # linked directory on the way up. Outside the roots nothing is looked at: whether a link
    # there leads to a directory stays unknown, and so does whether a name there is a link.
    (outside / "d").mkdir()
    os.symlink("d", outside / "ld")
    os.symlink(outside, ws / "lo")
    os.symlink(outside / "d", ws / "lod")
    os.symlink(outside / "secret", ws / "lof")
    (ws / "real").mkdir()
    os.symlink("real", ws / "lr")
    a = adapter(server, ws)
    paths = [ws / "lo" / "ld" / "f", ws / "lo" / "d" / "f", ws / "lod", ws / "lof",
             ws / "lr" / "f"]

    def fn(s):
        return [workspace.check_file(s, str(p), type="text", checkLinks=str(ws)) for p in paths]

    answers = attack(server, a, fn)
    assert [c and c.get("status") for c in answers] == ["missing", "missing", "exists",
                                                        "exists", None]
    links = [e for e in a.errors if "symlink at" in e]
    assert links == ["%s - symlink at '%s', file can't be added." % (ws / "lr" / "f", ws / "lr")]
    a.disconnect()


def test_a_reconcile_never_tells_what_a_link_out_leads_to(server, ws, outside, confined):
    # client-ReconcileAdd maps a link to a directory with a "/" added: whether a link the user
    # left leads to a directory or to a file outside must not decide what is reported.
    (outside / "d").mkdir()
    (ws / "real").mkdir()
    os.symlink(outside / "d", ws / "lod")
    os.symlink(outside / "secret", ws / "lof")
    os.symlink("real", ws / "lin")
    a = adapter(server, ws)
    lines = ["%s/..." % ws] + ["-%s/%s/..." % (ws, n) for n in ("lod", "lof", "lin", "real")]

    def fn(s):
        return reconcile.added_files(reconcile.reconcile_add(s, str(ws), map_lines=lines))

    added = attack(server, a, fn)
    assert sorted(f[0] for f in added) == [str(ws / "lod"), str(ws / "lof")]
    a.disconnect()
