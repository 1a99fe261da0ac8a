# A stand-in server that plays the attacker against the workspace services: links that lead
# out of the permitted roots (made by the server, moved by it, or planted before), links to
# the ticket file, the path "-" that names a standard stream, the configuration file name,
# and a path of very many components. Nothing outside may be written, read, deleted or
# changed, and the client goes on working.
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


def test_a_path_of_very_many_components_fails_without_harm(server, z8ws, ws):
    deep = str(ws) + "/a" * 60000 + "/f"

    def fn(s):
        workspace.send_file(s, deep, "x\n")
        return workspace.ack(s).func

    assert attack(server, z8ws, fn) == "dm-SyncFailed"
    assert len(z8ws.errors) == 1
    assert os.listdir(ws) == []
    assert z8ws.run("echo", "still here") == ["still here"]
