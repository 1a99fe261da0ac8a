# A connect that ends early, in the TCP connect or in the TLS handshake, by Ctrl-C, a time-out,
# a refused certificate or a failed handshake, leaves nothing of the connection behind: the same
# adapter then connects to a good server, after disconnect() and a change of port, and again
# after a disconnect from there. A first connect that Ctrl-C ends while the server is slow to
# answer leaves no charset in the user's settings.
import os
import pathlib
import signal
import socket
import threading
import time

import pytest

import Z8
from standin import UNKNOWN_COMMAND
from test_ctrl_c import silent_port  # noqa: F401 (a fixture)
from test_tls import cert_dir, tls_standin  # noqa: F401 (cert_dir is a fixture)


@pytest.fixture
def silent_tls():
    """A listener that never accepts: the kernel completes the client's TCP connect, and the
    TLS handshake then waits for an answer that never comes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    yield "ssl:127.0.0.1:%d" % listener.getsockname()[1]
    listener.close()


@pytest.fixture
def plain_answer():
    """A server that answers the TLS greeting with plain text and closes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def serve():
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.recv(4096)
            conn.sendall(b"this is no TLS server\n" * 8)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield "ssl:127.0.0.1:%d" % listener.getsockname()[1]
    listener.close()
    thread.join(10)


@pytest.fixture
def expired_tls(cert_dir):  # noqa: F811
    """A TLS stand-in whose certificate was valid in 2020 only."""
    with tls_standin(cert_dir, "expired") as server:
        yield "ssl:127.0.0.1:%d" % server.port


@pytest.mark.parametrize("port_fixture, tunables, ctrl_c, raised, text", [
    pytest.param("silent_port", {}, 0.3, KeyboardInterrupt, None, id="ctrl-c-in-tcp-connect"),
    pytest.param("silent_tls", {}, 0.3, KeyboardInterrupt, None, id="ctrl-c-in-tls-handshake"),
    pytest.param("silent_tls", {"ssl.client.timeout": "1"}, None, Z8.Z8Exception,
                 "(timeout after 1000ms)", id="handshake-timeout"),
    # The handshake waits net.maxwait when that is longer than ssl.client.timeout.
    pytest.param("silent_tls", {"ssl.client.timeout": "1", "net.maxwait": "2"}, None,
                 Z8.Z8Exception, "(timeout after 2000ms)", id="handshake-maxwait"),
    pytest.param("expired_tls", {}, None, Z8.Z8Exception, "Certificate date range invalid.",
                 id="refused-certificate"),
    pytest.param("plain_answer", {}, None, Z8.Z8Exception, "SSL connect to ssl:127.0.0.1:",
                 id="failed-handshake"),
])
def test_a_connect_that_ends_early_leaves_the_adapter_able_to_connect(
        request, server, port_fixture, tunables, ctrl_c, raised, text):
    port = request.getfixturevalue(port_fixture)
    a = Z8.Z8(port=port, user="tester", client="tester-ws")
    before = {name: a.set_tunable(name, value) for name, value in tunables.items()}
    try:
        timer = threading.Timer(ctrl_c, os.kill, (os.getpid(), signal.SIGINT)) if ctrl_c else None
        start = time.monotonic()
        if timer:
            timer.start()
        with pytest.raises(raised) as e:
            a.connect()
        if timer:
            timer.join()
            # Ends at once: no wait for a peer that says nothing (the kernel's two minutes for
            # the TCP connect, ssl.client.timeout's 30 s for the handshake). Room for a loaded
            # machine and the sanitizer build.
            assert time.monotonic() - start - ctrl_c < 10
        if text:
            assert text in e.value.value[0]
        assert not a.connected()

        with pytest.warns(UserWarning, match="Not connected"):
            a.disconnect()
        a.port = server.address
        a.connect()
        assert a.run("echo", "hi") == ["hi"]
        a.disconnect()
        a.connect()
        assert a.run("echo", "again") == ["again"]
    finally:
        for name, value in before.items():
            a.set_tunable(name, str(value))
        if a.connected():
            a.disconnect()


def test_an_interrupted_first_connect_remembers_no_charset(standin_factory):
    # The first connect to a server asks it what it speaks and remembers the charset for it in
    # the user's settings. Ctrl-C while the unicode server is slow to answer leaves nothing
    # there (not "none", which every later connection would then use); a connect that is
    # answered remembers "auto".
    server = standin_factory(protocol={"unicode": ""})
    release = threading.Event()
    answered = []

    def discover(session, cmd):
        if not answered:
            release.wait(30)
        answered.append(cmd)
        session.messages([UNKNOWN_COMMAND])

    server.register("discover", discover)

    def remembered():
        return sorted(line.strip() for path in pathlib.Path(os.environ["HOME"]).rglob("*")
                      if path.is_file() for line in path.read_text().splitlines()
                      if line.endswith(("_CHARSET=none", "_CHARSET=auto")))

    a = Z8.Z8(port=server.address, user="tester", client="tester-ws")
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            a.connect()
    finally:
        timer.join()
        release.set()
    assert not a.connected() and remembered() == []
    a.connect()
    try:
        assert remembered() == ["Z8_%s_CHARSET=auto" % server.address]
    finally:
        a.disconnect()
