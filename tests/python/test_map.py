# The map type: lines inserted in their text forms and read back, translation both ways, reverse
# and join (which makes the companion package's Map); work ended by its bounds or by Ctrl-C, and
# signal handlers and other calls kept away from a map at work.
import asyncio
import contextlib
import os
import signal
import subprocess
import threading
import time

import pytest

import Z8
import Z8API


def make(*lines):
    m = Z8.Map()
    for line in lines:
        if isinstance(line, tuple):
            m.insert(*line)
        else:
            m.insert(line)
    return m


@pytest.mark.parametrize("args,lhs,rhs,array", [
    (("//depot/... //ws/...",), ["//depot/..."], ["//ws/..."], ["//depot/... //ws/..."]),
    (("//depot/...",), ["//depot/..."], ["//depot/..."], ["//depot/... //depot/..."]),
    (("-//depot/dir/... //ws/dir/...",), ["-//depot/dir/..."], ["//ws/dir/..."],
     ["-//depot/dir/... //ws/dir/..."]),
    (("-//depot/dir/...", "//ws/dir/..."), ["-//depot/dir/..."], ["//ws/dir/..."],
     ["-//depot/dir/... //ws/dir/..."]),
    (("+//a/... //b/...",), ["+//a/..."], ["//b/..."], ["+//a/... //b/..."]),
    (("//a/...", "&//b/..."), ["&//a/..."], ["//b/..."], ["&//a/... //b/..."]),
    (('"//depot/my dir/..." "//ws/my dir/..."',), ['"//depot/my dir/..."'],
     ['"//ws/my dir/..."'], ['"//depot/my dir/..." "//ws/my dir/..."']),
    (('"-//depot/a b/..."', "//ws/..."), ['"-//depot/a b/..."'], ["//ws/..."],
     ['"-//depot/a b/..." "//ws/..."']),
])
def test_lines_read_back(args, lhs, rhs, array):
    m = Z8.Map()
    assert m.insert(*args) is None
    assert (m.count(), m.lhs(), m.rhs(), m.as_array()) == (1, lhs, rhs, array)


def test_repr():
    assert repr(Z8.Map()) == "Z8.Map object: (empty)"
    m = make("//depot/... //ws/...", '"-//other/a b/..." //x/ab/...')
    assert repr(m) == ("Z8.Map object: \n\t//depot/... //ws/...\n"
                       "\t-//other/a b/... //x/ab/...\n")


def test_translate_both_ways():
    m = make("//depot/... //ws/...", "-//depot/tmp/... //ws/tmp/...",
             "&//depot/doc/... //docs/...")
    assert m.translate("//depot/a/b.c") == "//ws/a/b.c"
    assert m.translate("//depot/a/b.c", 1) == "//ws/a/b.c"
    assert m.translate("//ws/a/b.c", 0) == "//depot/a/b.c"
    assert m.translate("//depot/doc/x") == "//ws/doc/x"
    assert m.translate_array("//depot/doc/x") == ["//docs/x", "//ws/doc/x"]
    assert m.translate_array("//ws/a", 0) == ["//depot/a"]
    for path, direction in [("//depot/tmp/f", 1), ("//ws/tmp/f", 0), ("//other/f", 1),
                            ("//depot/f", 0)]:
        assert m.translate(path, direction) is None
        assert m.translate_array(path, direction) is None
    assert make("//d/\u00e9/... //w/\u00e9/...").translate("//d/\u00e9/x") == "//w/\u00e9/x"


def test_later_lines_win_and_clear():
    m = make("//depot/... //ws/...", "//depot/a/... //ws/b/...")
    assert m.translate("//depot/a/f") == "//ws/b/f"
    assert m.translate("//ws/b/f", 0) == "//depot/a/f"
    # The first line is carved where the second maps, on both sides.
    assert m.as_array() == ["//depot/... //ws/...", "-//depot/b/... //ws/b/...",
                            "-//depot/a/... //ws/a/...", "//depot/a/... //ws/b/..."]
    m.clear()
    assert (m.count(), m.translate("//depot/a/f"), repr(m)) == (0, None, "Z8.Map object: (empty)")


def test_reverse():
    empty = Z8.Map().reverse()
    assert type(empty) is Z8API.Z8Map and empty.count() == 0
    m = make("//depot/a/... //ws/a/...", "-//depot/a/x/... //ws/a/x/...", "+//depot/b/... //ws/b/...")
    r = m.reverse()
    assert type(r) is Z8API.Z8Map
    assert r.as_array() == ["//ws/a/... //depot/a/...", "-//ws/a/x/... //depot/a/x/...",
                            "+//ws/b/... //depot/b/..."]
    assert r.translate("//ws/a/f") == "//depot/a/f"
    assert r.reverse().as_array() == m.as_array()


def test_join():
    a = make("//depot/... //ws/...")
    b = make("//ws/x/... //local/x/...")
    j = Z8.Map.join(a, b)
    assert type(j) is Z8.Map
    assert j.as_array() == ["//depot/x/... //local/x/..."]
    assert j.translate("//depot/x/f") == "//local/x/f"
    assert type(Z8API.Z8Map.join(a.reverse(), b)) is Z8.Map
    assert Z8.Map.join(a, make("//elsewhere/... //e/...")).count() == 0


def test_join_needs_the_package_map(monkeypatch, capsys):
    a = make("//depot/... //ws/...")
    monkeypatch.setattr(Z8, "Map", lambda: object())
    with pytest.raises(TypeError, match="not a Z8Map"):
        Z8API.Z8Map.join(a, a)
    monkeypatch.delattr(Z8, "Map")
    with pytest.raises(Exception, match="Could not find class Z8.Map"):
        Z8API.Z8Map.join(a, a)
    assert capsys.readouterr().out == "Could not find class Z8.Map\n"


EXCESSIVE = "Excessive combinations of wildcard ... in path and maps."


def crafted():
    # Each wildcard line meets its newer exclusion in millions of ways, all failing.
    m = Z8.Map()
    for k in range(12):
        m.insert(f"//a/*%%1*%%2*!*/x{k} //c/{k}/...")
        m.insert(f"-//a/{'(' * 60}/x{k} //d/{k}")
    return m


def onto_one_directory():
    # Each of 2,000 lines carves every older line on the right, cheaply: a real view, which
    # resolves, each line below the exclusion that each newer line makes of it.
    return make(*[f"//d/{i}/... //w/..." for i in range(2000)])


def test_maps_too_costly_to_resolve_raise_runtime_error():
    m = crafted()
    # What a program writes: the built-in RuntimeError, with the message's text.
    try:
        m.count()
    except RuntimeError as e:
        caught = e
    assert type(caught) is RuntimeError and str(caught) == EXCESSIVE
    good = make("//a/... //b/...")
    assert onto_one_directory().count() == 3999
    for read in (lambda: m.translate("//a/b"), lambda: m.translate_array("//a/b", 0), m.count,
                 m.reverse, m.lhs, m.rhs, m.as_array, lambda: repr(m),
                 lambda: Z8.Map.join(m, good), lambda: Z8.Map.join(good, m)):
        with pytest.raises(RuntimeError) as e:
            read()
        assert type(e.value) is RuntimeError and str(e.value) == EXCESSIVE
    # Lines inserted later do not make it a map again; clearing does.
    m.insert("//a/... //b/...")
    with pytest.raises(RuntimeError):
        m.translate("//a/x")
    m.clear()
    m.insert("//a/... //b/...")
    assert m.translate("//a/x") == "//b/x"


JOIN_LIMIT = ("Map join reached its limit of lines (the lines of both maps and map.joinmax1, at "
              "most map.joinmax2); raise map.joinmax1 or map.joinmax2.")
MAX_WILD = "Map join made more wildcards in a line than map.maxwild allows; raise map.maxwild."
RESOLVE_MAX_WILD = ("Map lines could not be resolved: carving one out of another made more "
                    "wildcards in a line than map.maxwild allows; raise map.maxwild.")


@contextlib.contextmanager
def tunable(name, value):
    z = Z8.Z8()
    saved = z.set_tunable(name, str(value))
    try:
        yield
    finally:
        z.set_tunable(name, str(saved))


def test_joins_past_their_limit_raise_runtime_error():
    # Ten overlays onto one directory, each meeting each of ten lines below it: 100 lines, which
    # reach min(map.joinmax2, 10 + 10 + map.joinmax1) once map.joinmax1 is 1.
    a = make(*[f"+//a{k}/... //m/..." for k in range(10)])
    b = make(*[f"//m/{k}/... //z/{k}/..." for k in range(10)])
    assert Z8.Map.join(a, b).count() == 100
    with tunable("map.joinmax1", 1), pytest.raises(RuntimeError) as e:
        Z8.Map.join(a, b)
    assert type(e.value) is RuntimeError and str(e.value) == JOIN_LIMIT


def test_joins_ended_by_their_bounds_raise_runtime_error():
    # The wildcard line meets each run of '(' in far more ways than a pair may search: the join
    # raises, where an empty map would pass for one that maps nothing. Its maps stay as they were.
    first = make("//a1/... //m/*%%1*%%2*!*/x")
    second = make(*[f"//m/{'(' * 60}/x //r/{k}/x" for k in range(16)])
    lines = (first.as_array(), second.as_array())
    for one, other in ((first, second), (second.reverse(), first.reverse())):
        with pytest.raises(RuntimeError) as e:
            Z8.Map.join(one, other)
        assert type(e.value) is RuntimeError and str(e.value) == EXCESSIVE
    assert (first.as_array(), second.as_array()) == lines


def test_joins_do_not_depend_on_an_earlier_translation():
    # A protections-like table (each project mapped to itself, the secret subtree of every tenth
    # hidden) joined with a view of the same projects, whose heads share a long run after the
    # project's name. Without a translation on the view first, the join once paired every line
    # with every line and raised.
    deep = "main/source/components/" * 14
    joined = []
    for translated in (False, True):
        prot, view = Z8.Map(), Z8.Map()
        for i in range(600):
            p = f"//depot/p{i}/{deep}..."
            prot.insert(p, p)
            if i % 10 == 9:
                prot.insert(f"-//depot/p{i}/{deep}.../secret/...")
        for i in range(1500):
            view.insert(f"//depot/p{i}/{deep}... //ws/p{i}/...")
            view.insert(f"-//depot/p{i}/{deep}.../*.o //ws/p{i}/.../*.o")
        if translated:
            view.translate("//depot/p0/x")
        j = Z8.Map.join(prot, view)
        assert j.translate(f"//depot/p9/{deep}a/b.c") == "//ws/p9/a/b.c"
        assert j.translate(f"//depot/p9/{deep}a/secret/b.c") is None
        joined.append(j.as_array())
    assert joined[0] == joined[1] and len(joined[0]) == 600 * 2 + 60 * 3


@pytest.mark.parametrize("call", [
    lambda m: m.insert(1),
    lambda m: m.insert("a", b"b"),
    lambda m: m.translate(b"//depot/x"),
    lambda m: m.translate("//depot/x", "up"),
    lambda m: Z8.Map.join(m, "//ws/..."),
    lambda m: Z8.Map.join(m),
])
def test_bad_arguments(call):
    with pytest.raises(TypeError):
        call(make("//depot/... //ws/..."))


def projects_under_a_long_folder(n):
    # Projects under a folder of 100 characters and a global exclusion: seconds of work, each
    # project carved by the exclusion.
    folder = "f" * 100
    m = Z8.Map()
    for i in range(n):
        m.insert(f"//depot/{folder}/p{i}/... //ws/{folder}/p{i}/...")
    m.insert("-//depot/.../*.o //ws/.../*.o")
    return m


def resolved(m):
    m.count()
    return m


LONG_PATH = "//a/" + "x" * 4090 + "z"


def overlays_met_late(n):
    # n overlays above the include that maps //a/...: LONG_PATH meets each at every position of
    # its last wildcards and fails only at the first, so a translation looks at them all, about
    # half a millisecond each. Overlays carve nothing: the lines resolve at once.
    m = make("//a/... //b/...")
    overlay = "+//a/...y" + "...x" * 9 + "*x" * 9 + "*z"
    for _ in range(n):
        m.insert(overlay)
    return resolved(m)


DISK = make("//ws/... //disk/...")
TENFOLD = make("//a/%%1 //b/" + "%%1" * 10)
LONGER = "//a/" + "x" * (4 << 20)


def many_lines(n):
    m = Z8.Map()
    for i in range(n):
        m.insert(f"//depot/p{i}/... //ws/p{i}/...")
    return resolved(m)


def outcome(call):
    """What call() gives, or the text of the RuntimeError it raises."""
    try:
        return call()
    except RuntimeError as e:
        return str(e)


# One match that compares a run of 7,000 characters at every place of the path; one pair of lines
# whose join search looks for four 'y' in a literal in every way, to its own allowance.
ONE_MATCH = ("//a/..." + "a" * 7000 + "b...z //b/...", "//a/" + "a" * 14000 + "z")
PAIR = ("//a/" + "y" * 4000 + "x", "//a/" + "...y" * 4 + "...x")

# Map work of about a second, and the call that does it.
WORK = {
    "one_match": (lambda: make(ONE_MATCH[0]), lambda m: m.translate(ONE_MATCH[1])),
    "one_pair": (lambda: resolved(make("//s/f " + PAIR[0])),
                 lambda m: outcome(lambda: Z8.Map.join(m, make(PAIR[1] + " //b/x")).count())),
    "one_pair_resolved": (lambda: make(PAIR[0] + " //w/1", PAIR[1] + " //w/2"),
                          lambda m: outcome(m.count)),
    "resolve": (lambda: projects_under_a_long_folder(10000), lambda m: m.count()),
    "compile": (lambda: make(*[f"//a/{k}/{'x' * (1 << 20)}/... //b/{k}/..." for k in range(20)]),
                lambda m: m.count()),
    "join": (lambda: resolved(projects_under_a_long_folder(10000)),
             lambda m: Z8.Map.join(m, DISK).count()),
    "join_unread": (lambda: projects_under_a_long_folder(10000),
                    lambda m: Z8.Map.join(m, make("//ws/... //disk/...")).count()),
    "reverse": (lambda: resolved(projects_under_a_long_folder(10000)),
                lambda m: m.reverse().count()),
    "translate": (lambda: overlays_met_late(2000), lambda m: m.translate(LONG_PATH)),
    "translate_array": (lambda: overlays_met_late(2000), lambda m: m.translate_array(LONG_PATH)),
    "translate_long": (lambda: TENFOLD, lambda m: len(m.translate(LONGER))),
    "as_array": (lambda: many_lines(200000), lambda m: len(m.as_array())),
    "lhs": (lambda: many_lines(200000), lambda m: len(m.lhs())),
    "repr": (lambda: many_lines(200000), lambda m: len(repr(m))),
    "clear": (lambda: many_lines(200000), lambda m: (m.clear(), m.count())),
}


class CtrlC:
    """Ctrl-C from outside (the map work holds the interpreter lock): a shell that sends this
    process SIGINT delay seconds after press(). It is started ahead, so that its start-up is no
    part of the delay, and sends nothing unless pressed."""

    def __init__(self, delay):
        self.shell = subprocess.Popen(
            ["/bin/sh", "-c", "read go && sleep %.3f && kill -INT %d" % (delay, os.getpid())],
            stdin=subprocess.PIPE)

    def press(self):
        self.shell.stdin.write(b"go\n")
        self.shell.stdin.flush()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.shell.stdin.close()
        self.shell.wait()


def cpu_of(call, *args):
    """What call(*args) returns, and the CPU seconds it took."""
    start = time.process_time()
    result = call(*args)
    return result, time.process_time() - start


@pytest.mark.parametrize("work", list(WORK))
def test_ctrl_c_ends_map_work(work):
    # The work, when nothing interrupts it, looks for Ctrl-C many times as it goes (by the work
    # done, however long its lines, its paths or its output); Ctrl-C at its third look ends it
    # there with KeyboardInterrupt. The map keeps its lines (a resolution is made again at the
    # next read; a clear leaves it empty all the same) and the call then gives the whole result.
    build, run = WORK[work]
    before = Z8API._map_looks()
    done = run(build())
    assert Z8API._map_looks() - before >= 10
    m = build()
    before = Z8API._map_looks(3)
    with pytest.raises(KeyboardInterrupt):
        run(m)
    assert Z8API._map_looks() - before == 3
    assert run(m) == done
    if work == "resolve":
        folder = "f" * 100
        assert m.translate(f"//depot/{folder}/p7/a.c") == f"//ws/{folder}/p7/a.c"
        assert m.translate(f"//depot/{folder}/p7/a.o") is None


def test_ctrl_c_runs_the_programs_own_handler_once():
    # A SIGINT handler of the program's own that raises nothing runs once for the Ctrl-C that
    # came during the work, and the call goes on to its whole result.
    build, run = WORK["resolve"]
    done, took = cpu_of(run, build())
    calls = []
    m = build()
    previous = signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
    try:
        with CtrlC(took / 5) as ctrl_c:
            ctrl_c.press()
            assert run(m) == done
            ran = list(calls)
        time.sleep(0.1)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert ran == calls == [signal.SIGINT]


@pytest.mark.parametrize("action", ["count", "clear", "insert"])
def test_a_signal_handler_never_meets_a_map_at_work(action):
    # A SIGALRM handler that uses the map being resolved runs once the call has returned (the
    # work runs no Python code), or is refused as busy: it never sees lines half made, and a line
    # it inserts is never lost.
    _, took = cpu_of(lambda m: m.count(), projects_under_a_long_folder(5000))
    m = projects_under_a_long_folder(5000)
    outcome = []

    def handler(signum, frame):
        try:
            if action == "count":
                outcome.append(m.count())
            elif action == "clear":
                outcome.append(m.clear())
            else:
                outcome.append(m.insert("//extra/... //x/..."))
        except RuntimeError as e:
            outcome.append(e)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, took / 4)
        lines = m.count()
        for _ in range(100):
            if outcome:
                break
            time.sleep(0.05)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(outcome) == 1
    if isinstance(outcome[0], RuntimeError):
        assert "in use" in str(outcome[0]) and m.count() == lines
    elif action == "count":
        assert outcome == [lines]
    elif action == "clear":
        assert m.count() == 0
    else:
        assert m.translate("//extra/f") == "//x/f" and m.count() == lines + 1


def test_a_map_in_use_refuses_calls(monkeypatch):
    # A join runs Python code (the package's Map class makes the new map) while its maps are in
    # use: each call on them from there is refused, and the join goes on as if none was made.
    # A class that hands back a map in use makes the join fail rather than replace its lines.
    a = make("//depot/... //ws/...")
    b = make("//ws/x/... //local/x/...")
    lines = (a.as_array(), b.as_array())
    package_map = Z8.Map
    refused = []

    def made():
        for call in (a.count, b.lhs, a.as_array, lambda: repr(b), lambda: a.translate("//depot/f"),
                     lambda: b.translate_array("//ws/x/f"), a.reverse, b.clear,
                     lambda: a.insert("//more/... //m/..."), lambda: Z8API.Z8Map.join(b, a)):
            try:
                call()
            except RuntimeError as e:
                refused.append(str(e))
        return package_map()

    monkeypatch.setattr(Z8, "Map", made)
    j = Z8API.Z8Map.join(a, b)
    assert refused == ["Z8.Map is in use: a call on it has not returned yet"] * 10
    assert j.as_array() == ["//depot/x/... //local/x/..."]
    assert (a.as_array(), b.as_array()) == lines

    monkeypatch.setattr(Z8, "Map", lambda: a)
    with pytest.raises(RuntimeError, match="in use"):
        Z8API.Z8Map.join(a, b)
    assert (a.as_array(), b.as_array()) == lines


SCRIPT_MAP_WORK = """
local C = Varnok.Core.Client
function preCommand()
  local folder = string.rep('f', 100)
  local m = Z8.Map.new()
  for i = 0, 24999 do
    m:insert('//depot/' .. folder .. '/p' .. i .. '/... //ws/' .. folder .. '/p' .. i .. '/...')
  end
  m:insert('-//depot/.../*.o //ws/.../*.o')
  local mark = io.open(os.getenv('MAP_MARK'), 'w') mark:close()
  local start = os.clock()
  local n = m:count()
  C.ClientMsg(n .. ' lines in ' .. (os.clock() - start))
  return C.Action.PASS
end
"""


def test_ctrl_c_ends_a_scripts_map_work(server, ws, monkeypatch):
    # A hook that resolves a view of seconds: Ctrl-C while it resolves ends the script's map
    # work (as a script error) and the command with KeyboardInterrupt, having used far less CPU
    # than the resolution.
    (ws / "maps.53.lua").write_text(SCRIPT_MAP_WORK)
    os.chmod(ws / "maps.53.lua", 0o644)
    mark = ws / "resolving"
    monkeypatch.setenv("Z8EXTENSIONS", "maps")
    monkeypatch.setenv("MAP_MARK", str(mark))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.enable_extensions()
    a.exception_level = 0
    a.connect()
    try:
        for _ in range(2):  # the second as the interrupted one runs: in the memory the first freed
            said = a.run("echo", "whole")[0]
            lines, took = said.split(": ")[1].split(" lines in ")
            took = float(took)
        assert int(lines) > 25000

        # The command releases the interpreter lock: a thread presses Ctrl-C once the map
        # work has begun, noting the CPU time the work's thread (this one) has used by then.
        mark.unlink()
        work_cpu = time.pthread_getcpuclockid(threading.get_ident())
        pressed = []

        def press():
            for _ in range(6000):
                if mark.exists():
                    pressed.append(time.clock_gettime(work_cpu))
                    os.kill(os.getpid(), signal.SIGINT)
                    return
                time.sleep(0.005)
        watcher = threading.Thread(target=press)
        watcher.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                a.run("echo", "interrupted")
                time.sleep(took * 2)  # the interrupt comes here when the work did not see it
            used = time.clock_gettime(work_cpu) - pressed[0]
        finally:
            watcher.join()
        assert used < took / 3, (took, used)
    finally:
        if a.connected():
            a.disconnect()


# Joins that lose lines fail; reverse swaps the lines read.

def test_joins_with_a_pair_over_maxwild_raise_runtime_error():
    # The pair of two '*' against two '*' makes two numbered wildcards: past map.maxwild 1 that
    # pair yields nothing, and the join would map paths the second map excludes.
    view = make("//depot/*/*/... //ws/*/*/...", "//depot/p/... //ws/p/...")
    protect = make("//ws/... //ws/...", "-//ws/*/*/secret/... //ws/*/*/secret/...")
    assert Z8.Map.join(view, protect).translate("//depot/a/b/secret/f") is None
    with tunable("map.maxwild", 1):
        with pytest.raises(RuntimeError) as e:
            Z8.Map.join(view, protect)
        assert type(e.value) is RuntimeError and str(e.value) == MAX_WILD
        # A join that meets nothing is an empty map.
        assert Z8.Map.join(view, make("//other/... //o/...")).as_array() == []
        # A resolution whose carve needs two numbered wildcards fails, saying so, where the
        # older line left wider would map //ws/a/b/x/f back to //depot/a/b/x/f.
        carved = make("//depot/*/*/... //ws/*/*/...", "//depot/*/*/x/... //ws/new/*/*/x/...")
        for read in (lambda: carved.translate("//ws/a/b/x/f", 0), carved.count):
            with pytest.raises(RuntimeError) as e:
                read()
            assert str(e.value) == RESOLVE_MAX_WILD


def test_reading_after_more_inserts_is_one_resolution_and_reverse_swaps_the_lines_read():
    lines = [f"//depot/p{k}/... //ws/p{k}/..." for k in range(30)] + [
        "-//depot/.../*.o //ws/.../*.o", "-//depot/.../tmp/... //ws/.../tmp/..."]
    m = make(*lines)
    first = m.count()
    m.insert("//extra/... //ws/extra/...")
    once = make(*lines, "//extra/... //ws/extra/...")
    assert m.as_array() == once.as_array() and m.count() == first + 1
    # The lines read, swapped; and-lines then translate as the lines swapped were resolved.
    m = make("//a/x/* //w/x/*", "//a/*/... //w/*/...", "+//a/*/*.c //w/*/*.c", "&//b/... //w/...")
    assert m.as_array() == [
        "//a/x/* //w/x/*", "//a/*/... //w/*/...", "-//a/%%1/... //w/%%1/...",
        "+//a/*/*.c //w/*/*.c", "-//a/%%1/%%2.c //w/%%1/%%2.c", "&//b/... //w/..."]
    r = m.reverse()
    assert type(r) is Z8API.Z8Map
    assert r.as_array() == [
        "//w/x/* //a/x/*", "//w/*/... //a/*/...", "-//w/%%1/... //a/%%1/...",
        "+//w/*/*.c //a/*/*.c", "-//w/%%1/%%2.c //a/%%1/%%2.c", "&//w/... //b/..."]
    assert (r.translate("//w/a/f"), r.translate_array("//w/a/f")) == ("//b/a/f", ["//b/a/f"])
    assert r.reverse().as_array() == m.as_array()



# ---- The ways people build maps, each read as the same lines inserted at once ----

SHAPES = {
    "projects": lambda i: f"//depot/p{i}/... //ws/p{i}/...",
    "exclusions under a root": lambda i: (
        "//depot/... //ws/..." if i == 0 else f"-//depot/p{i}/... //ws/p{i}/..."),
    "carving exclusions": lambda i: (
        f"-//depot/p{i // 2}/tmp/... //ws/p{i // 2}/tmp/..." if i % 2
        else f"//depot/p{i // 2}/... //ws/p{i // 2}/..."),
    "long folder": lambda i: f"//depot/{'f' * 100}/p{i}/... //ws/p{i}/...",
}


def probes(lines):
    """Paths of both sides that some lines map or exclude, and one that no line maps."""
    paths = ["//other/a/f"]
    for at in range(0, len(lines), 1 + len(lines) // 40):
        for line in lines[at:at + 2]:
            paths += [half.replace("...", "a/f", 1) for half in line.lstrip("-").split(" ")]
    return paths


def reads(m, paths):
    return (m.count(), m.as_array(), [(m.translate(p), m.translate_array(p), m.translate(p, 0))
                                      for p in paths])


def read_after_each(m, i, paths):
    if i % 2:
        m.translate(paths[i % len(paths)])
    else:
        m.count()


def count_after_each_hundred(m, i, paths):
    if i % 100 == 99:
        m.count()


# Reading after each line resolves all the lines each time: those runs are shorter. (The native
# tests of the same ways lower the byte ceiling, so that a map that counted its lines again at
# each read fails there within a few dozen reads.)
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("after, n", [(read_after_each, 200), (count_after_each_hundred, 2000)])
def test_ways_of_building_a_map_read_as_the_lines_inserted_at_once(shape, after, n):
    lines = [SHAPES[shape](i) for i in range(n)]
    paths = probes(lines)
    m = Z8.Map()
    for i, line in enumerate(lines):
        m.insert(line)
        after(m, i, paths)
    assert reads(m, paths) == reads(make(*lines), paths)

# ---- The program's own SIGINT handler, when Ctrl-C comes during map work ----

def under_asyncio(m, run, ctrl_c, calls):
    """run(m) in an event loop whose SIGINT handler notes each call."""
    async def main():
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGINT, calls.append, "asyncio")
        try:
            ctrl_c.press()
            result = run(m)
            await asyncio.sleep(0.3)  # the loop reads the wakeup bytes and runs the callbacks
            return result
        finally:
            loop.remove_signal_handler(signal.SIGINT)
    return asyncio.run(main())


def under_handler(action):
    def call(m, run, ctrl_c, calls):
        previous = signal.signal(signal.SIGINT, lambda signum, frame: calls.append(action(m)))
        try:
            ctrl_c.press()
            result = run(m)
            time.sleep(0.1)
            return result
        finally:
            signal.signal(signal.SIGINT, previous)
    return call


def raise_lookup_error(m):
    raise LookupError("from the handler")


@pytest.mark.parametrize("call, outcome, calls_made", [
    # One SIGINT is one wakeup byte: the loop runs its callback once.
    (under_asyncio, 0, ["asyncio"]),
    # A handler that uses the map: the work stops, the handler's call succeeds, and the call
    # starts again on the lines as they are then.
    (under_handler(lambda m: m.insert("//extra/... //x/...")), 1, [None]),
    (under_handler(raise_lookup_error), LookupError, []),
], ids=["asyncio", "handler-uses-the-map", "handler-raises"])
def test_ctrl_c_during_map_work_runs_the_programs_handler_once(call, outcome, calls_made):
    build, run = WORK["resolve"]
    done, took = cpu_of(run, build())
    m = build()
    calls = []
    with CtrlC(took / 5) as ctrl_c:
        if outcome is LookupError:
            with pytest.raises(LookupError):
                call(m, run, ctrl_c, calls)
        else:
            assert call(m, run, ctrl_c, calls) == done + outcome
    time.sleep(0.1)
    assert calls == calls_made
    if outcome == 1:
        assert m.translate("//extra/f") == "//x/f"
