# Long runs of tagged records of one shape, whose values come in the ways a server's do: each
# different, the same in most records, in turns, changing kind halfway. Records of a shape are
# made from the records before them, so every dict is checked against the one that record
# alone gives.
import pytest

import Z8

COUNT = 240


def value(name, i):
    """The value of field name in record i."""
    if name == "time":  # different in every record, short
        return str(1700000000 + 7 * i)
    if name == "path":  # different in every record, long
        return "//depot/main/src/file%07d.c" % i
    if name == "action":  # mostly the same, another one in turns
        return "add" if i % 7 == 0 else "edit"
    if name == "type":
        return "binary+x" if i % 5 == 0 else "text"
    if name == "late":  # different at first, then always the same
        return str(i) if i < 100 else "same"
    if name == "early":  # the same at first, then different
        return "same" if i < 100 else "v%d" % i
    if name == "turns":  # runs of four of two values
        return "A" if i // 4 % 2 else "B"
    if name == "accent":  # not ASCII, in most records the same
        return "caf\u00e9" if i % 3 else "\u00e9t\u00e9 %d" % (i % 2)
    if name == "long":  # too long to be kept at first, then short and the same
        return "l" * 300 if i < 20 else "short"
    if name == "empty":
        return "" if i % 2 else "x"
    raise KeyError(name)


NAMES = ["path", "time", "action", "type", "late", "early", "turns", "accent", "long", "empty"]


def record(i):
    return [(name, value(name, i)) for name in NAMES]


def runs(s, cmd):
    for i in range(COUNT):
        s.tagged(record(i))


@pytest.fixture
def records_server(server):
    server.register("runs", runs)
    return server


def expected(raw=False):
    """Each record as its own conversion gives it, as bytes with the raw encoding."""
    return [[(n.encode(), v.encode()) if raw else (n, v) for n, v in record(i)]
            for i in range(COUNT)]


@pytest.mark.parametrize("raw", [False, True], ids=["text", "raw"])
def test_kept_records_are_each_their_own(records_server, z8, raw):
    if raw:
        z8.encoding = "raw"
    for _ in range(2):  # the second run starts from the shape the first one left
        out = z8.run("runs")
        assert [list(d.items()) for d in out] == expected(raw)
    # A short value that most records have is shared, as their keys are: a few objects serve
    # all of them.
    if not raw:
        for name, common in (("action", "edit"), ("type", "text")):
            assert len({id(d[name]) for d in out if d[name] == common}) <= 4, name


def test_records_let_go_at_once_are_each_their_own(records_server, z8):
    class Copier(Z8.OutputHandler):
        def outputStat(self, stat):
            got.append(list(stat.items()))
            return Z8.OutputHandler.HANDLED

    got = []
    z8.handler = Copier()
    assert z8.run("runs") == []
    assert got == expected()
