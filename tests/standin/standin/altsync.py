# The alternate-sync agent: a session helper for client-AltSync and the built-in commands that
# make the client ask its agent (a plain request, a file check, deletes up to the agent's root).

import getopt

from . import workspace

ALTSYNC_REPLY = "dm-AltSync"
ALTSYNC_SUBCODE = 907       # sub-code of the stand-in's alt-sync messages (subsystem 7)


def _present(items):
    return [(k, v) for k, v in items if v is not None]


# -- session helpers ------------------------------------------------------------

def alt_sync(s, op, variables=(), confirm=ALTSYNC_REPLY, **named):
    """client-AltSync with "altSync" op: the client's answer ("status" and the results), or
    None."""
    items = [("altSync", op)] + list(variables) + list(named.items()) + [("confirm", confirm)]
    got = workspace.call_fenced(s, "client-AltSync", _present(items), [confirm])
    return got[0] if got else None


# -- built-in commands --------------------------------------------------------

def _usage(s, usage):
    s.error("Usage: %usage%", {"usage": usage}, subcode=ALTSYNC_SUBCODE)


def _cwd(s, cmd):
    cwd = cmd.vars.get("cwd")
    if not cwd:
        s.error("The command carries no client directory (cwd).", subcode=ALTSYNC_SUBCODE)
    return cwd.rstrip("/") if cwd else None


def _vars(args):
    return [tuple(a.split("=", 1)) if "=" in a else (a, "") for a in args]


def altsync(s, cmd):
    """altsync [--results LIST] [--pass FUNC] [--vars LIST] OP [NAME=VALUE...] [+ OP ...]:
    client-AltSync with "altSync" OP and the variables, once per request (requests are
    separated by "+", options apply to each); info "status=... NAME=VALUE ..." with each
    answer's variables (sorted), or "no answer"."""
    usage = "altsync [--results LIST] [--pass FUNC] [--vars LIST] OP [NAME=VALUE...] [+ ...]"
    try:
        opts, rest = getopt.getopt(cmd.args, "", ["results=", "pass=", "vars="])
    except getopt.GetoptError:
        _usage(s, usage)
        return
    requests, current = [], []
    for a in rest + ["+"]:
        if a == "+":
            if current:
                requests.append(current)
            current = []
        else:
            current.append(a)
    if not requests:
        _usage(s, usage)
        return
    o = dict(opts)
    for request in requests:
        reply = alt_sync(s, request[0], _vars(request[1:]), altSyncResults=o.get("--results"),
                         passFunc=o.get("--pass"), altSyncVars=o.get("--vars"))
        if reply is None:
            s.info("no answer")
            continue
        seen = [n for n in sorted(reply.vars) if n != "func"]
        s.info(" ".join("%s=%s" % (n, reply.get(n)) for n in seen))


def altcheck(s, cmd):
    """altcheck NAME [NAME=VALUE...]: client-CheckFile of the workspace file with "altSync"
    "checkFile" and the variables (for the agent); info "NAME - TYPE STATUS" or "NAME - no
    answer"."""
    if not cmd.args:
        s.error("Usage: altcheck NAME [NAME=VALUE...]", subcode=ALTSYNC_SUBCODE)
        return
    cwd = _cwd(s, cmd)
    if cwd is None:
        return
    name = cmd.args[0]
    reply = workspace.check_file(s, cwd + "/" + name, type="text", altSync="checkFile",
                                 **dict(_vars(cmd.args[1:])))
    if reply is None:
        s.info("%s - no answer" % name)
    else:
        s.info("%s - %s %s" % (name, reply.get("type"), reply.get("status")))


def altdelete(s, cmd):
    """altdelete ROOT NAME...: the agent's workspace root is ROOT (relative to the client
    directory; client-AltSync "check" with "clientRoot"), then each workspace file is deleted
    with "altSync" and "rmdir": emptied directories go, up to that root. Info "N file(s)
    deleted." or the error "Delete failed."."""
    if len(cmd.args) < 2:
        s.error("Usage: altdelete ROOT NAME...", subcode=ALTSYNC_SUBCODE)
        return
    cwd = _cwd(s, cmd)
    if cwd is None:
        return
    root = cwd + "/" + cmd.args[0] if cmd.args[0] != "." else cwd
    check = alt_sync(s, "check", [("clientRoot", root)])
    if check is None or check.get("status") != "pass":
        s.error("The agent did not take the workspace root.", subcode=ALTSYNC_SUBCODE)
        return
    for name in cmd.args[1:]:
        s.call("client-DeleteFile", [("path", cwd + "/" + name), ("handle", "sync"),
                                     ("rmdir", ""), ("altSync", "deleteFile")])
    if workspace.ack(s, handle="sync").func == "dm-Synced":
        s.info("%d file(s) deleted." % (len(cmd.args) - 1))
    else:
        s.error("Delete failed.", subcode=ALTSYNC_SUBCODE)


COMMANDS = {
    "altsync": altsync,
    "altcheck": altcheck,
    "altdelete": altdelete,
}
