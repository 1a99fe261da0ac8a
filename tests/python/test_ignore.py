# The ignore rules through the Python binding: is_ignored under the adapter's ignore_file
# setting, and the client-CheckFile "ignore" check that keeps ignored files from being added.
import pytest

import Z8
from standin import workspace


@pytest.fixture
def ws(tmp_path):
    d = tmp_path / "ws"
    (d / "sub").mkdir(parents=True)
    (d / ".z8ignore").write_text("*.o\nbuild/\n!keep.o\n")
    (d / "sub" / ".z8ignore").write_text("!*.o\n")
    return d


@pytest.mark.parametrize("path,ignored", [
    ("x.o", True), ("keep.o", False), ("sub/x.o", False), ("build/a/b.c", True),
    ("src/build/a.c", True), ("x.c", False), ("deep/down/.z8root", True),
])
def test_is_ignored_by_the_nearest_rules(ws, path, ignored):
    a = Z8.Z8(cwd=str(ws), ignore_file=".z8ignore")
    assert a.is_ignored(path) is ignored
    assert a.is_ignored(str(ws / path)) is ignored


def test_is_ignored_without_a_setting_keeps_only_the_built_in_rules(ws):
    a = Z8.Z8(cwd=str(ws), ignore_file="unset")
    assert not a.is_ignored("x.o")
    assert a.is_ignored(".z8root")
    with pytest.raises(ValueError):
        a.is_ignored("a\x00b")


def test_check_file_refuses_ignored_files(server, ws):
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws),
              ignore_file=".z8ignore")
    a.connect()
    a.exception_level = 0
    got = {}

    def scenario(s, cmd):
        for name in ("x.o", "keep.o", "x.c"):
            got[name] = workspace.check_file(s, str(ws / name), type="text",
                                             ignore="client-Ack")
        got["plain"] = workspace.check_file(s, str(ws / "x.c"), type="text", ignore="")

    (ws / "x.c").write_text("c\n")
    server.register("t", scenario)
    a.run("t")
    errors = a.errors
    a.disconnect()
    assert got["x.o"] is None
    assert got["keep.o"] is not None and got["keep.o"].func == "dm-Checked"
    assert got["x.c"] is not None
    assert got["plain"].get("status") == "exists"
    assert errors == ["%s/x.o - ignored file can't be added." % ws]


def test_checks_too_costly_to_decide_fail_instead_of_answering(server, tmp_path):
    # 60,000 lines whose text the name holds: deciding the name would take more than a check
    # may spend, so neither is_ignored nor client-CheckFile may answer "not ignored".
    ws = tmp_path / "ws"
    ws.mkdir()
    (ws / ".z8ignore").write_text("b*a*y\n" * 60000)
    name = "b" * 40 + "y"
    (ws / name).write_text("x\n")
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws),
              ignore_file=".z8ignore")
    with pytest.raises(RuntimeError, match="too large or too costly"):
        a.is_ignored(name)
    assert a.is_ignored("plain.c") is False
    a.connect()
    a.exception_level = 0
    got = {}

    def scenario(s, cmd):
        got["answer"] = workspace.check_file(s, str(ws / name), type="text",
                                             ignore="client-Ack")

    server.register("t", scenario)
    a.run("t")
    errors = a.errors
    a.disconnect()
    assert got["answer"] is None
    assert len(errors) == 1 and "too large or too costly" in errors[0]
