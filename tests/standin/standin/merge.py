# Merges, resolves and progress: session helpers that drive the client's merge services
# (client-OpenMerge2/3, client-WriteMerge, client-CloseMerge), action resolves
# (client-ActionResolve) and progress reports (client-Progress); a line-based three-way merge
# that turns base, theirs and yours into the chunk stream; and the built-in commands that use
# them.

import difflib
import re
import struct

from . import wire
from .workspace import _command, _fail, _options, _path, call_fenced, md5, receive_file

_LITERAL = re.compile(r"%'.*?'%")
_ARG = re.compile(r"%[^%]+%")

# Bits of a chunk: the versions it belongs to, and whether it is part of a conflict.
BASE, THEIRS, YOURS, MERGED, CONFLICT = 1, 2, 4, 8, 16
COMMON = BASE | THEIRS | YOURS | MERGED


def marshall2(fmt, args=None, severity=wire.E_INFO, subcode=0, generic=0, walk=0):
    """One message in the binary marshalled form an action resolve's variables carry:
    severity, generic, count, then (code word, counted format, 0x00) per message, then
    counted (name, value) pairs. walk: where binding continues in the format (the client
    binds the next argument there); None leaves it out."""
    out = bytearray()

    def counted(b):
        b = wire.to_bytes(b)
        out.extend(struct.pack("<I", len(b)))
        out.extend(b)

    argc = len(_ARG.findall(_LITERAL.sub("", fmt.replace("%%", ""))))
    code = wire.code_word(severity, 7, subcode, generic, min(argc, 15))
    out += struct.pack("<iiI", severity, generic, 1)
    out += struct.pack("<I", code & 0xFFFFFFFF)
    counted(fmt)
    out += b"\0"
    for name, value in (args or {}).items():
        counted(name)
        counted(value)
    if walk is not None:
        counted("errorMarshall2WalkOffset")
        counted(str(walk))
    return bytes(out)


# -- three-way merge ---------------------------------------------------------------

def _lines(text):
    return wire.to_bytes(text).splitlines(keepends=True)


def _matches(a, b):
    """Index in b of each line of a that the longest matching blocks pair."""
    m = {}
    for blk in difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks():
        for n in range(blk.size):
            m[blk.a + n] = blk.b + n
    return m


def merge_chunks(base, theirs, yours):
    """The chunk stream of a line-based three-way merge: a list of (bits, bytes). Lines all
    three share are COMMON (15); between them, a change of theirs only is the base text (5)
    then theirs (10), of yours only base (3) then yours (12), the same change on both sides
    base (1) then the new text (14), and different changes a conflict: base (17), theirs (26),
    yours (28). The stream starts and ends with a COMMON chunk (empty when the files do not),
    so that the client marks the first change and ends the last conflict."""
    b, t, y = _lines(base), _lines(theirs), _lines(yours)
    mt, my = _matches(b, t), _matches(b, y)
    chunks = [(COMMON, b"")]

    def common(data):
        if chunks[-1][0] == COMMON:
            chunks[-1] = (COMMON, chunks[-1][1] + data)
        else:
            chunks.append((COMMON, data))

    i = j = k = 0
    while i < len(b) or j < len(t) or k < len(y):
        if i < len(b) and mt.get(i) == j and my.get(i) == k:
            common(b[i])
            i, j, k = i + 1, j + 1, k + 1
            continue
        # The unstable region runs to the next base line all three share, in order.
        i2 = i
        while i2 < len(b) and not (i2 in mt and i2 in my and mt[i2] >= j and my[i2] >= k):
            i2 += 1
        j2 = mt[i2] if i2 < len(b) else len(t)
        k2 = my[i2] if i2 < len(b) else len(y)
        ob, ot, oy = b"".join(b[i:i2]), b"".join(t[j:j2]), b"".join(y[k:k2])
        if ot == ob:
            parts = [(BASE | THEIRS, ob), (YOURS | MERGED, oy)]
        elif oy == ob:
            parts = [(BASE | YOURS, ob), (THEIRS | MERGED, ot)]
        elif ot == oy:
            parts = [(BASE, ob), (THEIRS | YOURS | MERGED, ot)]
        else:
            parts = [(CONFLICT | BASE, ob), (CONFLICT | THEIRS | MERGED, ot),
                     (CONFLICT | YOURS | MERGED, oy)]
        chunks += [p for p in parts if p[1] or p[0] & CONFLICT]
        i, j, k = i2, j2, k2
    if chunks[-1][0] != COMMON:
        chunks.append((COMMON, b""))
    return chunks


# -- session helpers ---------------------------------------------------------------

def merge(s, path, chunks, *, two_way=False, handle="merge", confirm="dm-MergeDone",
          decline="dm-MergeSkipped", auto=None, perms=None, names=None, type=None,
          show_all=False, diff_flags=None, no_base=False, digest=None, their_time=None,
          **vars):
    """A merge of the workspace file at path: client-OpenMerge3 (or 2 with two_way),
    client-WriteMerge per chunk ((bits, data) pairs; bits None sends none), client-CloseMerge
    with "mergeConfirm"/"mergeDecline" (None leaves them out), "mergeAuto" = auto ("auto",
    "safe", "force"; None: the user decides) and "mergePerms" = perms. names: (base,
    theirs, yours) for the markers. Fenced; returns the client's answer (its func is confirm
    or decline, with "mergeHow", "digest", "force") or None."""
    base_name, their_name, your_name = names or (None, None, None)
    items = [("path", path), ("handle", handle), ("type", type), ("baseName", base_name),
             ("theirName", their_name), ("yourName", your_name),
             ("showAll", "" if show_all else None), ("diffFlags", diff_flags),
             ("noBase", "" if no_base else None), ("digest", digest),
             ("theirTime", their_time)] + list(vars.items())
    s.call("client-OpenMerge2" if two_way else "client-OpenMerge3",
           [(k, v) for k, v in items if v is not None])
    for bits, data in chunks:
        s.call("client-WriteMerge", [("handle", handle), ("data", data)]
               + ([("bits", bits)] if bits is not None else []))
    close = [("handle", handle), ("mergeConfirm", confirm), ("mergeDecline", decline),
             ("mergeAuto", auto), ("mergePerms", perms), ("baseName", base_name),
             ("theirName", their_name), ("yourName", your_name)]
    got = call_fenced(s, "client-CloseMerge", [(k, v) for k, v in close if v is not None],
                      [confirm, decline])
    return got[0] if got else None


# The texts an action resolve of the stand-in shows; the option words are what the user types.
ACTION_TEXTS = {
    "rOptMerge": "am", "rOptYours": "ay", "rOptTheirs": "at", "rOptHelp": "?",
    "rOptSkip": "s", "rOptAuto": "a",
    "rPromptType": "%type% resolve:",
    "rPromptTheirs": "(at) theirs: %action%",
    "rPromptYours": "(ay) yours: %action%",
    "rPromptMerge": "(am) merge: %action%",
    "rUserPrompt": "Choose (at/ay/am/s/?) %'['%%choice%%']'%: ",
    "rUserHelp": "Options of a %type% resolve: at ay am s ? (a: the suggestion)",
    "rUserError": "%reply% is not an option.",
}


def action_resolve(s, action_type, *, auto="rOptSkip", merge=None, yours=None, theirs=None,
                   preview=False, confirm="dm-ResolveDone", decline="dm-ResolveSkipped",
                   texts=None, **vars):
    """client-ActionResolve: action_type and the merge, yours and theirs actions (texts;
    None leaves one out) with the stand-in's prompts and option words (ACTION_TEXTS, changed
    by texts; a value None leaves a text out). auto is the suggested option's variable name.
    Fenced; returns the answer (func confirm or decline, "rUserResult" the chosen option's
    name), or None (preview sends none)."""
    texts = dict(ACTION_TEXTS, **(texts or {}))
    items = [("rActionType", marshall2(action_type)), ("rAutoResult", auto)]
    for name, text in (("rActionMerge", merge), ("rActionYours", yours),
                       ("rActionTheirs", theirs)):
        if text is not None:
            items.append((name, marshall2(text)))
    for name, text in texts.items():
        if text is not None:
            items.append((name, marshall2(text)))
    if preview:
        items.append(("preview", ""))
    else:
        items += [("confirm", confirm), ("decline", decline)]
    items += list(vars.items())
    got = call_fenced(s, "client-ActionResolve", items, [confirm, decline])
    return got[0] if got else None


def progress(s, handle, total, *, type=4, desc="Working", units=1, step=1, fail=False):
    """Progress reports under one handle: "type", "desc" and "units", "total", an update
    every step up to total, then "done" (1 when fail)."""
    s.call("client-Progress", {"handle": handle, "type": type, "desc": desc, "units": units,
                               "total": total})
    for position in range(step, total + 1, step):
        s.call("client-Progress", {"handle": handle, "update": position})
    s.call("client-Progress", {"handle": handle, "done": 1 if fail else 0})


# -- built-in commands ---------------------------------------------------------------

def _outcome(s, name, reply):
    if reply is None:
        s.info("%s - not resolved" % name)
    elif reply.func == "dm-MergeDone":
        s.info("%s - resolved (%s)" % (name, reply.get("mergeHow", "")))
    else:
        s.info("%s - resolve skipped" % name)


@_command
def resolve(s, cmd):
    """resolve [-a MODE] [--show-all] NAME BASE THEIRS: merges the workspace file NAME
    (yours, which the client sends first) with the texts BASE and THEIRS, the client deciding
    by MODE ("auto", "safe", "force") or asking the user; reports how it was resolved."""
    usage = "resolve [-a MODE] [--show-all] NAME BASE THEIRS"
    opts, (name, base, theirs) = _options(s, cmd, usage, ("--show-all",), ("-a",), (3, 3))
    path = _path(s, cmd, name)
    got = receive_file(s, path)
    if got.final is None or got.final.func != "dm-SubmitFile":
        _fail(s, "%name% - can't read your version.", {"name": name})
    chunks = merge_chunks(base, theirs, got.content)
    reply = merge(s, path, chunks, auto=opts.get("-a"), show_all="--show-all" in opts,
                  names=(name + "#base", name + "#theirs", name), perms="rw")
    _outcome(s, name, reply)


@_command
def resolve2(s, cmd):
    """resolve2 [-a MODE] [-t TYPE] [-b BASE] NAME THEIRS: the two-way merge of the
    workspace file NAME with the content THEIRS, with the base content's digest when -b is
    given; reports how it was resolved."""
    usage = "resolve2 [-a MODE] [-t TYPE] [-b BASE] NAME THEIRS"
    opts, (name, theirs) = _options(s, cmd, usage, (), ("-a", "-t", "-b"), (2, 2))
    path = _path(s, cmd, name)
    reply = merge(s, path, [(None, theirs)], two_way=True, auto=opts.get("-a"),
                  type=opts.get("-t", "1"),
                  digest=md5(opts["-b"]) if "-b" in opts else None)
    _outcome(s, name, reply)


@_command
def actionresolve(s, cmd):
    """actionresolve [-p] [-a OPTION] TYPE: an action resolve of TYPE offering all three
    actions, suggesting OPTION ("at", "ay", "am", "s"; default "s"); reports the choice.
    With -p only a preview."""
    usage = "actionresolve [-p] [-a OPTION] TYPE"
    opts, (kind,) = _options(s, cmd, usage, ("-p",), ("-a",), (1, 1))
    names = {"at": "rOptTheirs", "ay": "rOptYours", "am": "rOptMerge", "s": "rOptSkip"}
    if opts.get("-a", "s") not in names:
        _fail(s, "Usage: %usage%", {"usage": usage})
    reply = action_resolve(s, kind, auto=names[opts.get("-a", "s")],
                           merge="merge both", yours="keep yours", theirs="take theirs",
                           preview="-p" in opts)
    if reply is not None:
        s.info("%s - %s" % (kind, reply.get("rUserResult", "")))


@_command
def progresscmd(s, cmd):
    """progress [-f] TOTAL [STEP]: progress reports up to TOTAL in steps of STEP (1); -f
    reports a failure at the end."""
    usage = "progress [-f] TOTAL [STEP]"
    opts, args = _options(s, cmd, usage, ("-f",), (), (1, 2))
    try:
        total, step = int(args[0]), int(args[1]) if len(args) > 1 else 1
    except ValueError:
        total, step = -1, 0
    if step < 1 or total < 0:
        _fail(s, "Usage: %usage%", {"usage": usage})
    progress(s, "progress", total, step=step, fail="-f" in opts)


COMMANDS = {
    "resolve": resolve,
    "resolve2": resolve2,
    "actionresolve": actionresolve,
    "progress": progresscmd,
}
