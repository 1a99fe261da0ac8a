"""Stand-in commands that name files for the client to read, as a hostile server may: the
server's side of bench/reconcile_bench_attacks.py (loaded with --scenarios). A NAME is a path
under the command's client directory ("cwd"), or an absolute path ("/dev/zero").

  edit-digest NAME    client-ReconcileEdit of NAME, type binary, with a digest and no size:
                      info "NAME - STATUS"
  exact NAME...       client-ExactMatch with a digest and the names as candidates: info
                      "match TOFILE INDEX" or "no match"
  scored NAME...      ten lines sent for scored matching (client-OpenMatch, client-WriteMatch,
                      client-CloseMatch, client-AckMatch) with the names as candidates: info
                      "match TOFILE lower L upper U" or "no match"
  check-digest NAME   client-CheckFile of NAME, type binary, with a digest: info "NAME - STATUS"
  check-scan NAME N   client-CheckFile of NAME with no type (the client detects it) and
                      scanSize N: info "NAME - TYPE STATUS"

Each prints "NAME - no answer" (or "no answer") when the client sent none. The digest is one no
file named here has."""

from standin import reconcile, workspace

DIGEST = workspace.md5("a digest no file here has\n")


def _path(cmd, name):
    return name if name.startswith("/") else cmd.vars["cwd"].rstrip("/") + "/" + name


def _status(answer, *names):
    return " ".join(answer.get(n) or "" for n in names) if answer is not None else "no answer"


def edit_digest(s, cmd):
    name = cmd.args[0]
    answer = reconcile.reconcile_edits(s, [{"path": _path(cmd, name), "type": "1",
                                            "digest": DIGEST}])[0]
    s.info("%s - %s" % (name, _status(answer, "status")))


def _match(s, answer, *names):
    """Tells what a match answered: "no answer", "no match", or "match" and the values of
    names, each after its name but for toFile and index."""
    if answer is None:
        s.info("no answer")
    elif answer.get("toFile"):
        s.info(" ".join(["match"] + [(n + " " if n not in ("toFile", "index") else "") +
                                     (answer.get(n) or "") for n in names]))
    else:
        s.info("no match")


def exact(s, cmd):
    _match(s, reconcile.exact_match(s, DIGEST, [_path(cmd, n) for n in cmd.args], type="1"),
           "toFile", "index")


def scored(s, cmd):
    _match(s, reconcile.scored_match(s, "".join("line %d\n" % i for i in range(10)),
                                     _path(cmd, "gone.c"), "gone.c",
                                     [_path(cmd, n) for n in cmd.args], type="0"),
           "toFile", "lower", "upper")


def check_digest(s, cmd):
    name = cmd.args[0]
    answer = workspace.check_file(s, _path(cmd, name), type="1", digest=DIGEST)
    s.info("%s - %s" % (name, _status(answer, "status")))


def check_scan(s, cmd):
    name, size = cmd.args
    answer = workspace.check_file(s, _path(cmd, name), scanSize=size)
    s.info("%s - %s" % (name, _status(answer, "type", "status")))


SCENARIOS = {"edit-digest": edit_digest, "exact": exact, "scored": scored,
             "check-digest": check_digest, "check-scan": check_scan}
