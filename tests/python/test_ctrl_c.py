# Ctrl-C from end to end: it ends the wait for a silent alternate-sync agent (which is then
# stopped) and the wait for a server that never answers a connect, each with KeyboardInterrupt,
# and a program started with it ignored keeps ignoring it once the module is loaded. It stops
# only the thread that took it; once it ended a command's work no message is handled or answered
# and the connection ends at once; and run() raises for it whatever the program's handler does.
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
from standin import workspace
from standin.server import ClientGone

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


# Ctrl-C stops only the thread that took it. Thread B runs reconcile --digest over 400 files on
# its own adapter, five times, while the main thread runs command after command that Ctrl-C ends
# (the server sends this process SIGINT while the main thread's client digests a large file);
# each of B's answers is the answer of a run alone, and Ctrl-C came during each of B's runs.
def test_ctrl_c_stops_only_the_thread_that_took_it(server, tmp_path):
    ws_b = tmp_path / "b"
    ws_b.mkdir()
    for i in range(400):
        (ws_b / ("f%03d.bin" % i)).write_bytes(bytes([i % 251]) * (128 << 10))
    ws_main = tmp_path / "main"
    ws_main.mkdir()
    with open(ws_main / "huge.bin", "wb") as f:
        f.truncate(16 << 30)

    def ctrl_c_in_a_digest(s, cmd):
        s.call("client-CheckFile", {"path": str(ws_main / "huge.bin"), "type": "0",
                                    "digest": "0" * 32, "confirm": "dm-Answer"})
        os.kill(os.getpid(), signal.SIGINT)

    server.register("ctrlc", ctrl_c_in_a_digest)

    def reconcile():
        b = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws_b))
        b.connect()
        try:
            return b.run("reconcile", "--digest", "--no-match")
        finally:
            b.disconnect()

    alone = reconcile()
    assert len(alone) == 401 and alone[-1] == "batches: 400", alone[-3:]

    interrupts = [0]
    answers = []
    done = threading.Event()

    def thread_b():
        try:
            for _ in range(5):
                before = interrupts[0]
                try:
                    answers.append((reconcile(), interrupts[0] - before))
                except BaseException as e:
                    answers.append((repr(e), interrupts[0] - before))
        finally:
            done.set()

    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws_main))
    a.connect()
    try:
        threading.Thread(target=thread_b, daemon=True).start()
        while not done.is_set():
            try:
                a.run("ctrlc")
            except KeyboardInterrupt:
                interrupts[0] += 1
    finally:
        a.disconnect()
    assert len(answers) == 5
    for answer, taken in answers:
        assert answer == alone, answer if isinstance(answer, str) else answer[-3:]
        assert taken > 0, answers


# A SIGINT handler of the program's that raises nothing still had its Ctrl-C end the command's
# work (here the digest of a file the server asked about, which then gets no answer): the command
# did not run to its end, so run() raises KeyboardInterrupt rather than return as if it had.
def test_a_command_ctrl_c_ended_raises_whatever_the_handler_does(server, ws):
    with open(ws / "huge.bin", "wb") as f:
        f.truncate(16 << 30)

    def ctrl_c_in_a_digest(s, cmd):
        s.call("client-CheckFile", {"path": str(ws / "huge.bin"), "type": "0",
                                    "digest": "0" * 32, "confirm": "dm-Answer"})
        os.kill(os.getpid(), signal.SIGINT)

    server.register("ctrlc", ctrl_c_in_a_digest)
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    calls = []
    previous = signal.signal(signal.SIGINT, lambda *args: calls.append(args[0]))
    try:
        with pytest.raises(KeyboardInterrupt):
            a.run("ctrlc")
    finally:
        signal.signal(signal.SIGINT, previous)
        a.disconnect()
    assert calls == [signal.SIGINT]
    assert not [m for m in server.record if m.func == "dm-Answer"]


# After Ctrl-C no handler runs: the server sent a deletion right behind the digest that Ctrl-C
# ends; the file stays, and the server gets no answer to either.
def test_no_message_is_handled_after_ctrl_c(server, ws):
    with open(ws / "huge.bin", "wb") as f:
        f.truncate(16 << 30)
    (ws / "kept.txt").write_text("kept\n")

    def digest_then_delete(s, cmd):
        s.call("client-CheckFile", {"path": str(ws / "huge.bin"), "type": "0",
                                    "digest": "0" * 32, "confirm": "dm-Answer"})
        s.call("client-DeleteFile", {"path": str(ws / "kept.txt"), "confirm": "dm-Answer"})
        os.kill(os.getpid(), signal.SIGINT)

    server.register("ctrlc", digest_then_delete)
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    try:
        with pytest.raises(KeyboardInterrupt):
            a.run("ctrlc")
    finally:
        a.disconnect()
    assert (ws / "kept.txt").read_text() == "kept\n"
    assert not [m for m in server.record if m.func == "dm-Answer"]



# Ctrl-C during a scored match whose candidate is a large file: the match gives no answer, the
# server's client-AckMatch behind it is not handled, and the connection ends at once, as after
# any wait that Ctrl-C ends: the client does not wait for the server to close first (the wait
# for that made a second's delay, here set to an hour).
def test_ctrl_c_ends_a_scored_match_and_its_connection_at_once(server, ws):
    with open(ws / "huge.bin", "wb") as f:
        f.truncate(16 << 30)
    client_closed = threading.Event()

    def scored(s, cmd):
        data = "".join("line %d\n" % i for i in range(10))
        vars = {"fromFile": str(ws / "moved"), "key": "moved", "index0": "0",
                "toFile0": str(ws / "huge.bin")}
        workspace.send_file(s, str(ws / "moved"), data, handle="match", mode="match", **vars)
        s.call("client-AckMatch", {"handle": "match", "confirm": "dm-Match"})
        os.kill(os.getpid(), signal.SIGINT)
        try:
            s.wait_for("dm-Match")
        except ClientGone:
            client_closed.set()

    server.register("ctrlc", scored)
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.set_tunable("net.maxclosewait", "3600000")
    try:
        a.connect()
        with pytest.raises(KeyboardInterrupt):
            a.run("ctrlc")
        a.disconnect()
    finally:
        a.set_tunable("net.maxclosewait", "1000")
    assert client_closed.wait(60), "the client waited for the server to close first"
    assert not [m for m in server.record if m.func == "dm-Match"]


# The program's SIGINT handler runs when Ctrl-C ends a command's wait, and may itself use maps: a
# map call there is a call of its own, which the command's Ctrl-C does not end, and run() then
# raises for the command's Ctrl-C.
HANDLER_PROGRAM = textwrap.dedent("""
    import os, signal, sys
    from standin.server import StandinServer
    import Z8

    def ctrl_c_in_a_wait(s, cmd):
        os.kill(os.getpid(), signal.SIGINT)
        s.wait_for("dm-NeverSent")

    server = StandinServer()
    server.register("ctrlc", ctrl_c_in_a_wait)
    server.start()
    m = Z8.Map()
    for i in range(20000):
        m.insert("//depot/p%d/... //ws/p%d/..." % (i, i))
    got = []
    signal.signal(signal.SIGINT, lambda *args: got.append(m.translate("//depot/p7/a")))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws")
    a.connect()
    try:
        a.run("ctrlc")
        print("returned", got, flush=True)
    except KeyboardInterrupt:
        print("interrupted", got, flush=True)
""")


def test_a_handler_that_uses_maps_when_ctrl_c_ends_a_command():
    env = {"PYTHONPATH": "%s:%s:%s" % (BUILD / "python", ROOT / "python",
                                       ROOT / "tests" / "standin"),
           "PATH": "/usr/bin:/bin", **SANITIZER_ENV}
    try:
        out = subprocess.run([sys.executable, "-c", HANDLER_PROGRAM], env=env,
                             capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the handler's map call never returned")
    assert (out.returncode, out.stdout) == (0, "interrupted ['//ws/p7/a']\n"), out.stderr
