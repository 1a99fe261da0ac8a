# dvcs_init and dvcs_clone end to end: personal servers made by the stand-in z8d (tests/fakes)
# and filled from a stand-in remote server, and every error the two functions raise.
import json
import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

import Z8
import Z8API
from standin import personal

TESTS = pathlib.Path(__file__).resolve().parents[1]
FAKES = TESTS / "fakes"


@pytest.fixture
def place(tmp_path, monkeypatch):
    """A temporary directory as the current one (the functions change it; it is put back after
    the test), z8d on the path, and none of the settings that would steer the helper."""
    monkeypatch.setenv("PATH", str(FAKES) + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("Z8D_RECORD", str(tmp_path / "starts"))
    for name in ("Z8CONFIG", "Z8IGNORE", "Z8CHARSET", "Z8INITROOT", "Z8USER", "Z8CLIENT",
                 "Z8PORT", "Z8D_FAIL"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.chdir(tmp_path)
    return tmp_path


class RemoteServer:
    """A stand-in remote server in a subprocess, with the commands of standin.personal.Remote."""

    def __init__(self, directory, options):
        self.record = directory / ("remote-%d.jsonl" % id(self))
        env = dict(os.environ, DVCS_REMOTE=json.dumps(options))
        self.proc = subprocess.Popen(
            [sys.executable, str(TESTS / "standin" / "serve.py"), "--no-builtins",
             "--scenarios", str(TESTS / "python" / "dvcs_remote.py"), "--exit-on-stdin-eof",
             "--idle-exit", "0", "--record", str(self.record)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.address = "127.0.0.1:" + self.proc.stdout.readline().decode().strip()

    def commands(self):
        """(command, arguments, variables) of every command the server received."""
        lines = [json.loads(line) for line in self.record.read_text().splitlines()]
        return [(m["func"][5:], m["args"], m["vars"]) for m in lines
                if m.get("func", "").startswith("user-")]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(60)
        self.proc.stdout.close()


@pytest.fixture
def remote(tmp_path):
    """make(**Remote options) -> a stand-in remote server to clone from."""
    made = []

    def make(**options):
        made.append(RemoteServer(tmp_path, options))
        return made[-1]
    yield make
    for server in made:
        server.stop()


def starts(place):
    return [json.loads(line) for line in (place / "starts").read_text().splitlines()]


def state(directory):
    return json.loads((directory / ".z8root" / "standin.json").read_text())


DEV_SPEC = {
    "RemoteID": ["dev"], "Address": ["elsewhere:1666"], "Options": ["unlocked"],
    "Description": ["The development line", "of the project"],
    "DepotMap": ["//stream/main/... //depot/main/...", "//stream/rel/... //depot/rel/...",
                 "//stream/main/doc/... //depot/doc/..."],
    "ArchiveLimits": ["//stream/main/big/... 3"],
}


def test_init_with_both_settings(place):
    output = Z8API.dvcs_init(user="alice", client="ws1", directory="ws", casesensitive=False,
                             unicode=False)
    assert output == ["Server ws1 saved."]
    ws = place / "ws"
    assert (ws / "z8config.txt").read_text() == (
        "Z8IGNORE=z8ignore.txt\nZ8CHARSET=none\nZ8INITROOT=$configdir\nZ8USER=alice\n"
        "Z8PORT=rsh:z8d -i -J off -r \"$configdir/.z8root\"\nZ8CLIENT=ws1\n")
    assert (ws / "z8ignore.txt").read_text() == (
        "z8config.txt\nz8ignore.txt\n.svn\n.git\n.DS_Store\n.z8root\n*.swp\n")
    assert starts(place)[0] == ["-r", str(ws / ".z8root"), "-xnn", "-u", "alice", "-C1", "-q",
                                "-Joff"]
    got = state(ws)
    assert got["server"] == ("\nServerID: ws1\nType: server\nServices: local\n"
                             "Description:\n\tDVCS local personal repo\n")
    assert got["switches"] == [["-i"]]
    assert pathlib.Path.cwd() == ws

    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_init(directory=str(ws), casesensitive=True, unicode=False)
    assert str(e.value) == "Personal Server already exists at path '%s'" % ws
    # Without a directory the message names the current one.
    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_clone()
    assert str(e.value) == "Personal Server already exists at path '.'"


def test_init_takes_settings_from_the_remote_server(place, remote):
    server = remote(case="insensitive")
    Z8API.dvcs_init(user="bob", client="ws2", directory="ws", port=server.address,
                    casesensitive=True, unicode=True)
    assert starts(place)[0][2:] == ["-xnn", "-u", "bob", "-C1", "-q", "-Joff"]
    info = [c for c in server.commands() if c[0] == "info"]
    assert len(info) == 1 and info[0][2]["user"] == "bob"


@pytest.mark.parametrize("kwargs, want", [
    # Only one of the two settings: both are read from the default address, where no server is.
    (dict(casesensitive=True), "Connect to server failed; check $Z8PORT.\n"),
    (dict(port="127.0.0.1:1"), "Connect to server failed; check $Z8PORT.\n"),
    (dict(user="al\tice", casesensitive=True, unicode=False),
     "The user name of a personal server may not hold control characters.\n"),
    (dict(client="ws\n", casesensitive=True, unicode=False),
     "The client name of a personal server may not hold control characters.\n"),
    (dict(directory='my "quoted" dir', casesensitive=True, unicode=False),
     "A personal server directory may not hold a double quote: "),
])
def test_init_errors(place, kwargs, want):
    kwargs.setdefault("directory", "ws")
    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_init(**kwargs)
    assert str(e.value).startswith(want)


def test_init_argument_types(place):
    with pytest.raises(TypeError):
        Z8API.dvcs_init(directory="ws", casesensitive=1, unicode=False)


def test_init_without_server_executable(place, monkeypatch):
    monkeypatch.setenv("PATH", str(place / "nothing-here"))
    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_init(directory="ws", casesensitive=True, unicode=False)
    assert str(e.value).startswith("\nz8d server failed to initialize.  A 2015.1 or later z8d "
                                   "server\nmust be in your path and runable.\nExecution Failed")
    assert sorted(os.listdir(place / "ws")) == []


def test_clone_from_remote_spec(place, remote):
    server = remote(specs={"dev": DEV_SPEC}, changes=[(3, 2), (5, 4), (9, 1)])
    output = Z8API.dvcs_clone(user="alice", client="ws1", directory="clone",
                              port=server.address, remote="dev", verbose=True)
    assert output == ["Server ws1 saved.", "Cloning from '%s'..." % server.address,
                      "3 change(s) containing a total of 7 file revision(s) were successfully "
                      "fetched."]
    clone = place / "clone"
    got = state(clone)
    assert got["switches"] == [
        ["-i", "-s", "...", "-s", "doc/...", "//stream/main"],
        ["-m", "-c", "-s", "...", "//stream/rel"],
    ]
    assert got["commands"][-5:] == [
        ["remote", "-i"], ["fetch"], ["counter", "maxCommitChange"], ["remote", "-o", "origin"],
        ["remote", "-i"]]
    assert got["fetched"] == [[3, 2], [5, 4], [9, 1]]
    # The remote spec after the fetch: rebuilt from the server's own, the last change pushed.
    assert got["remotes"]["origin"]["text"] == (
        "RemoteID:\n\torigin\n"
        "Address:\n\t%s\n"
        "Owner:\n\talice\n"
        "Options:\n\tunlocked\n"
        "Description: The development line\n\tof the project\n"
        "DepotMap:\n\t//stream/main/... //depot/main/...\n\t//stream/rel/... //depot/rel/...\n"
        "\t//stream/main/doc/... //depot/doc/...\n"
        "ArchiveLimits:\n\t//stream/main/big/... 3\n"
        "LastPush:\n\t9\n" % server.address)
    assert [c[1] for c in server.commands() if c[0] == "remotes"] == [["-E", "dev"]]
    assert (clone / "z8ignore.txt").exists()


@pytest.mark.parametrize("extra", [
    {"Options": "unlocked\nAddress: elsewhere:1"},
    {"Address:\n\telsewhere:1\nOwner": "mallory"},
])
def test_clone_refuses_a_spec_back_that_would_add_fields(place, remote, monkeypatch, extra):
    """The personal server's own remote spec is written back to it after the fetch; a value or
    name that would add fields of the server's choosing stops the clone instead."""
    monkeypatch.setenv("Z8D_SPEC_EXTRA", json.dumps(extra))
    server = remote(specs={"dev": DEV_SPEC}, changes=[(3, 2)])
    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_clone(user="alice", directory="clone", port=server.address, remote="dev")
    assert str(e.value) == "Remote clone spec invalid!\n"
    got = state(place / "clone")
    assert got["commands"][-2:] == [["counter", "maxCommitChange"], ["remote", "-o", "origin"]]
    assert got["remotes"]["origin"]["fields"]["Address"] == [server.address]


def test_clone_from_file_with_depth(place, remote):
    server = remote(changes=[(3, 2), (5, 4), (9, 1)])
    output = Z8API.dvcs_clone(user="alice", client="ws1", directory="clone",
                              port=server.address, file="//depot/my dir/...", depth=2,
                              noarchive=True)
    assert output[-1] == ("2 change(s) containing a total of 5 file revision(s) were "
                          "successfully fetched.")
    got = state(place / "clone")
    assert ["fetch", "-m", "2", "-A"] in got["commands"]
    assert got["switches"] == [["-i", "-s", "...", "//stream/main"]]
    first_text = [c for c in got["commands"] if c[:2] == ["remote", "-i"]]
    assert len(first_text) == 2
    fields = got["remotes"]["origin"]["fields"]
    assert fields["DepotMap"] == ['//stream/main/... "//depot/my dir/..."']
    assert fields["Description"] == ["auto-generated from clone command"]


def test_clone_of_nothing_reports_no_fetch(place, remote):
    server = remote()
    output = Z8API.dvcs_clone(directory="clone", client="ws3", port=server.address,
                              file="//depot/main/a.c")
    assert output == ["User is logged in.", "Server ws3 saved.", "Cloning from '%s'..." % server.address,
                      "0 change(s) containing a total of 0 file revision(s) were successfully "
                      "fetched."]
    got = state(place / "clone")
    assert got["remotes"]["origin"]["fields"]["DepotMap"] == [
        "//depot/main/a.c //depot/main/a.c"]
    assert ["remote", "-o", "origin"] not in got["commands"]


def test_clone_argument_errors(place, remote, capfd):
    server = remote()
    for kwargs, want in [
        (dict(remote="dev"), "Need to specify Z8PORT to clone"),
        (dict(port=server.address, remote="dev", file="//depot/..."),
         "Only specify one of (remote | file)"),
        (dict(port=server.address), "Need to specify one of (remote | file)"),
    ]:
        with pytest.raises(RuntimeError) as e:
            Z8API.dvcs_clone(directory=str(place / "c"), **kwargs)
        assert str(e.value) == want
    with pytest.raises(TypeError):
        Z8API.dvcs_clone(directory=str(place / "c"), port=server.address, remote="dev",
                         progress=object())
    assert capfd.readouterr().out == "Setting progress failed\n"


TWO_DEPOTS = {"RemoteID": ["two"], "DepotMap": ["//a/x/... //x/...", "//b/y/... //y/..."]}
DOTS = {"RemoteID": ["dots"], "DepotMap": ["//.../x/... //x/..."]}
SHALLOW = {"RemoteID": ["flat"], "DepotMap": ["//a/... //x/..."]}


@pytest.mark.parametrize("options, kwargs, want", [
    (dict(allow_fetch=None), dict(remote="dev"),
     "Remote server '{port}' not configured to clone (server.allowfetch).\n"),
    (dict(allow_fetch="1"), dict(file="//depot/main/..."),
     "Remote server '{port}' not configured to clone (server.allowfetch).\n"),
    (dict(logged_in=False), dict(remote="dev"),
     "'alice' is not currently logged in to '{port}'\n"
     "run 'z8 -u alice -p {port} login' to authenticate\n"),
    (dict(logged_in=False), dict(file="//depot/main/..."),
     "'alice' is not currently logged in to '{port}'\n"
     "run 'z8 -u alice -p {port} login' to authenticate\n"),
    (dict(), dict(remote="nope"), "Remote server '{port}' does not have a remote spec 'nope'\n"),
    (dict(specs={"two": TWO_DEPOTS}), dict(remote="two"),
     "Remote spec references multiple depots on the left hand side of map : \n"
     "//a/x/... //x/...\n//b/y/... //y/...\n"),
    (dict(specs={"dots": DOTS}), dict(remote="dots"), "Remote clone spec invalid!\n"),
    (dict(specs={"flat": SHALLOW}), dict(remote="flat"),
     "Remote map entry '//a/...' cannot be allocated a stream name:\nClone requires at least "
     "//<depotname>/<streamname>/ on the left hand side of the map\n\n"),
    (dict(), dict(file="depot/main/..."), "Filepath 'depot/main/...' is too wide open\n"),
    (dict(), dict(file="//depot/dir/"), "Filepath '//depot/dir/' cannot be mapped\n"),
    (dict(), dict(file="//depot/..."), "Filepath '//depot/...' is too wide open\n"),
    (dict(), dict(file="//depot/main/a*b/..."),
     "Filepath '//depot/main/a*b/...' contains illegal characters [@%#*]\n"),
    (dict(), dict(file="//depot/a/.../b/..."),
     "Filepath '//depot/a/.../b/...' contains embedded wildcard\n"),
])
def test_clone_errors(place, remote, options, kwargs, want):
    server = remote(**options)
    with pytest.raises(RuntimeError) as e:
        Z8API.dvcs_clone(user="alice", directory="clone", port=server.address, **kwargs)
    assert str(e.value) == want.format(port=server.address)
    assert not (place / "clone" / ".z8root").exists()


def test_ctrl_c_ends_the_wait_on_a_server_that_never_answers(place):
    # The server takes the connection and says nothing: only net.maxwait (60 s here) would end
    # the wait, which holds the interpreter lock.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    tunables = Z8.Z8()
    tunables.set_tunable("net.maxwait", "60")
    # Ctrl-C from another process, as from the terminal: no Python thread runs meanwhile.
    ctrl_c = subprocess.Popen(["/bin/sh", "-c", "sleep 0.5; kill -INT %d" % os.getpid()])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            Z8API.dvcs_init(directory="mine", port="127.0.0.1:%d" % listener.getsockname()[1])
        # Half a second and the interrupt, with room for a loaded machine and the sanitizer build.
        assert time.monotonic() - start < 15
    finally:
        ctrl_c.wait()
        tunables.set_tunable("net.maxwait", "0")
        listener.close()
