# Adapter attributes, keyword initialisation, tunables, conversion and charset: defaults and
# the exact error texts of every refused read or write.
import pytest

import Z8

DEFAULTS = {
    "tagged": 1, "streams": 1, "graph": 1, "track": 0, "api_level": 94, "exception_level": 2,
    "debug": 0, "maxresults": 0, "maxscanrows": 0, "maxlocktime": 0,
    "prog": "unnamed z8-python script", "PATCHLEVEL": "2509188", "OS": "LINUXX64",
    "encoding": "", "version": "", "input": None, "handler": None, "resolver": None,
    "progress": None, "errors": [], "warnings": [], "messages": [], "track_output": [],
    "logger": None,
}


def test_defaults():
    a = Z8.Z8()
    for name, want in DEFAULTS.items():
        assert getattr(a, name) == want, name
    assert repr(a) == "Z8Adapter"
    members = a.__members__
    assert members[:2] == ["tagged", "api_level"] and members[-1] == "logger"
    assert len(members) == 11 + 17 + 14


WRITE_ERRORS = [
    ("errors", [], AttributeError, "Cannot set attribute : errors with value []"),
    ("errors", 1, AttributeError, "No integer attribute with name errors"),
    ("PATCHLEVEL", "x", AttributeError, "No string attribute with name PATCHLEVEL"),
    ("OS", "x", AttributeError, "No string attribute with name OS"),
    ("nosuch", 1.5, AttributeError, "Cannot set attribute : nosuch with value 1.5"),
    ("handler", 5, TypeError, "Iterator must be an instance of Z8.Iterator."),
    ("handler", [], TypeError, "Iterator must be an instance of Z8.Iterator."),
    ("progress", 5, TypeError, "Progress must be an instance of Z8.Progress."),
    ("api_level", 2 ** 31, OverflowError, None),
    ("maxresults", -2 ** 31 - 1, OverflowError, None),
]


@pytest.mark.parametrize("name,value,exc,text", WRITE_ERRORS)
def test_write_errors(name, value, exc, text):
    a = Z8.Z8()
    before = getattr(a, name, None)
    with pytest.raises(exc) as e:
        setattr(a, name, value)
    if text:
        assert str(e.value) == text
    assert getattr(a, name, None) == before


def test_writes_and_keywords():
    a = Z8.Z8(prog="myprog", api_level=70, handler=object())
    assert a.prog == "myprog" and a.api_level == 70 and a.handler is None
    a.maxresults = 2 ** 31 - 1
    assert a.maxresults == 2 ** 31 - 1
    a.tagged = False
    assert a.tagged == 0
    a.handler = Z8.OutputHandler()
    a.handler = None
    assert a.handler is None
    a.user = "bob"
    assert a.user == "bob"
    with pytest.raises(AttributeError) as e:
        Z8.Z8(nosuch=1)
    assert str(e.value) == "No integer keyword with name nosuch"
    with pytest.raises(AttributeError) as e:
        Z8.Z8(OS="x")
    assert str(e.value) == "No string keyword with name OS"
    with pytest.raises(OverflowError):
        Z8.Z8(debug=2 ** 40)


def test_names_outside_the_table():
    # The table's attributes are read on the bare adapter too; other names are the class's own
    # (run_<command>) or missing.
    import Z8API
    a, base = Z8.Z8(user="ann"), Z8API.Z8Adapter(user="ann")
    assert (base.user, base.tagged, base.errors) == ("ann", 1, [])
    assert a.user == "ann" and callable(a.run_info)
    for obj in (a, base):
        with pytest.raises(AttributeError, match="has no attribute 'nosuch'"):
            obj.nosuch
    with pytest.raises(AttributeError):
        base.run_info


def test_debug_applies_rpc_level():
    a = Z8.Z8()
    a.debug = 9
    assert a.get_tunable("rpc") == 5
    a.debug = 8
    assert a.get_tunable("rpc") == 0
    a.debug = 0


def test_tunables():
    a = Z8.Z8()
    first = a.get_tunable("net.tcpsize")
    assert first != 2 ** 20
    try:
        # A set answers the value it replaced; the new value, with its suffix applied, stays.
        assert a.set_tunable("net.tcpsize", "1M") == first
        assert a.get_tunable("net.tcpsize") == 2 ** 20
    finally:
        a.set_tunable("net.tcpsize", str(first))
    assert a.get_tunable("net.tcpsize") == first
    for call in (lambda: a.get_tunable("no.such"), lambda: a.set_tunable("no.such", "1")):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Unknown tunable 'no.such'"


def test_convert_and_charset():
    a = Z8.Z8()
    convert = getattr(a, "__convert")
    assert convert("utf8", "h\u00e9") == "h\u00e9".encode()
    assert convert("iso8859-1", "h\u00e9") == b"h\xe9"
    with pytest.raises(Z8.Z8Exception) as e:
        convert("nosuch", "x")
    assert str(e.value.value[0]).startswith(
        "[Z8.__convert] Unknown or unsupported charset: nosuch")
    for name in ("none", "", "utf8"):
        a.charset = name
        assert a.charset == name
    with pytest.raises(Z8.Z8Exception) as e:
        a.charset = "nosuch"
    assert e.value.value[0].startswith("[Z8.charset] Unknown or unsupported charset: nosuch")
    a.exception_level = 0
    with pytest.raises(Exception) as e:
        a.charset = "nosuch"
    assert not isinstance(e.value, Z8.Z8Exception)
    assert a.charset == "utf8"


def test_message_type_without_message():
    import Z8API
    m = Z8API.Z8Message()
    assert m.severity is None and m.dict is None
    assert repr(m) == "[Gen:0/Sev:0]: "


def test_server_attributes_need_connection():
    a = Z8.Z8()
    with pytest.raises(Z8.Z8Exception) as e:
        a.server_level
    assert str(e.value) == "Not connected to a Quarlane server"


def test_settings_files_are_seen_as_they_were_read(tmp_path, monkeypatch):
    # A new adapter and its client see the user's settings file, the configuration file and the
    # enviro file as they stood when it was made; later changes reach a new adapter only, and
    # set_env changes the adapter's own settings, never its client's.
    user = tmp_path / "home" / ".config" / "quarlane" / "environment"
    user.parent.mkdir(parents=True)
    enviro = tmp_path / "enviro"
    ws = tmp_path / "ws"
    ws.mkdir()
    for name in ("Z8USER", "Z8CLIENT", "Z8HOST", "PWD"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("Z8ENVIRO", str(enviro))
    monkeypatch.setenv("Z8CONFIG", ".z8config")
    monkeypatch.chdir(ws)

    def write(n):
        user.write_text("Z8USER=alice%d\n" % n)
        enviro.write_text("Z8HOST=host%d\n" % n)
        (ws / ".z8config").write_text("Z8CLIENT=ws%d\n" % n)

    def seen(a):
        return [a.env("Z8USER"), a.env("Z8HOST"), a.env("Z8CLIENT"), a.user, a.client]

    write(1)
    a = Z8.Z8()
    assert seen(a) == ["alice1", "host1", "ws1", "alice1", "ws1"]
    assert a.z8config_files == [str(ws / ".z8config")]
    write(2)
    assert seen(a) == ["alice1", "host1", "ws1", "alice1", "ws1"]
    assert seen(Z8.Z8()) == ["alice2", "host2", "ws2", "alice2", "ws2"]
    a.set_env("Z8USER", "carol")
    assert seen(a) == ["carol", "host1", "ws1", "alice1", "ws1"]
