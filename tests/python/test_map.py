# The map type: lines inserted in their text forms and read back, translation both ways, reverse
# and join (which makes the companion package's Map).
import os
import subprocess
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
        m.insert(f"-//a/{'(' * 38}/x{k} //d/{k}")
    return m


def onto_one_directory():
    # Each of 2,000 lines carves every older line: far more pairs than the lines and their
    # exclusions justify.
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
    for bad in (m, onto_one_directory()):
        for read in (lambda: bad.translate("//a/b"), lambda: bad.translate_array("//a/b", 0),
                     bad.count, bad.reverse, bad.lhs, bad.rhs, bad.as_array, lambda: repr(bad),
                     lambda: Z8.Map.join(bad, good), lambda: Z8.Map.join(good, bad)):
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


def empty_join(j):
    return (type(j), j.count(), j.translate("//a1/f"), j.translate_array("//a1/f"), j.lhs(),
            j.rhs(), j.as_array(), repr(j))


EMPTY = (Z8.Map, 0, None, None, [], [], [], "Z8.Map object: (empty)")


def test_joins_past_their_limit_are_empty():
    # Ten overlays onto one directory, each meeting each of ten lines below it: 100 lines, which
    # reach min(map.joinmax2, 10 + 10 + map.joinmax1) once map.joinmax1 is 1.
    a = make(*[f"+//a{k}/... //m/..." for k in range(10)])
    b = make(*[f"//m/{k}/... //z/{k}/..." for k in range(10)])
    assert Z8.Map.join(a, b).count() == 100
    z = Z8.Z8()
    saved = z.set_tunable("map.joinmax1", "1")
    try:
        assert empty_join(Z8.Map.join(a, b)) == EMPTY
    finally:
        z.set_tunable("map.joinmax1", str(saved))
    # A join whose pairs search for millions of steps spends its budget: empty too.
    first = make("//a1/... //m/*%%1*%%2*!*/x")
    second = make(*[f"//m/{'(' * 38}/x //r/{k}/x" for k in range(16)])
    assert empty_join(Z8.Map.join(first, second)) == EMPTY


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


@pytest.mark.parametrize("work", ["resolve", "join"])
def test_ctrl_c_ends_map_work(work):
    # What the work takes when nothing interrupts it; then Ctrl-C (SIGINT from another process:
    # the work holds the interpreter lock) a fifth of the way in ends it with KeyboardInterrupt
    # well before its end. An interrupted map keeps its lines and resolves at its next read.
    other = Z8.Map()
    other.insert("//ws/... //disk/...")
    run = (lambda m: m.count()) if work == "resolve" else (lambda m: Z8.Map.join(m, other).count())
    n = 10000
    for _ in range(2):  # the second as the interrupted one runs: in the memory the first freed
        m = projects_under_a_long_folder(n)
        if work == "join":
            resolved = m.count()
        start = time.monotonic()
        done = run(m)
        took = time.monotonic() - start
        if work == "resolve":
            resolved = done

    m = projects_under_a_long_folder(n)
    if work == "join":
        m.count()
    delay = took / 5
    start = time.monotonic()
    presser = subprocess.Popen(["/bin/sh", "-c", "sleep %.3f; kill -INT %d" % (delay, os.getpid())])
    try:
        with pytest.raises(KeyboardInterrupt):
            run(m)
            time.sleep(took)  # the interrupt comes here when the work did not see it
        ended = time.monotonic()
    finally:
        presser.wait()
    assert ended - start - delay < took / 3, (took, ended - start - delay)
    assert m.count() == resolved
    folder = "f" * 100
    assert m.translate(f"//depot/{folder}/p7/a.c") == f"//ws/{folder}/p7/a.c"
    assert m.translate(f"//depot/{folder}/p7/a.o") is None
