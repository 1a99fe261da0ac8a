# A stand-in server that hides a 0x00 in a name the client looks up or compares: a function, the
# client function an alternate-sync "pass" hands the message to, the user a password is for, a
# character set. A name is all of its bytes, so each of these names nothing; none reaches what
# the bytes before the 0x00 name.
import pytest

from conftest import ROOT
from standin import altsync, workspace
from test_hostile import adapter, attack

AGENT = ROOT / "tests" / "fakes" / "altsyncagent"


def unregistered(name):
    return "Internal function '%s' unregistered!" % name


def test_a_function_name_with_a_nul_is_not_called(server, ws):
    a = adapter(server, ws)

    def fn(s):
        s.call(b"client-OutputInfo\0x", {"data": "shown", "level": "0"})
        s.no_release()  # the client ends its dispatch on the fatal error
        return True

    attack(server, a, fn)
    assert len(a.errors) == 1 and unregistered("client-OutputInfo\0x") in a.errors[0]
    assert "shown" not in a.messages
    assert not a.connected()


def test_an_alt_sync_pass_to_itself_through_a_nul_names_nothing(server, ws, tmp_path,
                                                               monkeypatch):
    # Were "client-AltSync\0x" taken for "client-AltSync", the handler would run itself on the
    # same message for every "pass" its agent answers, until the stack ran out.
    log = tmp_path / "agent.log"
    monkeypatch.setenv("Z8ALTSYNC", "/usr/bin/python3 %s --log %s" % (AGENT, log))
    a = adapter(server, ws)

    def fn(s):
        s.call("client-AltSync", [("altSync", "op"), ("agentReply", '{"result":"pass"}'),
                                  ("passFunc", b"client-AltSync\0x"),
                                  ("confirm", altsync.ALTSYNC_REPLY)])
        s.no_release()
        return True

    attack(server, a, fn)
    assert len(a.errors) == 1 and unregistered("client-AltSync\0x") in a.errors[0]
    assert not log.exists()  # the agent was never asked
    assert not server.calls(altsync.ALTSYNC_REPLY)
    assert not a.connected()


def test_a_user_name_with_a_nul_is_not_the_users_own(server, ws):
    a = adapter(server, ws)

    def fn(s):
        workspace.call_fenced(s, "client-SetPassword", [("data", "FORGED"), ("data2", "login"),
                                                        ("user", b"tester\0x")], [])
        return True

    attack(server, a, fn)
    assert a.password != "FORGED"
    a.disconnect()


@pytest.mark.parametrize("names", [(b"utf8\0x", "utf16"), ("utf8", b"utf16\0x")])
def test_a_character_set_name_with_a_nul_names_none(server, ws, names):
    (ws / "u").write_bytes("\u00e9t\u00e9\n".encode())
    a = adapter(server, ws)
    attack(server, a, lambda s: workspace.convert_file(s, str(ws / "u"), *names, type="8"))
    assert (ws / "u").read_bytes() == "\u00e9t\u00e9\n".encode()
    a.disconnect()
