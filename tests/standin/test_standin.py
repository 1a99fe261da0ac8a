# Tests of the stand-in server: the byte layout of frames and records, and whole exchanges
# with a separately written client over TCP, standard input/output and compression.

import json
import os
import re
import socket
import subprocess
import sys
import textwrap
import zlib

import pytest

import standin
from standin import wire
from miniclient import MiniClient, body, header

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "serve.py")


# -- bytes on the wire ---------------------------------------------------------

def test_release_frame_matches_known_bytes():
    want = b"\x11\x11\x00\x00\x00" + b"func\x00\x07\x00\x00\x00release\x00"
    assert standin.frame(standin.encode_body("release")) == want
    assert len(want) == 5 + 17


def test_body_layout_and_round_trip():
    b = standin.encode_body("client-OutputInfo", {"data": b"a\x00b", "level": 0},
                            args=["first", ""])
    assert b == (b"data\x00\x03\x00\x00\x00a\x00b\x00" b"level\x00\x01\x00\x00\x000\x00"
                 b"\x00\x05\x00\x00\x00first\x00" b"\x00\x00\x00\x00\x00\x00"
                 b"func\x00\x11\x00\x00\x00client-OutputInfo\x00")
    m = standin.parse_body(b)
    assert m.func == "client-OutputInfo"
    assert m.raw("data") == b"a\x00b" and m.get("level") == "0"
    assert m.args == [b"first", b""] and "" not in m.vars
    assert m.names == ["data", "level", "", "", "func"]
    # A name given twice: lookups find the first.
    assert standin.parse_body(body("f", [("x", "1"), ("x", "2")])).get("x") == "1"


@pytest.mark.parametrize("length, ok", [(10, False), (11, True), (0x1FFFFFFE, True),
                                        (0x1FFFFFFF, False), (0xFFFFFFFF, False)])
def test_header_length_limits(length, ok):
    h = header(length)
    if ok:
        assert wire.header_length(h) == length
    else:
        with pytest.raises(standin.WireError, match="partner is not"):
            wire.header_length(h)


def test_header_check_byte_off_by_one_bit():
    h = bytearray(header(17))
    h[0] ^= 0x01
    with pytest.raises(standin.WireError, match="partner is not"):
        wire.header_length(bytes(h))


def test_sender_refuses_oversized_body():
    assert wire.frame_header(0x1FFFFFFE)[1:] == b"\xfe\xff\xff\x1f"
    with pytest.raises(standin.WireError, match="too big"):
        wire.frame_header(0x1FFFFFFF)


@pytest.mark.parametrize("bad", [
    b"x\x00\x00\x00\x00\x80" + b"\x00" * 8,             # value length with the top bit set
    b"x\x00\x09\x00\x00\x00abc\x00",                    # record runs past the body
    b"x\x00\x03\x00\x00\x00abcZ",                        # value not followed by 0x00
    b"x\x00\x03\x00",                                   # length field cut short
    b"nameonly",                                        # no terminator at all
    body("f")[:-1] + b"!",                              # last record not terminated
    b"data\x00\x01\x00\x00\x00z\x00",                   # no "func"
])
def test_parse_refuses_broken_bodies(bad):
    with pytest.raises(standin.WireError):
        standin.parse_body(bad)


def test_error_variables():
    code = standin.code_word(standin.E_FAILED, 7, 1, generic=1)
    assert code == 0x3001_1C01
    got = standin.error_vars([(code, "Unknown command.  Try '%'z8 help'%' for info."),
                              (standin.code_word(standin.E_WARN, 6, 226, argc=1), "%x%")],
                             {"x": "1", "func": "no", "code9": "no", "fmtx": "no"})
    assert got == [("code0", str(code)), ("fmt0", "Unknown command.  Try 'z8 help' for info."),
                   ("code1", str(0x2100_1800 | 226)), ("fmt1", "%x%"), ("x", "1")]


def test_unknown_command_matches_the_catalogue():
    # The client recognises this message by its code; both sides must agree on it.
    src = open(os.path.join(HERE, "..", "..", "support", "msgserver.cc"), encoding="utf-8").read()
    m = re.search(r'Z8_MESSAGE\(MsgServer, UnknownCommand, (\d+), E_(\w+), (\d+),\s*"(.*)"\);', src)
    assert m, "MsgServer::UnknownCommand is missing"
    sub, sev, generic, fmt = int(m[1]), m[2], int(m[3]), m[4]
    assert standin.UNKNOWN_COMMAND == (
        standin.code_word(getattr(standin, "E_" + sev), 7, sub, generic=generic), fmt)


def test_legacy_error_text():
    got = standin.legacy_error_text(standin.E_FAILED, 2, [("no %s here", ["file"]), ("b", [])])
    assert got == b"3\x002\x002\x000\x000\x000\x0016\x0018\x00no %s here\x00file\x00b\x00"
    assert standin.legacy_error_text(standin.E_EMPTY, 0, []) == b"0\x00"


def test_listens_on_loopback_only():
    for host in ("0.0.0.0", "192.168.1.1", "example.invalid", "::"):
        with pytest.raises(ValueError):
            standin.StandinServer(host=host)


# -- exchanges over TCP in-process ---------------------------------------------

@pytest.fixture
def server():
    with standin.StandinServer() as s:
        yield s


def test_echo_and_record(server):
    c = MiniClient.tcp(server.port)
    got = c.run("echo", args=["one", "50% two"], variables={"prog": "test"})
    assert c.server_protocol[b"server2"] == b"51"
    assert c.server_protocol[b"extensionsEnabled"] == b"1"
    assert [f for f, _, _ in got] == ["client-Message", "client-Message"]
    _, v, _ = got[1]
    assert v[b"fmt0"] == b"%arg%" and v[b"arg"] == b"50% two"
    code = int(v[b"code0"])
    assert code >> 28 == standin.E_INFO and (code >> 24) & 0xF == 1
    c.send("release2")
    c.close()
    assert server.wait_closed(1, 60)
    funcs = [m.func for m in server.record]
    assert funcs == ["protocol", "user-echo", "release2"]
    cmd = server.commands()[0]
    assert cmd.args == [b"one", b"50% two"] and cmd.get("prog") == "test"
    assert cmd.names[-1] == "func"
    assert server.record[0].get("autoTune") == "1"


def test_builtin_outputs(server):
    c = MiniClient.tcp(server.port)
    got = c.run("tagged", args=["a", "b"])
    assert [(f, v[b"arg"], v[b"index"]) for f, v, _ in got] == [
        ("client-FstatInfo", b"a", b"0"), ("client-FstatInfo", b"b", b"1")]
    [(f, v, _)] = c.run("fail", args=["it", "broke"])
    assert f == "client-Message" and v[b"text"] == b"it broke"
    assert int(v[b"code0"]) >> 28 == standin.E_FAILED
    [(f, v, _)] = c.run("info", args=["hello"])
    assert (f, v[b"data"], v[b"level"]) == ("client-OutputInfo", b"hello", b"0")
    [(f, v, _)] = c.run("nosuch")
    assert int(v[b"code0"]) == standin.UNKNOWN_COMMAND[0]
    c.close()


def test_prompt_waits_for_the_confirm_reply(server):
    c = MiniClient.tcp(server.port)
    got = c.run("prompt", args=["Password: "])
    assert got[0][0] == "client-Prompt" and got[0][1][b"data"] == b"Password: "
    assert got[1][1][b"arg"] == b"secret"
    c.close()
    assert server.wait_closed(1, 60)
    assert server.calls("dm-PromptReply")[0].raw("data") == b"secret"


def test_unknown_client_function_gets_no_release(server):
    c = MiniClient.tcp(server.port)
    got = c.run("badfunc")
    assert got[-1][0] == "client-NoSuchFunction"
    # The client ended the dispatch itself; its next command is served normally.
    assert [v[b"arg"] for _, v, _ in c.run("echo", ["next"])] == [b"next"]
    c.close()


def test_pipelined_commands_are_served_in_order(server):
    c = MiniClient.tcp(server.port)
    c.send("user-echo", args=["first"])
    c.send("user-echo", args=["second"])
    assert [v[b"arg"] for _, v, _ in c.dispatch()] == [b"first"]
    assert [v[b"arg"] for _, v, _ in c.dispatch()] == [b"second"]
    c.close()


def test_flow_control_flushes_and_waits(server):
    c = MiniClient.tcp(server.port)
    got = c.run("bulk", ["60"])
    assert len(got) == 60
    [(_, v, _)] = c.run("flush")
    assert v[b"himark"] == b"2000" and v[b"fseq"] == b"760"
    c.close()
    assert server.wait_closed(1, 60)
    acks = server.calls("flush2")
    assert len(acks) > 2
    assert all(a.get("himark") == "2000" for a in acks)
    # 60 messages of 100 data bytes: every flush1 announced more than the low mark.
    assert all(int(a.get("fseq")) > 700 for a in acks[:-1])


def test_server_starts_compression(server):
    c = MiniClient.tcp(server.port)
    got = c.run("compress", ["packed", "x" * 5000])
    assert [v[b"arg"] for _, v, _ in got] == [b"packed", b"x" * 5000]
    assert c.inflate is not None and c.deflate is not None
    # The client's next messages are deflated; the stand-in reads them.
    assert [v[b"arg"] for _, v, _ in c.run("echo", ["after"])] == [b"after"]
    c.close()
    assert server.wait_closed(1, 60)
    assert [m.func for m in server.record if m.func != "flush2"] == [
        "protocol", "user-compress", "compress2", "user-echo"]
    assert [e["event"] for e in server.events] == ["connect", "close"]


def test_client_starts_compression_and_small_writes():
    with standin.StandinServer(send_chunk=3) as s:
        c = MiniClient.tcp(s.port)
        c.send("protocol")
        c.send("compress1")
        c.deflate = zlib.compressobj(-1, zlib.DEFLATED, -15)
        got = c.run("echo", ["z" * 3000])       # "compress2" arrives before the echo
        assert [v[b"arg"] for _, v, _ in got] == [b"z" * 3000]
        c.close()


def test_broken_frame_from_client_is_reported(server):
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=60)
    sock.sendall(b"\x00\x11\x00\x00\x00" + b"func\x00\x07\x00\x00\x00release\x00")
    assert sock.recv(10) == b""          # the stand-in hangs up
    sock.close()
    assert server.wait_closed(1, 60)
    assert [e["event"] for e in server.events] == ["connect", "protocol-error", "close"]


def test_failing_scenario_tells_the_client(server):
    def broken(session, cmd):
        raise RuntimeError("boom")
    server.register("broken", broken)
    c = MiniClient.tcp(server.port)
    [(f, v, _)] = c.run("broken")
    assert v[b"command"] == b"broken" and b"boom" in v[b"error"]
    c.close()


def test_tls_hook(tmp_path):
    ssl = pytest.importorskip("ssl")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                           "1", "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                          capture_output=True)
    if made.returncode != 0:
        pytest.skip("openssl cannot make a test certificate")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert), str(key))
    with standin.StandinServer(tls_context=ctx) as s:
        client_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        client_ctx.load_verify_locations(str(cert))
        sock = client_ctx.wrap_socket(socket.create_connection(("127.0.0.1", s.port), timeout=60),
                                      server_hostname="localhost")
        c = MiniClient(sock.recv, sock.sendall, sock.close)
        assert [v[b"arg"] for _, v, _ in c.run("echo", ["sealed"])] == [b"sealed"]
        c.close()


# -- the server as a subprocess ------------------------------------------------

def test_stdio_subprocess_with_record(tmp_path):
    rec = tmp_path / "rec.jsonl"
    p = subprocess.Popen([sys.executable, SERVE, "--stdio", "--record", str(rec), "--compress"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    c = MiniClient(lambda n: os.read(p.stdout.fileno(), n), lambda d: (p.stdin.write(d),
                   p.stdin.flush()))
    got = c.run("echo", ["\xe9t\xe9", b"\xff\x00"])
    assert [v[b"arg"] for _, v, _ in got] == ["\xe9t\xe9".encode(), b"\xff\x00"]
    c.send("release2")
    p.stdin.close()
    assert p.wait(60) == 0
    p.stdout.close()
    lines = [json.loads(x) for x in rec.read_text(encoding="utf-8").splitlines()]
    calls = [x for x in lines if "func" in x]
    assert [x["func"] for x in calls] == ["protocol", "user-echo", "compress2", "release2"]
    assert calls[1]["args"] == ["\xe9t\xe9", {"base64": "/wA="}] and calls[1]["conn"] == 1
    assert [x["event"] for x in lines if "event" in x] == ["connect", "close"]


def test_tcp_subprocess_with_scenario_module(tmp_path):
    mod = tmp_path / "myscen.py"
    mod.write_text(textwrap.dedent("""
        def hello(s, cmd):
            s.text("hello " + cmd.vars.get("user", "?"))
            s.release()
        SCENARIOS = {"hello": hello}
        def register(server):
            server.register("bye", hello)
    """))
    p = subprocess.Popen([sys.executable, SERVE, "--scenarios", str(mod), "--max-connections",
                          "1", "--protocol", "unicode=", "--protocol", "!xfiles"],
                         stdout=subprocess.PIPE, text=True)
    port = int(p.stdout.readline())
    c = MiniClient.tcp(port)
    [(f, v, _)] = c.run("hello", variables={"user": "ann"})
    assert (f, v[b"data"]) == ("client-OutputText", b"hello ann")
    assert b"unicode" in c.server_protocol and b"xfiles" not in c.server_protocol
    assert [f for f, _, _ in c.run("bye")] == ["client-OutputText"]
    c.close()
    assert p.wait(60) == 0
    p.stdout.close()
