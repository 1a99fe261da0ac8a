# Fixtures of the Python binding's tests: the built module and the companion package on the
# path, the stand-in server with the binding's scenarios, and a connected adapter.
import os
import pathlib
import signal
import sys

import pytest

# A shell without job control starts a background job with Ctrl-C ignored, and the module then
# leaves it ignored, as it should: the tests that press Ctrl-C would all fail there. They run
# with Python's own handler instead, set before the module is loaded; the programs they start
# then begin with Ctrl-C at its default.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("Z8_BUILD_DIR", ROOT / "build"))
sys.path[:0] = [str(BUILD / "python"), str(ROOT / "python"), str(ROOT / "tests" / "standin"),
                str(pathlib.Path(__file__).resolve().parent)]

from standin.pytest_plugin import standin_factory, standin_server  # noqa: E402,F401

import pyscenarios  # noqa: E402


# What a sanitizer build's module needs of the interpreter (make test-python-asan preloads the
# runtimes): a test that starts an interpreter with an environment of its own passes it on.
SANITIZER_ENV = {name: value for name, value in os.environ.items()
                 if name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")}


def pytest_make_parametrize_id(config, val, argname):
    """A long byte or text value is named by its type and length: escaping it whole makes an
    unreadable id, and takes minutes under the sanitizer runtime's allocator."""
    if isinstance(val, (bytes, str)) and len(val) > 64:
        return "%s%d" % (type(val).__name__, len(val))
    return None


def module_path():
    found = sorted((BUILD / "python").glob("Z8API*.so"))
    return found[0] if found else None


if module_path() is None:
    pytest.exit("Z8API is not built in %s/python (build first: make build)" % BUILD, 1)

import Z8  # noqa: E402


@pytest.fixture
def server(standin_server):
    standin_server.register_module(pyscenarios)
    return standin_server


@pytest.fixture
def z8(server):
    """A connected adapter on the stand-in server, disconnected after the test."""
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws")
    a.connect()
    yield a
    if a.connected():
        a.disconnect()


@pytest.fixture
def ws(tmp_path):
    """An empty workspace directory."""
    d = tmp_path / "ws"
    d.mkdir()
    return d


@pytest.fixture
def z8ws(server, ws):
    """A connected adapter whose workspace is ws; messages are collected, not raised."""
    import Z8
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    a.exception_level = 0
    yield a
    a.handler = None
    if a.connected():
        a.disconnect()


def command_vars(server, name):
    """The variables of the last "user-<name>" message the server received."""
    msgs = [m for m in server.commands() if m.func == "user-" + name]
    assert msgs, "no %s command recorded" % name
    return msgs[-1]


@pytest.fixture(autouse=True)
def isolated_home(tmp_path, monkeypatch):
    """A fresh HOME for every test: the client keeps per-server settings in the user's
    settings files, which must neither leak between tests nor touch the real home."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
