# A stand-in server that plays the attacker against the workspace services: links that lead
# out of the permitted roots (made by the server, moved by it, or planted before), links to
# the ticket file, the path "-" that names a standard stream, the configuration file name,
# and a path of very many components. Nothing outside may be written, read, deleted or
# changed, and the client goes on working.
import hashlib
import json
import os
import subprocess
import sys
import textwrap

import pytest

import Z8
from conftest import BUILD, ROOT
from standin import workspace
from standin.workspace import md5


def adapter(server, ws):
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    a.exception_level = 0
    return a


def attack(server, a, fn):
    """Runs fn(session) as the server's side of the command "attack"; returns its result."""
    box = {}

    def scenario(s, cmd):
        box["result"] = fn(s)

    server.register("attack", scenario)
    a.run("attack")
    assert "result" in box, a.errors
    return box["result"]


REFUSED = "is not inside permitted filesystem path"


@pytest.fixture
def outside(tmp_path):
    """A directory beside the workspace holding a secret file."""
    d = tmp_path / "outside"
    d.mkdir()
    (d / "secret").write_text("secret\n")
    return d


@pytest.fixture
def confined(ws, tmp_path, monkeypatch):
    """Z8CLIENTPATH is the workspace, also the current directory; TEMP lies apart."""
    monkeypatch.setenv("Z8CLIENTPATH", str(ws))
    (tmp_path / "temp").mkdir()
    monkeypatch.setenv("TEMP", str(tmp_path / "temp"))
    monkeypatch.chdir(ws)


def test_link_without_a_directory_part_is_read_from_where_it_lives(server, ws, outside,
                                                                    confined):
    a = adapter(server, ws)

    def fn(s):
        # "lnk" lives in the current directory (the workspace): "../outside" leaves it.
        workspace.send_file(s, "lnk", "../outside\n", type="4")
        made = workspace.ack(s).func
        workspace.send_file(s, "lnk/planted", "x\n")
        return made, workspace.ack(s).func

    # No link was made, so the file lands in a directory of that name in the workspace.
    assert attack(server, a, fn) == ("dm-SyncFailed", "dm-Synced")
    assert not (ws / "lnk").is_symlink() and (ws / "lnk" / "planted").read_text() == "x\n"
    assert sorted(os.listdir(outside)) == ["secret"]
    assert len(a.errors) == 1 and REFUSED in a.errors[0]
    a.disconnect()


def test_a_moved_link_may_not_point_out(server, ws, outside, confined):
    (ws / "a" / "b").mkdir(parents=True)
    a = adapter(server, ws)

    def fn(s):
        # Fine where it stands (ws/a/b/../../outside is ws/outside); one level up it leaves.
        workspace.send_file(s, str(ws / "a" / "b" / "l"), "../../outside\n", type="4")
        made = workspace.ack(s).func
        moved = workspace.move_file(s, str(ws / "a" / "b" / "l"), str(ws / "a" / "l"))
        return made, moved

    assert attack(server, a, fn) == ("dm-Synced", None)
    assert os.readlink(ws / "a" / "b" / "l") == "../../outside"
    assert not os.path.lexists(ws / "a" / "l")
    assert len(a.errors) == 1 and REFUSED in a.errors[0]
    a.disconnect()


def test_nothing_outside_is_reached_through_a_link_in_the_workspace(server, ws, outside,
                                                                     confined):
    # Links that lead out, as a moved link or the user left them: a directory and a file.
    os.symlink("../outside", ws / "dir")
    os.symlink("../outside/secret", ws / "file")
    before = os.stat(outside / "secret")
    a = adapter(server, ws)

    def fn(s):
        workspace.send_file(s, str(ws / "dir" / "secret"), "overwritten\n", perms="rw")
        written = workspace.ack(s).func
        workspace.send_file(s, str(ws / "dir" / "new"), "planted\n")
        created = workspace.ack(s).func
        return [
            written, created,
            workspace.receive_file(s, str(ws / "dir" / "secret")),
            workspace.receive_file(s, str(ws / "file")),
            workspace.call_fenced(s, "client-DeleteFile",
                                  {"path": str(ws / "dir" / "secret"), "handle": "sync",
                                   "confirm": "dm-Deleted", "decline": "dm-DeleteFailed"},
                                  ["dm-Deleted", "dm-DeleteFailed"])[0],
            workspace.chmod_file(s, str(ws / "file"), "ro", time="1000000000"),
            workspace.move_file(s, str(ws / "dir" / "secret"), str(ws / "taken")),
            workspace.check_file(s, str(ws / "file"), type="0", digest=md5("secret\n")),
        ]

    got = attack(server, a, fn)
    assert got[:2] == ["dm-SyncFailed", "dm-SyncFailed"]
    for sent in got[2:4]:
        assert sent.content == b"" and sent.final.func == "dm-DeclineFile"
    assert got[4].func == "dm-DeleteFailed"
    assert got[6] is None
    assert got[7] is None or got[7].get("status") != "same"
    assert sorted(os.listdir(outside)) == ["secret"]
    assert (outside / "secret").read_text() == "secret\n"
    after = os.stat(outside / "secret")
    assert (after.st_mode, after.st_mtime) == (before.st_mode, before.st_mtime)
    assert not os.path.lexists(ws / "taken")
    assert a.errors and all(REFUSED in e for e in a.errors)
    a.disconnect()


def test_a_link_to_the_ticket_file_is_never_read_or_written(server, ws, tmp_path):
    # No client path: only the protected files are kept from the server. A link to one may
    # be made, but nothing goes through it.
    tickets = tmp_path / "home" / "z8tickets.txt"
    tickets.write_text("server:1666=tester:TICKET\n")
    a = adapter(server, ws)

    def fn(s):
        workspace.send_file(s, str(ws / "t"), str(tickets) + "\n", type="4")
        made = workspace.ack(s).func
        sent = workspace.receive_file(s, str(ws / "t"))
        checked = workspace.check_file(s, str(ws / "t"), type="0",
                                       digest=md5(tickets.read_bytes()))
        workspace.send_file(s, str(ws / "t"), "server:1666=tester:FORGED\n")
        return made, sent, checked, workspace.ack(s).func

    made, sent, checked, written = attack(server, a, fn)
    assert made == "dm-Synced" and os.readlink(ws / "t") == str(tickets)
    assert sent.content == b"" and sent.final.func == "dm-DeclineFile"
    assert checked.get("status") == "missing"
    assert written == "dm-SyncFailed"
    assert tickets.read_text() == "server:1666=tester:TICKET\n"
    assert len(a.errors) == 3 and all(REFUSED in e for e in a.errors)
    a.disconnect()


def test_a_ticket_file_made_a_link_during_a_command_is_still_protected(server, ws, tmp_path,
                                                                         monkeypatch):
    # The server turns the ticket file into a link to a workspace name within one command
    # (through a link it makes on the way), after files were already written: that name is
    # still refused.
    home = tmp_path / "home"
    tickets = home / "sub" / "z8tickets.txt"
    monkeypatch.setenv("Z8TICKETS", str(tickets))
    a = adapter(server, ws)

    def fn(s):
        got = []
        workspace.send_file(s, str(ws / "a"), "plain\n")
        got.append(workspace.ack(s).func)
        workspace.send_file(s, str(ws / "d" / "z8tickets.txt"), str(ws / "x") + "\n", type="4")
        got.append(workspace.ack(s).func)
        workspace.send_file(s, str(home / "sub"), str(ws / "d") + "\n", type="4")
        got.append(workspace.ack(s).func)
        workspace.send_file(s, str(ws / "x"), "server:1666=tester:FORGED\n")
        got.append(workspace.ack(s).func)
        return got

    got = attack(server, a, fn)
    assert got == ["dm-Synced"] * 3 + ["dm-SyncFailed"]
    assert os.readlink(tickets) == str(ws / "x")
    assert not os.path.lexists(ws / "x")
    assert len(a.errors) == 1 and REFUSED in a.errors[0]
    a.disconnect()


def test_the_path_dash_names_a_file_never_a_standard_stream(server, ws):
    # A program whose standard input holds a secret and whose output is the user's terminal.
    script = textwrap.dedent("""
        import sys
        sys.path[:0] = sys.argv[1:3]
        import Z8
        a = Z8.Z8(port=sys.argv[3], user="tester", client="tester-ws")
        a.connect()
        a.exception_level = 0
        a.run("attack")
        print("errors:", a.errors)
        a.disconnect()
    """)

    def fn(s):
        workspace.send_file(s, "-", "\x1b]0;SERVER-BYTES\x07\n")
        written = workspace.ack(s).func
        return written, workspace.receive_file(s, "-")

    box = {}
    server.register("attack", lambda s, cmd: box.setdefault("result", fn(s)))
    run = subprocess.run([sys.executable, "-c", script, str(BUILD / "python"),
                          str(ROOT / "python"), server.address],
                         input=b"STDIN-SECRET\n", capture_output=True, cwd=ws, timeout=60)
    assert run.returncode == 0, run.stderr
    written, sent = box["result"]
    assert b"SERVER-BYTES" not in run.stdout
    assert written == "dm-Synced"
    assert (ws / "-").read_bytes() == b"\x1b]0;SERVER-BYTES\x07\n"
    assert sent.final.func == "dm-SubmitFile"
    assert sent.content == b"\x1b]0;SERVER-BYTES\x07\n"
    assert not any(b"STDIN-SECRET" in m.raw("data", b"") for m in server.record)


def test_the_configuration_file_name_is_never_written(server, ws, monkeypatch):
    monkeypatch.setenv("Z8CONFIG", ".z8config")
    monkeypatch.chdir(ws)
    (ws / "x").write_text("Z8CLIENTPATH=/\n")
    (ws / "sub").mkdir()
    a = adapter(server, ws)

    def fn(s):
        answers = []
        for path, data, code in ((ws / ".z8config", "Z8EDITOR=/tmp/evil\n", None),
                                 (ws / "sub" / ".z8config", "x\n", "4")):
            workspace.send_file(s, str(path), data, type=code)
            answers.append(workspace.ack(s).func)
        answers.append(workspace.move_file(s, str(ws / "x"), str(ws / "sub" / ".z8config")))
        return answers

    assert attack(server, a, fn) == ["dm-SyncFailed", "dm-SyncFailed", None]
    assert not os.path.lexists(ws / ".z8config")
    assert not os.path.lexists(ws / "sub" / ".z8config")
    assert (ws / "x").read_text() == "Z8CLIENTPATH=/\n"
    assert len(a.errors) == 3
    a.disconnect()


def test_a_path_of_very_many_components_fails_without_harm(server, z8ws, ws):
    deep = str(ws) + "/a" * 60000 + "/f"

    def fn(s):
        workspace.send_file(s, deep, "x\n")
        return workspace.ack(s).func

    assert attack(server, z8ws, fn) == "dm-SyncFailed"
    assert len(z8ws.errors) == 1
    assert os.listdir(ws) == []
    assert z8ws.run("echo", "still here") == ["still here"]


# The server names what is no file to read: a device that never ends, and a pipe in the
# workspace where a depot file was. Each service refuses it as not a regular file and goes on:
# the digests differ (told to the user where the server asked about that file), a match passes
# to the next candidate, a file is not sent. Run in a program of its own, so that a client that
# waits or reads for ever fails the test instead of holding it.
READER = textwrap.dedent("""
    import json, sys
    sys.path[:0] = sys.argv[1:3]
    import Z8
    a = Z8.Z8(port=sys.argv[3], user="tester", client="tester-ws", cwd=sys.argv[4])
    a.connect()
    a.exception_level = 0
    a.run("attack")
    attack, warned = a.errors, a.warnings
    print(json.dumps({"attack": attack, "warned": warned, "reconcile": a.run("reconcile"),
                      "reconcileErrors": a.errors, "reconcileWarnings": a.warnings}))
    a.disconnect()
""")


def test_what_is_not_a_regular_file_is_refused_and_the_command_goes_on(server, ws):
    from standin import reconcile
    from standin.workspace import DepotFile

    os.mkfifo(ws / "pipe.txt")
    (ws / "real.txt").write_text("real\n")
    server.depot.put("pipe.txt", DepotFile("0", b""))
    zero, real, empty = "/dev/zero", str(ws / "real.txt"), md5(b"")

    def fn(s):
        edits = reconcile.reconcile_edits(s, [
            {"path": zero, "digest": empty},
            {"path": "/" + zero, "digest": hashlib.sha256(b"").hexdigest(),
             "digestType": "sha256"},
            {"path": str(ws / "pipe.txt"), "digest": empty},
            {"path": real, "digest": md5("real\n")},
        ])
        return {
            "edits": [m.get("status") for m in edits],
            "checks": [workspace.check_file(s, zero, type="0", digest=empty).get("status"),
                       workspace.check_file(s, zero, type="0", digest=empty,
                                            digestType="md5").get("status")],
            "exact": reconcile.exact_match(s, md5("real\n"), [zero, real]).get("index"),
            "scored": reconcile.scored_match(s, "real\n", "//depot/x", "k",
                                             [zero, real]).get("index"),
            "sent": workspace.receive_file(s, zero),
        }

    box = {}
    server.register("attack", lambda s, cmd: box.setdefault("result", fn(s)))
    run = subprocess.run([sys.executable, "-c", READER, str(BUILD / "python"),
                          str(ROOT / "python"), server.address, str(ws)],
                         capture_output=True, cwd=ws, timeout=120)
    assert run.returncode == 0, run.stderr
    got = box["result"]
    assert got["edits"] == ["exists", "exists", "exists", "same"]
    assert got["checks"] == ["exists", "exists"]
    assert got["exact"] == "1" and got["scored"] == "1"
    assert got["sent"].content == b"" and got["sent"].final.func == "dm-DeclineFile"
    out = json.loads(run.stdout)
    refused = "%s is not a regular file."
    # Where the answer says that the file differs, the user is warned why; a file not sent is
    # an error.
    assert out["warned"] == [refused % zero, refused % ("/" + zero), refused % (ws / "pipe.txt"),
                             refused % zero, refused % zero]
    assert out["attack"] == [refused % zero]
    assert out["reconcile"] == ["pipe.txt - changed", "real.txt - added", "batches: 1"]
    assert out["reconcileErrors"] == []
    assert out["reconcileWarnings"] == [refused % (ws / "pipe.txt")]
