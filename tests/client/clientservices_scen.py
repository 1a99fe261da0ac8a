"""Stand-in scenarios for the client services tests: each command drives the client through
one group of client functions and reports what the client answered as an info message."""
import json

from standin import wire


def _pairs(args):
    out = []
    for a in args:
        name, _, value = a.partition("=")
        out.append((name, value))
    return out


def _reply_text(msg):
    if msg is None:
        return "none"
    vals = {n: msg.get(n) for n in msg.vars if n != "func"}
    return json.dumps({"func": msg.func, "vars": vals}, sort_keys=True)


def call(s, cmd):
    """call FUNC name=value ...: invokes FUNC. With @wait=REPLY it waits for the client to
    invoke REPLY and reports that message as info; with @norelease it ends with nothing."""
    func, pairs = cmd.args[0], _pairs(cmd.args[1:])
    wait = [v for n, v in pairs if n == "@wait"]
    norelease = any(n == "@norelease" for n, _ in pairs)
    pairs = [(n, v) for n, v in pairs if not n.startswith("@")]
    if wait:
        s.call(func, pairs)
        s.info("reply " + _reply_text(s.wait_for(*wait[0].split("|"))))
    else:
        s.call(func, pairs)
    if norelease:
        s.no_release()


def messages(s, cmd):
    s.message("hello %who%", {"who": "you"}, subsystem=7, subcode=5, generic=3)
    s.error("bad %what%", {"what": "thing"}, subsystem=7, subcode=6)
    s.message("careful", severity=wire.E_WARN, subsystem=7, subcode=7)


def fstat(s, cmd):
    s.call("client-FstatPartial", [("a", "1")])
    s.call("client-FstatPartial", [("b", "2"), ("otherOpen", "x")])
    s.call("client-FstatInfo", [("c", "3")])


def saved(s, cmd):
    """A "saved" report (6, 226) carrying "zerosync"; the arguments come from the command."""
    code = wire.code_word(wire.E_INFO, 6, 226, 0, 2)
    args = {"domainType": "Client", "domainName": cmd.args[0] if cmd.args else "ws"}
    s.call("client-Message", wire.error_vars([(code, "%domainType% %domainName% saved.")], args)
           + [("zerosync", "")])


def errprompt(s, cmd):
    """client-Prompt whose prompt is an Error in the message, not "data"."""
    code = wire.code_word(wire.E_INFO, 7, 20, 0, 1)
    reply = s.call_and_wait("client-Prompt", wire.error_vars([(code, "Password for %u%: ")],
                                                             {"u": "bob"})
                            + [("confirm", "dm-Reply")])
    s.info("reply " + _reply_text(reply))


def progress(s, cmd):
    done = cmd.args[0] if cmd.args else "0"
    s.call("client-Progress", [("handle", "h1"), ("type", "3"), ("desc", "Copying"),
                               ("units", "2"), ("total", "200")])
    s.call("client-Progress", [("handle", "h1"), ("update", "50")])
    s.call("client-Progress", [("handle", "h1"), ("update", "200"), ("done", done)])
    # A one-shot report: made, used and finished in one message.
    s.call("client-Progress", [("handle", "h2"), ("type", "1"), ("update", "7"), ("done", "1")])


def reopen(s, cmd):
    """reopen PATH [HANDLE]: a writable file is opened and written under a handle ("h" unless
    given), then opened again under the same handle with "noclobber" before the first is closed,
    written and committed."""
    path = cmd.args[0]
    handle = cmd.args[1] if len(cmd.args) > 1 else "h"
    s.call("client-OpenFile", [("path", path), ("handle", handle), ("perms", "rw")])
    s.call("client-WriteFile", [("handle", handle), ("data", "first\n")])
    s.call("client-OpenFile", [("path", path), ("handle", handle), ("noclobber", "")])
    s.call("client-WriteFile", [("handle", handle), ("data", "second\n")])
    s.call("client-CloseFile", [("handle", handle), ("commit", "")])


SCENARIOS = {"call": call, "reopen": reopen, "messages": messages, "fstat": fstat, "saved": saved,
             "errprompt": errprompt, "progress": progress}
