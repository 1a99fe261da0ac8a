"""Stand-in scenarios for the client extension tests: a command that greets, one that saves a
form with a zero-sync value, as a server does after a change the client may mirror, one
that asks the client to sign on, and one that opens a file and leaves it open."""
from standin import wire


def hello(session, command):
    session.message("hello %who%", {"who": command.args[0] if command.args else "there"})


def zerosync(session, command):
    code = wire.code_word(wire.E_INFO, 6, 226, 0, 2)
    variables = wire.error_vars([(code, "%domainType% %domainName% saved.")],
                                {"domainType": "Client", "domainName": "ws"})
    variables.append(("zerosync", "zs-42"))
    session.call("client-Message", variables)


def sso(session, command):
    """sso [DATA]: asks the client to sign on and tells it the answer as a message."""
    session.call("client-SSO", [("data", command.args[0] if command.args else ""),
                                ("ssoArgs", "server-args"), ("confirm", "dm-SSO")])
    reply = session.wait_for("dm-SSO")
    session.message("sso %status% '%sso%'",
                    {"status": reply.get("status", "-"), "sso": reply.get("sso", "-")})


def openonly(session, command):
    """Opens a file on the client and ends the command without closing it."""
    session.call("client-OpenFile", [("path", "left-open.txt"), ("handle", "left")])


SCENARIOS = {"hello": hello, "zerosync": zerosync, "sso": sso, "openonly": openonly}
