# Resolves from Python, end to end through the stand-in server: three- and two-way merges
# decided by a resolver object, by the input, or automatically; action resolves; what the
# resolver is shown (Z8MergeData, Z8ActionMergeData) and what the server is answered; the
# merge-data objects a program keeps; progress reports.
import gc
import os
import signal
import stat
import time
import warnings

import pytest

import Z8
import Z8API
from standin import merge as merging
from standin.merge import merge_chunks
from standin.workspace import md5
from test_progress import Recorder as ProgressRecorder
from test_workspace import serve as serve_one


def serve(server, a, fn):
    """Runs fn(session) as the server's side of one command; (fn's result, run's output)."""
    return serve_one(server, a, fn, output=True)


BASE = "one\ntwo\nthree\nfour\n"
THEIRS = "one\nTWO\nthree\nfour\n"          # their change
YOURS_ALSO = "one\ntwo\nthree\nFOUR\n"      # a change of yours elsewhere
YOURS_CLASH = "one\n2\nthree\nfour\n"       # a change of yours where theirs is


def merge3(ws, yours, **kw):
    """The server side of a three-way merge of ws/f (holding yours) with BASE and THEIRS."""
    (ws / "f").write_text(yours)
    chunks = merge_chunks(BASE, THEIRS, yours)
    return lambda s: merging.merge(s, str(ws / "f"), chunks, perms="rw",
                                   names=("f#base", "f#theirs", "f"), **kw)


class Recorder:
    """A resolver that answers from a table and records what it was shown."""

    def __init__(self, answer="hint", action_answer="hint"):
        self.answer, self.action_answer = answer, action_answer
        self.seen = []
        self.kept = None

    def resolve(self, data):
        self.kept = data
        self.seen.append({name: getattr(data, name) for name in (
            "your_name", "their_name", "base_name", "your_path", "their_path", "base_path",
            "result_path", "merge_hint")})
        self.seen[-1]["repr"] = repr(data)
        self.seen[-1]["result"] = (open(data.result_path).read() if data.result_path else None)
        if isinstance(self.answer, Exception):
            raise self.answer
        return data.merge_hint if self.answer == "hint" else self.answer

    def actionResolve(self, data):
        self.kept = data
        self.seen.append({name: getattr(data, name) for name in (
            "merge_action", "yours_action", "their_action", "type", "merge_hint", "info")})
        self.seen[-1]["repr"] = repr(data)
        return data.merge_hint if self.action_answer == "hint" else self.action_answer


def test_a_resolver_sees_the_merge_and_its_answer_is_applied(server, z8ws, ws):
    r = Recorder()
    z8ws.resolver = r
    reply, out = serve(server, z8ws, merge3(ws, YOURS_ALSO))
    assert reply.func == "dm-MergeDone"
    assert reply.get("mergeHow") == "merged"
    assert reply.get("digest") == md5("one\nTWO\nthree\nFOUR\n")
    assert (ws / "f").read_text() == "one\nTWO\nthree\nFOUR\n"
    assert out == ["Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting"]
    seen = r.seen[0]
    assert (seen["your_name"], seen["their_name"], seen["base_name"]) == ("f", "f#theirs",
                                                                           "f#base")
    assert seen["your_path"] == str(ws / "f")
    assert seen["merge_hint"] == "am"
    assert seen["result"] == "one\nTWO\nthree\nFOUR\n"
    assert seen["repr"] == ("Z8MergeData\n\tyourName: f\n\ttheirName: f#theirs\n"
                            "\tbaseName: f#base\n\tyourFile: %s\n\ttheirFile: %s\n"
                            "\tbaseFile: %s\n\tresultFile: %s\n"
                            % (ws / "f", seen["their_path"], seen["base_path"],
                               seen["result_path"]))
    # The temporary files went with the merge.
    assert sorted(os.listdir(ws)) == ["f"]


@pytest.mark.parametrize("yours,answer,func,how,content", [
    (YOURS_ALSO, "at", "dm-MergeDone", "theirs", THEIRS),
    (YOURS_ALSO, "ay", "dm-MergeDone", "yours", YOURS_ALSO),
    (YOURS_CLASH, "ae", "dm-MergeDone", "edit",
     "one\n>>>> ORIGINAL f#base\ntwo\n==== THEIRS f#theirs\nTWO\n==== YOURS f\n2\n<<<<\n"
     "three\nfour\n"),
    (YOURS_CLASH, "s", "dm-MergeSkipped", None, YOURS_CLASH),
    (YOURS_CLASH, "q", "dm-MergeSkipped", None, YOURS_CLASH),
])
def test_each_answer_of_a_resolver(server, z8ws, ws, yours, answer, func, how, content):
    z8ws.resolver = Recorder(answer)
    reply, _ = serve(server, z8ws, merge3(ws, yours))
    assert reply.func == func
    assert reply.get("mergeHow") == how
    assert (ws / "f").read_text() == content
    if answer == "at":
        assert reply.get("force") == "yes" and reply.get("digest") == md5(THEIRS)


@pytest.mark.parametrize("answer,warning", [
    ("e", "Illegal response : 'e', skipping resolve"),
    (5, "Illegal response : Expected String"),
    (b"at", "Illegal response : Expected String"),
])
def test_an_illegal_answer_warns_and_declines(server, z8ws, ws, answer, warning):
    z8ws.resolver = Recorder(answer)
    with pytest.warns(UserWarning, match=warning):
        reply, _ = serve(server, z8ws, merge3(ws, YOURS_ALSO))
    assert reply.func == "dm-MergeSkipped"
    assert (ws / "f").read_text() == YOURS_ALSO


def test_a_resolver_that_raises_ends_the_command_with_its_exception(server, z8ws, ws):
    z8ws.resolver = Recorder(KeyError("no way"))
    with pytest.raises(KeyError, match="no way"):
        serve(server, z8ws, merge3(ws, YOURS_ALSO))
    assert (ws / "f").read_text() == YOURS_ALSO
    assert [m.func for m in server.calls() if m.func.startswith("dm-Merge")] == \
        ["dm-MergeSkipped"]


def test_merge_data_kept_after_the_resolve_raises_instead_of_reaching_the_merge(server, z8ws,
                                                                               ws):
    r = Recorder("s")
    z8ws.resolver = r
    serve(server, z8ws, merge3(ws, YOURS_ALSO))
    kept = r.kept
    assert kept.your_name == "f" and kept.merge_hint == "am"
    for name in ("your_path", "their_path", "base_path", "result_path"):
        with pytest.raises(RuntimeError, match="resolve it describes is over"):
            getattr(kept, name)
    with pytest.raises(RuntimeError):
        kept.run_merge()
    assert repr(kept) == "Z8MergeData\n\tyourName: f\n\ttheirName: f#theirs\n\tbaseName: f#base\n"
    with pytest.raises(TypeError):
        Z8API.Z8MergeData()


def test_run_merge_runs_the_merge_program_on_the_four_files(server, z8ws, ws, tmp_path,
                                                            monkeypatch):
    # A merge program that writes "theirs then yours" into the result.
    script = tmp_path / "merger"
    script.write_text('#!/bin/sh\ncat "$2" "$3" > "$4"\n')
    script.chmod(0o755)
    monkeypatch.setenv("Z8MERGE", str(script))

    class Merger:
        def resolve(self, data):
            self.ran = data.run_merge()
            return "ae"

    m = Merger()
    z8ws.resolver = m
    reply, _ = serve(server, z8ws, merge3(ws, YOURS_CLASH))
    assert m.ran is True
    # Ctrl-C still reaches the interpreter after the program ran.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(2)
    assert reply.get("mergeHow") == "edit"
    assert (ws / "f").read_text() == THEIRS + YOURS_CLASH

    script.chmod(0o644)  # a merge program that cannot run
    m2 = Merger()
    z8ws.resolver = m2
    serve(server, z8ws, merge3(ws, YOURS_CLASH))
    assert m2.ran is False


@pytest.mark.parametrize("inputs,func,content", [
    (["at", "y"], "dm-MergeDone", THEIRS),
    (["", ""], "dm-MergeDone", "one\nTWO\nthree\nFOUR\n"),   # the suggestion, am
    (["zz", "?", "s"], "dm-MergeSkipped", YOURS_ALSO),
    # Input that runs out, or one answer for every question, ends the loop.
    (["at"], "dm-MergeSkipped", YOURS_ALSO),
    ([], "dm-MergeSkipped", YOURS_ALSO),
    ("bogus", "dm-MergeSkipped", YOURS_ALSO),
])
def test_without_a_resolver_the_input_answers_the_prompts(server, z8ws, ws, inputs, func,
                                                          content):
    z8ws.input = inputs
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reply, out = serve(server, z8ws, merge3(ws, YOURS_ALSO))
    assert reply.func == func
    assert (ws / "f").read_text() == content


@pytest.mark.parametrize("name", ["-n", "+!touch pwned"])
def test_the_editor_gets_a_server_named_file_as_an_absolute_path(server, z8ws, ws, tmp_path,
                                                                 monkeypatch, name):
    # "ey" edits your file, whose name the server gave: it must read neither as an option nor
    # as an editor command.
    record = tmp_path / "editor-args"
    editor = tmp_path / "editor"
    editor.write_text('#!/bin/sh\nfor a in "$@"; do echo "[$a]"; done > %s\n' % record)
    editor.chmod(0o755)
    monkeypatch.setenv("Z8EDITOR", str(editor))
    monkeypatch.chdir(ws)
    (ws / name).write_text(YOURS_CLASH)
    z8ws.input = ["ey", "s"]
    chunks = merge_chunks(BASE, THEIRS, YOURS_CLASH)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        serve(server, z8ws, lambda s: merging.merge(s, name, chunks, perms="rw"))
    assert record.read_text() == "[%s]\n" % (ws / name)


def test_without_resolver_or_input_the_resolve_is_skipped(server, z8ws, ws):
    with pytest.warns(UserWarning, match="no resolver and no input -> skipping resolve"):
        reply, _ = serve(server, z8ws, merge3(ws, YOURS_ALSO))
    assert reply.func == "dm-MergeSkipped"


@pytest.mark.parametrize("yours,mode,func,how", [
    (YOURS_ALSO, "auto", "dm-MergeDone", "merged"),
    (YOURS_ALSO, "safe", "dm-MergeSkipped", None),
    (YOURS_CLASH, "force", "dm-MergeDone", "edit"),
    (YOURS_CLASH, "auto", "dm-MergeSkipped", None),
    ("one\ntwo\nthree\nfour\n", "safe", "dm-MergeDone", "theirs"),
])
def test_automatic_resolves_never_ask(server, z8ws, ws, yours, mode, func, how):
    r = Recorder()
    z8ws.resolver = r
    reply, _ = serve(server, z8ws, merge3(ws, yours, auto=mode))
    assert r.seen == []
    assert reply.func == func and reply.get("mergeHow") == how


def test_an_edit_is_reported_as_merged_to_an_old_server(standin_factory, ws):
    server = standin_factory(protocol={"server2": "10"})
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    a.resolver = Recorder("ae")
    reply, _ = serve(server, a, merge3(ws, YOURS_CLASH))
    a.disconnect()
    assert reply.get("mergeHow") == "merged"


def test_a_choice_that_cannot_be_applied_is_asked_again_without_its_values(server, z8ws, ws):
    # The workspace "file" is a directory holding a file: nothing can be renamed over it.
    (ws / "f").mkdir()
    (ws / "f" / "x").write_text("x")
    chunks = merge_chunks(BASE, THEIRS, YOURS_ALSO)
    z8ws.input = ["at", "y", "s"]
    reply, _ = serve(server, z8ws, lambda s: merging.merge(s, str(ws / "f"), chunks))
    assert reply.func == "dm-MergeSkipped"
    assert "mergeHow" not in reply and "digest" not in reply and "force" not in reply
    assert len(z8ws.errors) == 1


def test_two_way_merges(server, z8ws, ws):
    (ws / "b").write_bytes(b"\x00mine")
    r = Recorder("at")
    z8ws.resolver = r
    reply, out = serve(server, z8ws, lambda s: merging.merge(
        s, str(ws / "b"), [(None, b"\x00theirs")], two_way=True, type="1",
        digest=md5(b"\x00mine")))
    assert reply.func == "dm-MergeDone" and reply.get("mergeHow") == "theirs"
    assert reply.get("digest") == md5(b"\x00theirs") and reply.get("force") == "theirs"
    assert (ws / "b").read_bytes() == b"\x00theirs"
    assert stat.S_IMODE(os.stat(ws / "b").st_mode) & stat.S_IWUSR
    seen = r.seen[0]
    assert seen["base_path"] is None and seen["result_path"] is None
    assert seen["merge_hint"] == "at"
    assert "baseFile" not in seen["repr"] and "resultFile" not in seen["repr"]
    assert "theirFile" in seen["repr"]
    assert out == ["Non-text diff: 0 yours + 1 theirs + 0 both + 0 conflicting"]


def action(server, a, **kw):
    return serve(server, a, lambda s: (s.info("before the resolve"),
                                       merging.action_resolve(s, "move", **kw))[1])


def test_an_action_resolve_goes_to_the_resolvers_actionresolve(server, z8ws):
    r = Recorder(action_answer="hint")
    z8ws.resolver = r
    reply, out = action(server, z8ws, auto="rOptTheirs", merge="merge both", yours="keep yours",
                        theirs="take theirs")
    assert reply.func == "dm-ResolveDone" and reply.get("rUserResult") == "rOptTheirs"
    seen = r.seen[0]
    assert (seen["merge_action"], seen["yours_action"], seen["their_action"], seen["type"]) == \
        ("merge both", "keep yours", "take theirs", "move")
    assert seen["merge_hint"] == "at" and seen["info"] == "before the resolve"
    assert seen["repr"] == ("Z8ActionMergeData\n\tmergeAction: \tmerge both\n"
                            "\ttheirAction: \ttake theirs\n\tyoursAction: \tkeep yours\n"
                            "\ttype: \tmove\n\thint: at\n")
    # Kept after the resolve, its texts are still there.
    assert r.kept.type == "move"


@pytest.mark.parametrize("auto,answer,func,result", [
    # The suggestion of a resolve the server would skip is a merge.
    ("rOptSkip", "hint", "dm-ResolveDone", "rOptMerge"),
    ("rOptSkip", "am", "dm-ResolveDone", "rOptMerge"),
    ("rOptMerge", "ay", "dm-ResolveDone", "rOptYours"),
    ("rOptYours", "q", "dm-ResolveSkipped", "rOptSkip"),
])
def test_action_resolve_answers(server, z8ws, auto, answer, func, result):
    z8ws.resolver = Recorder(action_answer=answer)
    reply, _ = action(server, z8ws, auto=auto, merge="m", yours="y", theirs="t")
    assert reply.func == func and reply.get("rUserResult") == result


def test_an_edit_is_no_answer_to_an_action_resolve(server, z8ws):
    z8ws.resolver = Recorder(action_answer="ae")
    with pytest.warns(UserWarning, match="Illegal response : 'ae'"):
        reply, _ = action(server, z8ws, auto="rOptTheirs", theirs="t")
    assert reply.get("rUserResult") == "rOptSkip"


def test_action_resolve_info_is_none_without_output(server, z8ws):
    r = Recorder()
    z8ws.resolver = r
    serve(server, z8ws, lambda s: merging.action_resolve(s, "move", theirs="t"))
    assert r.seen[0]["info"] is None and r.seen[0]["merge_hint"] == "am"


def test_an_action_resolve_answered_from_the_input(server, z8ws):
    z8ws.input = ["bogus", "auto?", "at"]
    reply, out = action(server, z8ws, auto="rOptSkip", theirs="take theirs")
    assert reply.get("rUserResult") == "rOptTheirs"
    assert "bogus is not an option." in out and "auto? is not an option." in out
    assert "(at) theirs: take theirs" in out
    # The suggestion is skip: typing the auto option is not an answer, an empty reply is.
    z8ws.input = ["a", ""]
    reply, out = action(server, z8ws, auto="rOptSkip", theirs="t")
    assert reply.get("rUserResult") == "rOptSkip" and "a is not an option." in out
    # One answer for every question: the resolve ends.
    z8ws.input = "bogus"
    reply, _ = action(server, z8ws, auto="rOptTheirs", theirs="t")
    assert reply.func == "dm-ResolveSkipped"


def test_an_action_resolve_preview_only_shows(server, z8ws):
    r = Recorder()
    z8ws.resolver = r
    reply, _ = action(server, z8ws, preview=True, theirs="t")
    assert reply is None and len(r.seen) == 1


def test_progress_reports_reach_the_progress_object(server, z8):
    p = ProgressRecorder()
    z8.progress = p
    z8.run("progress", "4", "2")
    assert p.calls == [("init", 4), ("desc", "Working", 1), ("total", 4), ("update", 2),
                       ("update", 4), ("done", 1)]
    z8.run("progress", "-f", "1")
    assert p.calls[-1] == ("done", 2)


def test_a_progress_object_replaced_during_its_report_stays_alive(server, z8):
    class Dropping(ProgressRecorder):
        def update(self, position):
            super().update(position)
            z8.progress = None          # the adapter lets go of this object
            gc.collect()

    p = Dropping()
    z8.progress = p
    calls = p.calls
    del p
    z8.run("progress", "3")
    assert calls[-1] == ("done", 1) and ("update", 3) in calls


def test_incomplete_or_hostile_merge_calls(server, ws, tmp_path, monkeypatch):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "f").write_text("theirs to take\n")
    monkeypatch.setenv("Z8CLIENTPATH", str(ws))
    (tmp_path / "temp").mkdir()
    monkeypatch.setenv("TEMP", str(tmp_path / "temp"))  # also permitted: kept apart
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    a.exception_level = 0
    a.resolver = Recorder("at")

    # A merge outside the permitted roots is refused before any file is made.
    def open_outside(s):
        s.call("client-OpenMerge3", {"path": str(outside / "f"), "handle": "m"})
        s.info("after")
    _, out = serve(server, a, open_outside)
    assert out == ["after"]
    assert "is not inside permitted filesystem path" in a.errors[0]
    assert os.listdir(outside) == ["f"]

    # An action resolve that could not be answered is reported, and the command goes on.
    _, out = serve(server, a, lambda s: (s.call("client-ActionResolve", {
        "rActionType": merging.marshall2("move"), "rAutoResult": "rOptTheirs",
        "confirm": "dm-X"}), s.info("after")))
    assert out == ["after"]
    assert a.errors == ["Required parameter 'confirm/decline' not set!"]

    # Bits that are no number count as none.
    (ws / "f").write_text("x\n")
    reply, _ = serve(server, a, lambda s: merging.merge(
        s, str(ws / "f"), [(15, "x\n"), ("ten", "y\n"), ("-5", "z\n"), ("99999999999", "w\n"),
                           (10, "t\n")], auto="auto"))
    assert reply.get("mergeHow") == "theirs" and (ws / "f").read_text() == "x\nt\n"
    a.disconnect()


def test_the_merge_commands_of_the_stand_in(server, z8ws, ws):
    (ws / "f").write_text(YOURS_ALSO)
    z8ws.resolver = Recorder()
    assert z8ws.run("resolve", "f", BASE, THEIRS)[-1] == "f - resolved (merged)"
    assert (ws / "f").read_text() == "one\nTWO\nthree\nFOUR\n"
    assert z8ws.run("resolve", "-a", "safe", "f", "one\n", "two\n")[-1] == \
        "f - resolve skipped"
    (ws / "b").write_bytes(b"old")
    assert z8ws.run("resolve2", "-b", "old", "b", "new")[-1] == "b - resolved (theirs)"
    assert (ws / "b").read_bytes() == b"new"
    z8ws.resolver = Recorder(action_answer="ay")
    assert z8ws.run("actionresolve", "-a", "at", "move")[-1] == "move - rOptYours"
