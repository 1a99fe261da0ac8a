# Running commands against the stand-in server: results, messages, exceptions at each level,
# the command variables sent, handlers, input, tracking and failing callbacks.
import threading
import warnings

import pytest

import pyscenarios
import Z8
from conftest import command_vars


def test_connect_disconnect_warnings(server):
    a = Z8.Z8(port=server.address)
    assert a.connected() is False
    with pytest.warns(UserWarning, match=r"Z8.disconnect\(\) - Not connected!"):
        a.disconnect()
    assert a.connect() is None
    assert a.connected() is True
    with pytest.warns(UserWarning, match=r"Quarlane client already connected!"):
        a.connect()
    with pytest.raises(Z8.Z8Exception) as e:
        a.port = "127.0.0.1:1"
    assert str(e.value) == "Can't change port once you've connected."
    with pytest.raises(Z8.Z8Exception) as e:
        a.track = 1
    assert str(e.value) == "Can't change tracking once you've connected."
    a.disconnect()
    a.track = 1
    assert a.connected() is False


def test_connect_failure(server):
    a = Z8.Z8(port="127.0.0.1:1")
    with pytest.raises(Z8.Z8Exception) as e:
        a.connect()
    assert e.value.value[0].startswith("[Z8.connect()] ")
    a.exception_level = 0
    assert a.connect() is False


def test_run_not_connected():
    a = Z8.Z8()
    with pytest.raises(Z8.Z8Exception) as e:
        a.run("info")
    assert e.value.value == ["[Z8.run()] not connected.", [], []]
    a.exception_level = 0
    assert a.run("info") is False
    with pytest.raises(IndexError):
        a.run()


def test_tagged_untagged_text_binary(z8, server):
    assert z8.run("tagged", "a", "b") == [{"arg": "a", "index": "0"},
                                          {"arg": "b", "index": "1"}]
    assert z8.run_tagged("a") == [{"arg": "a", "index": "0"}]
    assert z8.run("info", "x", 5, ["p", "q"]) == ["x", "5", "['p', 'q']"]
    assert command_vars(server, "info").args == [b"x", b"5", b"['p', 'q']"]
    assert z8.run("text", "one\n", "two") == ["one\n", "two"]
    assert z8.run("binary") == [b"\x00\x01\x0a\xff"]
    z8.exception_level = 1  # "mixed" ends with a warning, which level 2 would raise
    out = z8.run("mixed")
    assert out[0] == {"depotFile": ["//depot/a.c", "//depot/b.c"], "change": "42"}
    assert out[1:] == ["plain info line", "some text\n", "an info message"]
    z8.tagged = 0
    z8.run("echo", "hello")
    assert "tag" not in command_vars(server, "echo").vars


def test_records_share_keys_and_gather_partials(z8):
    # Keys and short values are shared between records, and a record that follows partial
    # records is gathered from all of them: each dict is still exactly its own, in field order.
    def full(i):
        return [("depotFile", "//depot/f%d" % i), ("action", "edit"),
                ("otherOpen", ["a@w", "b@w"]), ("otherAction", [["x"]]), ("rev", "1"),
                ("revs", "2")]

    gathered = [("depotFile", "//depot/p"), ("action", "edit"), ("otherOpen", ["c@w"]),
                ("rev", "9"), ("depotFiles", "//depot/q")]
    out = z8.run("records")
    assert [list(d.items()) for d in out] == [
        full(0), full(1), gathered, full(2), [("depotFile", "//depot/last"), ("action", "edit")]]
    out[0]["otherOpen"].append("changed")
    assert out[1]["otherOpen"] == ["a@w", "b@w"]


def test_records_of_repeated_names_convert_as_each_alone(z8):
    # A record with the names of the one before is made from that one's keys: the dicts are
    # still exactly those of records converted on their own, each one new, whatever a handler
    # does to the one before.
    def alone(record):
        out = {}
        for name, value in record:
            if name[-1].isdigit():
                out.setdefault(name[:-1], []).append(value)
            else:
                out[name + "s" if name in out else name] = value
        return out

    expected = [alone(r) for r in pyscenarios.SHAPES]
    assert expected[8] == {"r": "1", "rs": "2"} and expected[10] == {"f": ["x", "y"]}
    out = z8.run("shapes")
    assert [list(d.items()) for d in out] == [list(d.items()) for d in expected]
    assert len({id(d) for d in out}) == len(out) and out[10]["f"] is not out[11]["f"]

    class Meddler(Z8.OutputHandler):
        def outputStat(self, stat):
            got.append(dict(stat))
            stat.clear()
            stat["meddled"] = None
            return Z8.OutputHandler.HANDLED

    got = []
    z8.handler = Meddler()
    assert z8.run("shapes") == []
    assert got == expected


def test_text_that_is_not_utf8_decodes_as_python_does(z8):
    assert z8.run("badtext") == [t.decode("utf-8", "replace") for t in pyscenarios.BAD_TEXT]


def test_messages_and_exception_levels(z8):
    z8.exception_level = 0
    out = z8.run("mixed", "error")
    assert out[-1] == "an info message"
    assert z8.errors == ["an error message"] and z8.warnings == ["a warning message"]
    sev = [(m.severity, m.generic, m.msgid) for m in z8.messages]
    assert sev == [(1, 0, (7 << 10) | 950), (2, 0, (7 << 10) | 950), (3, 17, (7 << 10) | 950)]
    assert repr(z8.messages[1]) == "[Gen:0/Sev:2]: a warning message"
    assert str(z8.messages[2]) == "an error message"
    assert z8.messages[2].dict == {"text": "an error message"}

    z8.exception_level = 1
    assert z8.run("warn", "w1") == []
    assert z8.warnings == ["w1"]
    with pytest.raises(Z8.Z8Exception) as e:
        z8.run("fail", "boom")
    text, errors, warns = e.value.value
    assert text == ('[Z8#run] Errors during command execution( "z8 fail boom" )'
                    "\n\n\t[Error]: 'boom'\n\n")
    assert errors == ["boom"] and warns == [] and errors is z8.errors

    z8.exception_level = 2
    with pytest.raises(Z8.Z8Exception) as e:
        z8.run("warn", "w1", "w2")
    assert e.value.value[0] == ('[Z8#run] Warnings during command execution( "z8 warn w1 w2" )'
                                "\n\n\t[Warning]: 'w1'\n\t[Warning]: 'w2'\n\n")
    with pytest.raises(Z8.Z8Exception) as e:
        z8.run("mixed", "error")
    assert e.value.value[0].endswith("\n\t[Error]: 'an error message'\n"
                                     "\n\t[Warning]: 'a warning message'\n\n")


@pytest.mark.parametrize("level,is_list", [(67, False), (68, True)])
def test_exception_value_by_api_level(z8, level, is_list):
    z8.api_level = level
    with pytest.raises(Z8.Z8Exception) as e:
        z8.run("fail", "x")
    assert isinstance(e.value.value, list) is is_list
    text = e.value.value[0] if is_list else e.value.value
    assert text.startswith("[Z8#run] Errors during command execution")


def test_fatal_disconnects(z8):
    with pytest.raises(Z8.Z8Exception):
        z8.run("fatal")
    assert z8.connected() is False


CASES = [  # (attributes, variable, sent)
    ({"api_level": 70}, "enableStreams", True),
    ({"api_level": 69}, "enableStreams", False),
    ({"api_level": 82}, "enableGraph", True),
    ({"api_level": 81}, "enableGraph", False),
    ({"maxresults": 0}, "maxResults", False),
    ({"maxresults": 7}, "maxResults", "7"),
    ({"maxscanrows": 8}, "maxScanRows", "8"),
    ({"maxlocktime": 9}, "maxLockTime", "9"),
    ({"tagged": 1}, "tag", True),
    ({"progress": None}, "progress", False),
]


@pytest.mark.parametrize("attrs,var,sent", CASES)
def test_command_variables(z8, server, attrs, var, sent):
    for k, v in attrs.items():
        setattr(z8, k, v)
    z8.run("echo", "x")
    vars_ = command_vars(server, "echo").vars
    if sent is False:
        assert var not in vars_
    elif sent is True:
        assert var in vars_
    else:
        assert vars_[var] == sent.encode()


def test_program_name(z8, server):
    import sys
    suffix = " [PY%d.%d.%d/Z8PY2023.1/API2023.1/2468153]" % sys.version_info[:3]
    z8.prog = "demo"
    for _ in range(2):  # and again, with the name unchanged
        z8.run("echo", "x")
        assert command_vars(server, "echo").get("prog") == "demo" + suffix
    z8.prog = ""
    z8.run("echo", "x")
    assert command_vars(server, "echo").get("prog") == suffix


class Collect(Z8.OutputHandler):
    def __init__(self, answer=0, raise_on=None):
        self.seen, self.answer, self.raise_on = [], answer, raise_on

    def outputStat(self, stat):
        self.seen.append(stat)
        if self.raise_on == "stat":
            raise RuntimeError("handler failed")
        return self.answer

    def outputInfo(self, info):
        self.seen.append(info)
        return self.answer

    def outputMessage(self, msg):
        self.seen.append(repr(msg))
        return self.answer


def test_handler_results(z8):
    h = Collect(1)
    z8.handler = h
    assert z8.run("tagged", "a", "b") == []
    assert h.seen == [{"arg": "a", "index": "0"}, {"arg": "b", "index": "1"}]
    h.answer, h.seen = 0, []
    assert len(z8.run("tagged", "a")) == 1 and len(h.seen) == 1
    z8.exception_level = 1
    h.seen = []
    assert z8.run("mixed") == [{"depotFile": ["//depot/a.c", "//depot/b.c"], "change": "42"},
                               "plain info line", "some text\n", "an info message"]
    assert h.seen[-2:] == ["an info message", "[Gen:0/Sev:2]: a warning message"]
    assert z8.warnings == ["a warning message"]


def test_handler_text_and_binary(z8):
    class Kinds(Z8.OutputHandler):
        def outputText(self, text):
            seen.append(("text", text))
            return Z8.OutputHandler.HANDLED

        def outputBinary(self, data):
            seen.append(("binary", data))
            return Z8.OutputHandler.HANDLED

    seen = []
    z8.handler = Kinds()
    assert z8.run("text", "one\n") == [] and z8.run("binary") == []
    assert seen == [("text", "one\n"), ("binary", b"\x00\x01\x0a\xff")]


def test_handler_cancel_reconnects(z8, server):
    z8.handler = Collect(2)
    out = z8.run("slow", "8")
    assert out == [{"index": "0"}]
    assert z8.connected() is True
    z8.handler = None
    assert z8.run("echo", "again") == ["again"]
    assert len({m.conn for m in server.commands()}) == 2


def test_handler_raising_and_none_result(z8):
    z8.handler = Collect(raise_on="stat")
    with pytest.raises(RuntimeError, match="handler failed"):
        z8.run("tagged", "a", "b", "c")
    assert z8.connected() is True
    z8.handler = Collect(None)
    with pytest.raises(TypeError):
        z8.run("tagged", "a")
    z8.handler = None
    assert z8.run("echo", "ok") == ["ok"]


def test_nested_run_from_handler(z8):
    result = {}

    class Nested(Z8.OutputHandler):
        def outputStat(self, stat):
            with warnings.catch_warnings(record=True) as w:
                warnings.simplefilter("always")
                result["inner"] = z8.run("echo", "inner")
                result["warning"] = str(w[0].message)
            return 0

    z8.handler = Nested()
    assert z8.run("tagged", "a") == [{"arg": "a", "index": "0"}]
    assert result == {"inner": False,
                      "warning": "Z8.run() - Can't execute nested Quarlane commands."}


def test_commands_of_a_second_adapter_run_from_a_handler(z8, server):
    # Each record of the outer command runs a command of another adapter, with and without a
    # handler of its own, so callbacks take the interpreter lock inside a callback that holds it;
    # the inner adapter's log takes it while its caller holds it.
    inner = Z8.Z8(port=server.address)
    inner.connect()
    seen = []
    logged = []

    class Log:
        def info(self, text):
            logged.append(text)

        debug = info

    inner.logger = Log()
    inner.debug = 1

    class Inner(Z8.OutputHandler):
        def outputStat(self, stat):
            seen.append(("inner", stat["arg"]))
            return 0

    class Outer(Z8.OutputHandler):
        def outputStat(self, stat):
            seen.append(("outer", stat["arg"]))
            inner.handler = Inner() if stat["index"] == "0" else None
            seen.append(inner.run("tagged", stat["arg"] + "1", stat["arg"] + "2"))
            return Z8.OutputHandler.HANDLED

    z8.handler = Outer()
    assert z8.run("tagged", "a", "b") == []
    assert seen == [("outer", "a"), ("inner", "a1"), ("inner", "a2"),
                    [{"arg": "a1", "index": "0"}, {"arg": "a2", "index": "1"}],
                    ("outer", "b"),
                    [{"arg": "b1", "index": "0"}, {"arg": "b2", "index": "1"}]]
    assert [t for t in logged if t.startswith("[Z8] Executing")] == [
        '[Z8] Executing "z8 tagged a1 a2"', '[Z8] Executing "z8 tagged b1 b2"']
    z8.handler = None
    assert z8.run("echo", "after") == ["after"]
    inner.disconnect()


def test_input_lists_and_missing_input(z8):
    z8.input = ["first", "second"]
    assert z8.run("prompts", "2") == ["first", "second"]
    z8.input = "same"
    assert z8.run("prompts", "2") == ["same", "same"]
    z8.input = ["only"]
    with pytest.warns(UserWarning, match="Expected user input, found none"):
        assert z8.run("prompts", "2") == ["only", ""]
    assert z8.input is None


def test_input_given_by_a_handler_during_a_command_ends_with_it(z8):
    class Late(Z8.OutputHandler):
        def outputStat(self, stat):
            z8.input = "late"
            return Z8.OutputHandler.HANDLED

    z8.handler = Late()
    assert z8.run("tagged", "a") == []
    assert z8.input is None


def test_tracking_output(server):
    a = Z8.Z8(port=server.address, track=1)
    a.connect()
    assert a.run("track", "a", "b") == []
    assert a.track_output == ["a", "b"]
    assert "track" in server.calls("protocol")[0].vars
    a.disconnect()


class BadLogger:
    def debug(self, text):
        raise ValueError("logger failed")

    info = debug


def test_logger_raising(z8):
    z8.logger = BadLogger()
    z8.debug = 1
    with pytest.raises(ValueError, match="logger failed"):
        z8.run("echo", "x")
    z8.debug = 0
    z8.logger = None
    assert z8.run("echo", "y") == ["y"]


def test_two_adapters_two_threads(server):
    adapters = [Z8.Z8(port=server.address) for _ in range(2)]
    for a in adapters:
        a.connect()
    results = [None, None]
    barrier = threading.Barrier(2)

    def work(i):
        barrier.wait()
        results[i] = adapters[i].run("pause", "0.5", "t%d" % i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert results == [[{"done": "t0"}], [{"done": "t1"}]]


def test_disconnect_refused_while_running(z8):
    started = threading.Event()
    out = {}

    class Signal(Z8.OutputHandler):
        def outputStat(self, stat):
            started.set()
            return 0

    z8.handler = Signal()

    def work():
        out["r"] = z8.run("slow", "3")

    t = threading.Thread(target=work)
    t.start()
    assert started.wait(60)
    for action in (z8.disconnect, z8.connect, lambda: setattr(z8, "user", "x")):
        with pytest.raises(Z8.Z8Exception, match="while a command is running"):
            action()
    t.join(60)
    assert len(out["r"]) == 3


class Shown(str):
    def __str__(self):
        return "shown"


def test_arguments_of_each_kind_reach_the_server_as_their_text(z8, server):
    # bytes as they are, str as UTF-8, a str subclass and other objects through str(); more
    # arguments than a command usually has take another path for their texts, and the str()
    # results of many live until the command is sent.
    many = [str(i) if i % 2 else i for i in range(12)]
    z8.run("info", b"b\xff", "caf\u00e9", Shown("hidden"), 7, *many)
    assert command_vars(server, "info").args == [b"b\xff", "caf\u00e9".encode(), b"shown",
                                                 b"7"] + [str(m).encode() for m in many]


@pytest.mark.parametrize("args", [("echo", "a\x00b"), ("echo", b"a\x00b"), ("ec\x00ho", "a")])
def test_an_argument_with_a_nul_is_refused(z8, server, args):
    with pytest.raises(ValueError, match="null character"):
        z8.run(*args)
    assert not [m for m in server.commands() if m.func.startswith("user-ec")]


def test_bytes_input_is_sent_unchanged(z8, server):
    z8.input = b"raw\xff bytes"
    z8.run("prompts", "1")
    assert [m.raw("data") for m in server.calls("dm-PromptReply")] == [b"raw\xff bytes"]


def test_set_env_never_raises_for_a_value_it_stored(z8, monkeypatch):
    # A refused value is not stored and raises.
    with pytest.raises(Z8.Z8Exception):
        z8.set_env("Z8USER", "two\nlines")
    assert z8.env("Z8USER") != "two\nlines"
    # A value stored with a warning (a name the system does not know) succeeds and warns.
    with pytest.warns(UserWarning):
        assert z8.set_env("Z8NOSUCHSETTING", "kept") is True
    assert z8.env("Z8NOSUCHSETTING") == "kept"


@pytest.mark.parametrize("protocol, charset", [({"unicode": ""}, "auto"), ({}, "none")])
def test_a_server_refusing_discover_still_connects(standin_factory, protocol, charset):
    # Any error answering "discover" is cleared; the charset follows the unicode flag.
    server = standin_factory(protocol=protocol)
    server.register("discover", lambda s, cmd: s.error("You don't have permission for this."))
    a = Z8.Z8(port=server.address)
    assert a.connect() is None
    assert a.charset == charset
    assert a.run("echo", "x") == ["x"]
    a.disconnect()


@pytest.mark.parametrize("level", [0, 1])
def test_a_broken_connection_is_not_connected_any_more(z8, server, level):
    # A fatal client error ends the connection: the next run says "not connected." instead of
    # sending nothing and repeating the old error.
    z8.exception_level = level
    if level:
        with pytest.raises(Z8.Z8Exception):
            z8.run("badfunc")
    else:
        z8.run("badfunc")
    assert any("Fatal client error" in e for e in z8.errors)
    sent = len(server.commands())
    if level:
        with pytest.raises(Z8.Z8Exception, match="not connected"):
            z8.run("echo", "x")
    else:
        assert z8.run("echo", "x") is False
    assert z8.connected() is False
    assert len(server.commands()) == sent
    z8.connect()
    assert z8.run("echo", "again") == ["again"]


def test_a_message_that_would_expand_without_bound_is_cut(z8, server):
    # 100,000 references to an 80 KB value (8 GB expanded) from a few hundred KB on the wire.
    from standin import wire
    server.register("bomb", lambda s, cmd: s.message("%v%" * 100000, {"v": "x" * 80000},
                                                     severity=wire.E_WARN))
    z8.exception_level = 1
    z8.run("bomb")
    note = "... (message cut at 1048576 bytes)"
    [text] = z8.warnings
    assert text == "x" * 1048576 + note
    assert str(z8.messages[0]) == text and repr(z8.messages[0]).endswith(note)


def ctrl_c_soon():
    """Sends this process SIGINT shortly, as Ctrl-C on the terminal does."""
    import os
    import signal
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()


def test_ctrl_c_during_run_interrupts_it_and_the_next_run_reconnects(z8, server):
    released, finished = threading.Event(), threading.Event()

    def long_command(s, cmd):
        released.wait(60)  # a minute, unless the test is done with the command before
        finished.set()
        s.tagged({"done": "yes"})

    server.register("long", long_command)
    ctrl_c_soon()
    try:
        with pytest.raises(KeyboardInterrupt):
            z8.run("long")
        assert not finished.is_set()  # the interrupt came while the command was still running
    finally:
        released.set()
    assert z8.connected() is True
    assert z8.run("echo", "x") == ["x"]
    assert len({m.conn for m in server.commands()}) == 2


def test_ctrl_c_during_connect_interrupts_it(server):
    released, finished = threading.Event(), threading.Event()

    def long_discover(s, cmd):
        released.wait(60)  # a minute, unless the test is done with the connect before
        finished.set()

    server.register("discover", long_discover)
    a = Z8.Z8(port=server.address)
    ctrl_c_soon()
    try:
        with pytest.raises(KeyboardInterrupt):
            a.connect()
        assert not finished.is_set()
    finally:
        released.set()
    assert a.connected() is False
