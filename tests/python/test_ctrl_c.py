# Ctrl-C from end to end: it ends the wait for a silent alternate-sync agent (which is then
# stopped) and the wait for a server that never answers a connect, each with KeyboardInterrupt,
# and a program started with it ignored keeps ignoring it once the module is loaded.
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import Z8
from conftest import BUILD, ROOT, SANITIZER_ENV

AGENT = ROOT / "tests" / "fakes" / "altsyncagent"
QUIT = '{"altSync":"quit"}'


def ctrl_c_when(ready):
    """Sends this process SIGINT, as Ctrl-C on the terminal does, once ready() answers
    something true (asked for a minute); returns a list that then holds that answer."""
    sent = []

    def watch():
        until = time.monotonic() + 60
        while time.monotonic() < until:
            answer = ready()
            if answer:
                sent.append(answer)
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.005)
    threading.Thread(target=watch, daemon=True).start()
    return sent


def ctrl_c_once(path, text):
    """ctrl_c_when the file holds text; the list then holds the time the signal was sent."""
    return ctrl_c_when(lambda: path.exists() and text in path.read_text() and time.monotonic())


def test_ctrl_c_ends_the_wait_for_a_silent_agent(server, ws, tmp_path, monkeypatch):
    log = tmp_path / "agent.log"
    monkeypatch.setenv("Z8ALTSYNC", "/usr/bin/python3 %s --log %s" % (AGENT, log))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    try:
        sent = ctrl_c_once(log, '"agentAction":"silent"')
        with pytest.raises(KeyboardInterrupt):
            a.run("altsync", "op", "agentAction=silent")
        # The agent would answer by itself after 60 seconds; the interrupt ends the wait at once
        # (a loaded machine and the sanitizer build given room).
        assert time.monotonic() - sent[0] < 10
        assert log.read_text().splitlines()[-1] == QUIT
    finally:
        if a.connected():
            a.disconnect()


PROGRAM = textwrap.dedent("""
    import atexit, os, signal, time
    atexit.register(print, "atexit", flush=True)
    import Z8
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.5)
        print("still running", flush=True)
    finally:
        print("finally", flush=True)
""")


def test_a_program_started_with_ctrl_c_ignored_keeps_ignoring_it():
    # As a shell without job control starts a background job.
    env = {"PYTHONPATH": "%s:%s" % (BUILD / "python", ROOT / "python"), "PATH": "/usr/bin:/bin",
           **SANITIZER_ENV}
    out = subprocess.run([sys.executable, "-c", PROGRAM], env=env, capture_output=True,
                         text=True, timeout=60,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    assert (out.returncode, out.stdout.split()) == (0, ["still", "running", "finally", "atexit"]), \
        out.stderr


# Connects to a port that never answers, reports the KeyboardInterrupt, then connects the same
# adapter to a good server and runs a command there.
CONNECT_PROGRAM = textwrap.dedent("""
    import sys
    import Z8

    silent, good = sys.argv[1], sys.argv[2]
    a = Z8.Z8(port=silent, user="tester", client="tester-ws")
    print("connecting", flush=True)
    try:
        a.connect()
        print("connected", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    a.port = good
    a.connect()
    print(repr(a.run("echo", "hi")), flush=True)
    a.disconnect()
""")


@pytest.fixture
def silent_port():
    """A listener whose accept queue is full: the kernel drops further SYNs, so a connect to it
    waits until the kernel gives up (about two minutes)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    address = listener.getsockname()
    # Backlog 0 still queues one connection; a second is held in case the kernel queues more.
    held = [socket.create_connection(address, timeout=5)]
    extra = socket.socket()
    extra.setblocking(False)
    extra.connect_ex(address)
    held.append(extra)
    probe = socket.socket()
    probe.settimeout(0.5)
    with pytest.raises(socket.timeout):
        probe.connect(address)
    probe.close()
    yield "%s:%d" % address
    for s in held + [listener]:
        s.close()


def test_ctrl_c_ends_a_connect_that_gets_no_answer(server, silent_port):
    env = {"PYTHONPATH": "%s:%s" % (BUILD / "python", ROOT / "python"), "PATH": "/usr/bin:/bin",
           "HOME": os.environ["HOME"], **SANITIZER_ENV}
    child = subprocess.Popen([sys.executable, "-c", CONNECT_PROGRAM, silent_port, server.address],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "connecting\n"
        # Time for the child to be inside the connect, which waits (the kernel sends the SYN
        # again and again) for about two minutes.
        time.sleep(1)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        # Without an end, the first line would come after the kernel's two minutes.
        timer = threading.Timer(60, child.kill)
        timer.start()
        line = child.stdout.readline()
        elapsed = time.monotonic() - sent
        timer.cancel()
        assert line == "interrupted\n", child.stderr.read()
        # Half a second, with room for a loaded machine and the sanitizer build.
        assert elapsed < 10
        out, err = child.communicate(timeout=60)
        assert (child.returncode, out) == (0, "['hi']\n"), err
        assert "user-echo" in [m.func for m in server.commands()]
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
