# Reconcile: session helpers that drive the client's reconcile services (edit checks, the add
# walk, flush, exact and scored matching of moved files), and the built-in command that
# reconciles the client's workspace with the depot.

import getopt

from . import workspace
from .workspace import md5

EDIT_REPLY = "dm-ReconcileEdit"
ADD_REPLY = "dm-ReconcileAdd"
MATCH_REPLY = "dm-Match"
RECONCILE_SUBCODE = 906     # sub-code of the stand-in's reconcile messages (subsystem 7)


def _present(items):
    return [(k, v) for k, v in items if v is not None]


def _indexed(name, values):
    return [("%s%d" % (name, i), v) for i, v in enumerate(values)]


# -- session helpers ------------------------------------------------------------

def reconcile_edits(s, requests, confirm=EDIT_REPLY):
    """client-ReconcileEdit for each request (a dict of variables with "path"), all sent before
    any answer is read. Returns the answers in order (the client answers each one it can;
    None stands for one it did not answer)."""
    for vars in requests:
        s.call("client-ReconcileEdit", _present(list(vars.items()) + [("confirm", confirm)]))
    # The fence: the client serves calls in order, so every answer comes before the fence's.
    s.call("client-Ack", {"confirm": workspace.FENCE})
    answers = {}
    while True:
        msg = s.wait_for(workspace.FENCE, confirm)
        if msg.func == workspace.FENCE:
            break
        answers[msg.get("path")] = msg
    return [answers.get(vars["path"]) for vars in requests]


def reconcile_add(s, dir, *, map_lines=(), depot_files=(), depot_dirs=(), confirm=ADD_REPLY,
                  **flags):
    """client-ReconcileAdd of dir with the map lines, the known files and directories (for the
    summary) and the flags given as name=True. Returns the client's answers (one per batch,
    the last one carrying what was left)."""
    items = [("dir", dir), ("confirm", confirm)]
    items += [(k, "") for k, v in flags.items() if v]
    items += _indexed("mapTable", map_lines)
    items += _indexed("depotFiles", depot_files)
    items += _indexed("depotDirs", depot_dirs)
    return workspace.call_fenced(s, "client-ReconcileAdd", items, [confirm])


def added_files(batches):
    """The files the add walk reported: (file, digest, fileSize, time), digest, size and time
    None when not sent."""
    out = []
    for b in batches:
        i = 0
        while "file%d" % i in b.vars:
            out.append(tuple(b.get("%s%d" % (n, i)) for n in ("file", "digest", "fileSize",
                                                             "time")))
            i += 1
    return out


def batch_sizes(batches):
    return [len([n for n in b.vars if n.startswith("file") and n[4:].isdigit()])
            for b in batches]


def reconcile_flush(s):
    workspace.call_fenced(s, "client-ReconcileFlush", [], [])


def exact_match(s, digest, candidates, type=None, confirm=MATCH_REPLY):
    """client-ExactMatch: the answer ("toFile" and "index" when a candidate has the digest)."""
    items = [("digest", digest), ("type", type), ("confirm", confirm)]
    got = workspace.call_fenced(s, "client-ExactMatch",
                                _present(items) + _indexed("toFile", candidates), [confirm])
    return got[0] if got else None


def scored_match(s, data, from_file, key, candidates, *, handle="match", type=None,
                 diff_flags=None, confirm=MATCH_REPLY):
    """Sends data for matching (client-OpenMatch/WriteMatch/CloseMatch with the candidates),
    then client-AckMatch: the answer ("fromFile", "key" and, when a candidate scored,
    "toFile", "index", "lower", "upper"), or None."""
    pairs = []
    for i, c in enumerate(candidates):
        pairs += [("index%d" % i, str(i)), ("toFile%d" % i, c)]
    vars = dict([("fromFile", from_file), ("key", key), ("diffFlags", diff_flags)] + pairs)
    workspace.send_file(s, from_file, data, type=type, handle=handle, mode="match", **vars)
    got = workspace.call_fenced(s, "client-AckMatch", [("handle", handle),
                                                       ("confirm", confirm)], [confirm])
    return got[0] if got else None


# -- built-in commands --------------------------------------------------------

def _opts(s, cmd, usage, short, long):
    try:
        return getopt.getopt(cmd.args, short, long)
    except getopt.GetoptError:
        s.error("Usage: %usage%", {"usage": usage}, subcode=RECONCILE_SUBCODE)
        return None, None


def _cwd(s, cmd):
    cwd = cmd.vars.get("cwd")
    if not cwd:
        s.error("The command carries no client directory (cwd).", subcode=RECONCILE_SUBCODE)
    return cwd.rstrip("/") if cwd else None


def _relative(cwd, path):
    return path[len(cwd) + 1:] if path.startswith(cwd + "/") else path


RECONCILE_USAGE = ("reconcile [--summary] [--skip-current] [--digest] [--time] [--no-traverse] "
                   "[--skip-ignore] [--no-match] [--map LINE]... [--dir DIR]")


def reconcile(s, cmd):
    """reconcile [options]: reconciles the workspace with the depot. Each depot file is
    checked (client-ReconcileEdit with its digest, size and time when it has one): info "NAME - same", "NAME -
    changed" or "NAME - missing". The add walk (client-ReconcileAdd over the client directory,
    or --dir DIR, mapped by the --map lines, or "CWD/..." without any) reports "PATH - added" per file (or
    place, with --summary) and "batches: N N ..." with the files per answer. Each missing file
    is then looked for among the added ones (unless --no-match): client-ExactMatch by digest,
    else the content is sent for scored matching; info "NAME - moved to PATH (exact)" or
    "NAME - moved to PATH (lines L, upper U)" or "NAME - not found". Last, client-ReconcileFlush."""
    opts, extra = _opts(s, cmd, RECONCILE_USAGE, "", [
        "summary", "skip-current", "digest", "time", "no-traverse", "skip-ignore", "no-match",
        "map=", "dir="])
    if opts is None:
        return
    if extra:
        s.error("Usage: %usage%", {"usage": RECONCILE_USAGE}, subcode=RECONCILE_SUBCODE)
        return
    flags = {o for o, _ in opts}
    cwd = _cwd(s, cmd)
    if cwd is None:
        return
    depot = s.server.depot
    names = depot.names()
    requests = []
    for name in names:
        f = depot.get(name)
        requests.append({"path": cwd + "/" + name, "type": f.type, "digest": md5(f.content),
                         "fileSize": len(f.content), "time": f.time})
    missing = []
    for name, reply in zip(names, reconcile_edits(s, requests)):
        status = reply.get("status") if reply is not None else "unanswered"
        status = {"exists": "changed"}.get(status, status)
        if status == "missing":
            missing.append(name)
        s.info("%s - %s" % (name, status))

    lines = [v for o, v in opts if o == "--map"] or [cwd + "/..."]
    dirs = sorted({cwd + "/" + n.split("/")[0] for n in names if "/" in n})
    batches = reconcile_add(
        s, dict(opts).get("--dir", cwd), map_lines=lines,
        depot_files=[cwd + "/" + n for n in names] if "--summary" in flags else (),
        depot_dirs=dirs if "--summary" in flags else (),
        traverse="--no-traverse" not in flags, summary="--summary" in flags,
        skipCurrent="--skip-current" in flags, sendDigest="--digest" in flags,
        sendTime="--time" in flags, skipIgnore="--skip-ignore" in flags)
    added = added_files(batches)
    for path, digest, size, time in added:
        extra = "".join(" %s=%s" % (k, v) for k, v in
                        (("digest", digest), ("size", size), ("time", time)) if v is not None)
        s.info("%s - added%s" % (_relative(cwd, path), extra))
    s.info("batches: %s" % " ".join(str(n) for n in batch_sizes(batches)))

    if "--no-match" not in flags and "--summary" not in flags:
        candidates = [path for path, _, _, _ in added]
        for name in missing:
            f = depot.get(name)
            exact = exact_match(s, md5(f.content), candidates, type=f.type) \
                if candidates else None
            if exact is not None and exact.get("toFile"):
                s.info("%s - moved to %s (exact)" % (name, _relative(cwd, exact.get("toFile"))))
                continue
            ack = scored_match(s, f.content, cwd + "/" + name, name, candidates, type=f.type)
            if ack is not None and ack.get("toFile"):
                s.info("%s - moved to %s (lines %s, upper %s)" % (
                    name, _relative(cwd, ack.get("toFile")), ack.get("lower"),
                    ack.get("upper")))
            else:
                s.info("%s - not found" % name)
    reconcile_flush(s)


COMMANDS = {
    "reconcile": reconcile,
}
