# Workspace files: session helpers that drive the client's file services (receive a file,
# delete, move, check, convert, send one back, edit and input data), the per-server
# in-memory depot, and the built-in commands that move files between the two.

import binascii
import dataclasses
import hashlib
import threading

from . import wire

FENCE = "dm-Fence"
WORKSPACE_SUBCODE = 903     # sub-code of the stand-in's workspace messages (subsystem 7)

_MODES = {"file": "File", "diff": "Diff", "match": "Match"}


def md5(data):
    """MD5 of bytes (text as UTF-8) as upper-case hexadecimal, the form digests travel in."""
    return hashlib.md5(wire.to_bytes(data)).hexdigest().upper()


def _present(items):
    """(name, value) pairs without those whose value is None."""
    return [(k, v) for k, v in items if v is not None]


# -- session helpers ----------------------------------------------------------

def send_file(s, path, data, *, type=None, handle="sync", commit=True, chunk=65536,
              mode="file", **vars):
    """Sends a file to the workspace: client-Open<X> (path, handle, type, then vars; a
    value None is left out), one client-Write<X> per chunk of data (none for empty data)
    and client-Close<X> with "commit" when commit. mode "file", "diff" or "match" picks
    the function family. No reply."""
    kind = _MODES[mode]
    data = wire.to_bytes(data)
    if chunk < 1:
        raise ValueError("chunk must be positive")
    s.call("client-Open" + kind,
           _present([("path", path), ("handle", handle), ("type", type)] + list(vars.items())))
    for i in range(0, len(data), chunk):
        s.call("client-Write" + kind, [("handle", handle), ("data", data[i:i + chunk])])
    s.call("client-Close" + kind, [("handle", handle)] + ([("commit", "")] if commit else []))


def ack(s, handle="sync", confirm="dm-Synced", decline="dm-SyncFailed", **vars):
    """client-Ack; returns the client's answer (func is confirm or decline; it may carry
    "syncTime"). A handle of None sends none: the client then always confirms."""
    items = _present([("handle", handle), ("confirm", confirm), ("decline", decline)]
                     + list(vars.items()))
    s.call("client-Ack", items)
    return s.wait_for(*[n for n in (confirm, decline) if n is not None])


def call_fenced(s, func, variables, confirm_names):
    """Calls func, then client-Ack with confirm "dm-Fence" and no handle (always
    confirmed). The client serves calls in order, so everything func made it send arrives
    before the fence. Returns the messages received meanwhile whose func is one of
    confirm_names ([] when the client sent no answer)."""
    names = [n for n in confirm_names if n]
    items = variables.items() if hasattr(variables, "items") else variables
    s.call(func, _present(items))
    s.call("client-Ack", {"confirm": FENCE})
    got = []
    while True:
        msg = s.wait_for(FENCE, *names)
        if msg.func == FENCE:
            return got
        got.append(msg)


def _one(s, func, items, confirm_names):
    got = call_fenced(s, func, items, confirm_names)
    return got[0] if got else None


def delete_file(s, path, **vars):
    """client-DeleteFile; the answer when vars has "confirm", else None."""
    return _one(s, "client-DeleteFile", [("path", path)] + list(vars.items()),
                [vars.get("confirm")])


def chmod_file(s, path, perms, confirm="dm-Chmodded", **vars):
    """client-ChmodFile with perms "rw" or "ro"; the answer, or None."""
    return _one(s, "client-ChmodFile", [("path", path), ("perms", perms),
                                        ("confirm", confirm)] + list(vars.items()), [confirm])


def move_file(s, path, path2, confirm="dm-Moved", **vars):
    """client-MoveFile; the answer, or None when the client refused the move."""
    return _one(s, "client-MoveFile", [("path", path), ("path2", path2),
                                       ("confirm", confirm)] + list(vars.items()), [confirm])


def check_file(s, path, confirm="dm-Checked", **vars):
    """client-CheckFile; the answer ("type", "status"), or None when the client sent
    none (a file that can't be added)."""
    return _one(s, "client-CheckFile", [("path", path), ("confirm", confirm)]
                + list(vars.items()), [confirm])


def convert_file(s, path, charset1, charset2, perms="rw", **vars):
    """client-ConvertFile from charset1 to charset2 (the indexed variables "charset1" and
    "charset2"). The client never answers; returns when it has done the conversion."""
    call_fenced(s, "client-ConvertFile", [("path", path), ("perms", perms),
                                          ("charset1", charset1), ("charset2", charset2)]
                + list(vars.items()), [])


@dataclasses.dataclass
class Received:
    """What client-SendFile brought: the content of the write calls, the open call's
    message and the final one (confirm or decline; None when the client sent neither)."""
    content: bytes
    open: object
    final: object
    writes: int


def receive_file(s, path, *, handle="sync", open="dm-OpenFile", write="dm-WriteFile",
                 confirm="dm-SubmitFile", decline="dm-DeclineFile", **vars):
    """client-SendFile: collects the "data" of each write call until the confirm or
    decline answer. Fenced, so a client that answers nothing at all does not hang it."""
    items = [("path", path), ("handle", handle), ("open", open), ("write", write),
             ("confirm", confirm), ("decline", decline)] + list(vars.items())
    got = call_fenced(s, "client-SendFile", items, [open, write, confirm, decline])
    parts, opened, final = [], None, None
    for msg in got:
        if final is not None:
            break
        if msg.func == open and opened is None:
            opened = msg
        elif msg.func == write:
            parts.append(msg.raw("data", b""))
        elif msg.func in (confirm, decline):
            final = msg
    return Received(b"".join(parts), opened, final, len(parts))


def edit_data(s, data, compare=False, confirm="dm-Edited", decline="dm-EditFailed", **vars):
    """client-EditData: the user edits data; the answer (confirm with the edited "data"
    and, with compare, "compare" = "diff" or "same"; or decline), or None."""
    items = [("data", data), ("confirm", confirm), ("decline", decline)]
    if compare:
        items.append(("compare", ""))
    return _one(s, "client-EditData", items + list(vars.items()), [confirm, decline])


def input_data(s, confirm="dm-Input", **vars):
    """client-InputData: the answer carrying what the user typed as "data", or None."""
    return _one(s, "client-InputData", [("confirm", confirm)] + list(vars.items()), [confirm])


# -- the depot ---------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class DepotFile:
    type: str = "0"          # the file type code sent as "type"
    content: bytes = b""
    time: int = None         # modification time sent as "time", or None
    writable: bool = False   # sent with "perms" "rw"


class Depot:
    """The server's files by relative name, shared by all its connections."""

    def __init__(self):
        self._lock = threading.Lock()
        self._files = {}

    def put(self, name, file):
        with self._lock:
            self._files[name] = file

    def get(self, name):
        with self._lock:
            return self._files.get(name)

    def remove(self, name):
        with self._lock:
            return self._files.pop(name, None)

    def rename(self, name, new_name):
        """Moves a file to a new name (replacing one there); False when it is absent."""
        with self._lock:
            if name not in self._files:
                return False
            self._files[new_name] = self._files.pop(name)
            return True

    def names(self):
        with self._lock:
            return sorted(self._files)

    def __contains__(self, name):
        with self._lock:
            return name in self._files

    def __len__(self):
        with self._lock:
            return len(self._files)


# -- built-in commands ---------------------------------------------------------

class _Refused(Exception):
    """A command's arguments are unusable; the message has been sent."""


def _fail(s, fmt, args=None):
    s.error(fmt, args, subcode=WORKSPACE_SUBCODE)
    raise _Refused()


def _options(s, cmd, usage, flags=(), valued=(), count=(0, None)):
    """Options before names: flags take no value, valued ones the next argument ("--"
    ends them). Returns (options, names); a misfit sends the usage as an error."""
    opts, args = {}, list(cmd.args)
    while args and args[0].startswith("-") and args[0] != "-":
        a = args.pop(0)
        if a == "--":
            break
        if a in flags:
            opts[a] = True
        elif a in valued and args:
            opts[a] = args.pop(0)
        else:
            args = None
            break
    low, high = count
    if args is None or len(args) < low or (high is not None and len(args) > high):
        _fail(s, "Usage: %usage%", {"usage": usage})
    return opts, args


def _number(s, text, usage):
    try:
        return int(text)
    except (TypeError, ValueError):
        _fail(s, "Usage: %usage%", {"usage": usage})


def _name(s, name):
    """A depot name must be relative and stay below the workspace root."""
    parts = name.split("/")
    if not name or name.startswith("/") or "\0" in name or "\\" in name or ".." in parts:
        _fail(s, "%name% - invalid depot file name.", {"name": name})
    return name


def _path(s, cmd, name):
    cwd = cmd.vars.get("cwd")
    if not cwd:
        _fail(s, "The command carries no client directory (cwd).")
    return cwd.rstrip("/") + "/" + _name(s, name)


def _depot(s):
    return s.server.depot


def _command(fn):
    def run(s, cmd):
        try:
            fn(s, cmd)
        except _Refused:
            pass
    run.__doc__ = fn.__doc__
    run.__name__ = fn.__name__
    return run


@_command
def store(s, cmd):
    """store [-t TYPE] [-m TIME] [-w] [-x] NAME DATA: puts DATA (text, or hex with -x)
    into the depot; nothing goes to the client."""
    usage = "store [-t TYPE] [-m TIME] [-w] [-x] NAME DATA"
    opts, (name, data) = _options(s, cmd, usage, ("-w", "-x"), ("-t", "-m"), (2, 2))
    data = wire.to_bytes(data)
    if "-x" in opts:
        try:
            data = binascii.unhexlify(data)
        except (binascii.Error, ValueError):
            _fail(s, "Usage: %usage%", {"usage": usage})
    time = _number(s, opts["-m"], usage) if "-m" in opts else None
    _depot(s).put(_name(s, name), DepotFile(opts.get("-t", "0"), data, time, "-w" in opts))


@_command
def sync(s, cmd):
    """sync [-n] [--noclobber] [--digest] [--bad-digest] [--size N] [--server-size]
    [--chunk N] [NAME...]: sends the depot files (all when no names) to the workspace
    under handle "sync", asking the client after each whether it went well."""
    usage = ("sync [-n] [--noclobber] [--digest] [--bad-digest] [--size N] [--server-size] "
             "[--chunk N] [NAME...]")
    opts, names = _options(s, cmd, usage, ("-n", "--noclobber", "--digest", "--bad-digest",
                                           "--server-size"), ("--size", "--chunk"))
    size = _number(s, opts["--size"], usage) if "--size" in opts else None
    chunk = _number(s, opts.get("--chunk", "65536"), usage)
    if chunk < 1:
        _fail(s, "Usage: %usage%", {"usage": usage})
    depot = _depot(s)
    count = failed = 0
    for name, path in [(name, _path(s, cmd, name)) for name in names or depot.names()]:
        f = depot.get(name)
        if f is None:
            s.error("%name% - no such file.", {"name": name}, subcode=WORKSPACE_SUBCODE)
            continue
        digest = None
        if "--bad-digest" in opts:
            digest = md5(f.content + b"\0")
        elif "--digest" in opts:
            digest = md5(f.content)
        s.info("%s - updating %s" % (name, path))
        send_file(s, path, f.content, type=f.type, handle="sync", commit="-n" not in opts,
                  chunk=chunk, time=f.time, perms="rw" if f.writable else None,
                  noclobber="" if "--noclobber" in opts else None, digest=digest,
                  fileSize=size,
                  serverSize=len(f.content) if "--server-size" in opts else None)
        # The client forgets a "sync" failure at the next file it opens: ask after each.
        if ack(s, handle="sync").func == "dm-Synced":
            count += 1
        else:
            failed += 1
    if failed:
        s.error("Sync failed.", subcode=WORKSPACE_SUBCODE)
    else:
        s.info("%d file(s) synced." % count)


@_command
def delete(s, cmd):
    """delete [--noclobber] [--rmdir] NAME...: deletes the workspace files (the depot
    keeps them), then asks the client whether all went well."""
    usage = "delete [--noclobber] [--rmdir] NAME..."
    opts, names = _options(s, cmd, usage, ("--noclobber", "--rmdir"), (), (1, None))
    paths = [_path(s, cmd, name) for name in names]
    for path in paths:
        s.call("client-DeleteFile", _present([
            ("path", path), ("handle", "sync"),
            ("noclobber", "" if "--noclobber" in opts else None),
            ("rmdir", "" if "--rmdir" in opts else None)]))
    if ack(s, handle="sync").func == "dm-Synced":
        s.info("%d file(s) deleted." % len(paths))
    else:
        s.error("Delete failed.", subcode=WORKSPACE_SUBCODE)


@_command
def move(s, cmd):
    """move [--force] [--rmdir] FROM TO: moves a workspace file; when the client confirms,
    the depot file is renamed too."""
    usage = "move [--force] [--rmdir] FROM TO"
    opts, (src, dst) = _options(s, cmd, usage, ("--force", "--rmdir"), (), (2, 2))
    reply = move_file(s, _path(s, cmd, src), _path(s, cmd, dst),
                      force="" if "--force" in opts else None,
                      rmdir="" if "--rmdir" in opts else None)
    if reply is not None:
        _depot(s).rename(src, dst)
        s.info("%s - moved to %s" % (src, dst))


@_command
def chmod(s, cmd):
    """chmod [-w] NAME...: makes workspace files writable (-w) or read-only."""
    opts, names = _options(s, cmd, "chmod [-w] NAME...", ("-w",), (), (1, None))
    perms = "rw" if "-w" in opts else "ro"
    for name in names:
        if chmod_file(s, _path(s, cmd, name), perms) is not None:
            s.info("%s - chmod %s" % (name, perms))


@_command
def check(s, cmd):
    """check NAME...: the client detects each file's type, as when a file is added."""
    _, names = _options(s, cmd, "check NAME...", (), (), (1, None))
    for name in names:
        reply = check_file(s, _path(s, cmd, name))
        if reply is not None:
            s.info("%s - %s %s" % (name, reply.get("type", ""), reply.get("status", "")))


@_command
def verify(s, cmd):
    """verify NAME...: the client compares each workspace file with the depot's digest."""
    _, names = _options(s, cmd, "verify NAME...", (), (), (1, None))
    for name in names:
        path = _path(s, cmd, name)
        f = _depot(s).get(name)
        if f is None:
            s.error("%name% - no such file.", {"name": name}, subcode=WORKSPACE_SUBCODE)
            continue
        reply = check_file(s, path, type=f.type, digest=md5(f.content))
        if reply is not None:
            s.info("%s - %s" % (name, reply.get("status", "")))


@_command
def convert(s, cmd):
    """convert CS1 CS2 NAME: the client converts a workspace file from one charset to
    another; it keeps the permission a sync gives it (writable unless the depot file is
    read-only) and is told the depot file's type (the client converts unicode kinds). The
    client answers nothing."""
    _, (cs1, cs2, name) = _options(s, cmd, "convert CS1 CS2 NAME", (), (), (3, 3))
    path = _path(s, cmd, name)
    f = _depot(s).get(name)
    convert_file(s, path, cs1, cs2, perms="rw" if f is None or f.writable else "ro",
                 type=f.type if f is not None else None)


@_command
def submit(s, cmd):
    """submit [-t TYPE] NAME...: the client sends each workspace file; its content goes
    into the depot when the client's digest matches what arrived."""
    opts, names = _options(s, cmd, "submit [-t TYPE] NAME...", (), ("-t",), (1, None))
    for name in names:
        got = receive_file(s, _path(s, cmd, name))
        if got.final is None or got.final.func != "dm-SubmitFile":
            s.error("Submit of %name% failed.", {"name": name}, subcode=WORKSPACE_SUBCODE)
            continue
        digest = got.final.get("digest", "")
        if digest and digest.upper() != md5(got.content):
            s.error("%name% - digest %digest% does not match the content received "
                    "(%actual%).", {"name": name, "digest": digest, "actual": md5(got.content)},
                    subcode=WORKSPACE_SUBCODE)
            continue
        time = got.final.get("time", "")
        _depot(s).put(name, DepotFile(opts.get("-t", "0"), got.content,
                                      int(time) if time.isdigit() else None, False))
        s.info("%s - stored %d bytes, digest %s" % (name, len(got.content), digest))


@_command
def edit(s, cmd):
    """edit TEXT: the user edits TEXT; the edited text comes back as an info line."""
    _, (text,) = _options(s, cmd, "edit TEXT", (), (), (1, 1))
    reply = edit_data(s, text)
    if reply is None or reply.func != "dm-Edited":
        s.error("Edit failed.", subcode=WORKSPACE_SUBCODE)
    else:
        s.info(reply.raw("data", b""))


@_command
def forget(s, cmd):
    """forget [NAME...]: removes the named files from the depot (every file when none);
    nothing goes to the client."""
    _, names = _options(s, cmd, "forget [NAME...]")
    depot = _depot(s)
    for name in names or depot.names():
        depot.remove(name)


COMMANDS = {
    "store": store,
    "forget": forget,
    "sync": sync,
    "delete": delete,
    "move": move,
    "chmod": chmod,
    "check": check,
    "verify": verify,
    "convert": convert,
    "submit": submit,
    "edit": edit,
}
