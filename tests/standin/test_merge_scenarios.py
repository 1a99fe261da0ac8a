# Tests of the stand-in's line-based three-way merge: the chunk stream it makes for each kind of
# change, and that the stream's theirs, yours and merged parts give back the three versions.

import random

import pytest

from standin.merge import merge_chunks


@pytest.mark.parametrize("base,theirs,yours,want", [
    ("a\nb\n", "a\nb\n", "a\nb\n", [(15, b"a\nb\n")]),
    ("a\nb\nc\n", "a\nB\nc\n", "a\nb\nc\n",
     [(15, b"a\n"), (5, b"b\n"), (10, b"B\n"), (15, b"c\n")]),
    ("a\nb\nc\n", "a\nb\nc\n", "a\nY\nc\n",
     [(15, b"a\n"), (3, b"b\n"), (12, b"Y\n"), (15, b"c\n")]),
    ("a\nb\nc\n", "a\nN\nc\n", "a\nN\nc\n",
     [(15, b"a\n"), (1, b"b\n"), (14, b"N\n"), (15, b"c\n")]),
    ("a\nb\nc\n", "a\nT\nc\n", "a\nY\nc\n",
     [(15, b"a\n"), (17, b"b\n"), (26, b"T\n"), (28, b"Y\n"), (15, b"c\n")]),
    # A conflict at the start and at the end still gets a common chunk before and after.
    ("b\n", "T\n", "Y\n", [(15, b""), (17, b"b\n"), (26, b"T\n"), (28, b"Y\n"), (15, b"")]),
    ("a\n", "a\nt\n", "a\n", [(15, b"a\n"), (10, b"t\n"), (15, b"")]),
])
def test_each_kind_of_change_has_its_chunks(base, theirs, yours, want):
    assert merge_chunks(base, theirs, yours) == want


def test_the_stream_gives_back_every_version():
    rng = random.Random(5)
    for _ in range(200):
        base = ["l%d\n" % rng.randrange(6) for _ in range(rng.randrange(12))]
        theirs = [x if rng.random() < 0.8 else "t\n" for x in base] + ["t2\n"] * rng.randrange(2)
        yours = [x for x in base if rng.random() < 0.85]
        chunks = merge_chunks("".join(base), "".join(theirs), "".join(yours))
        part = lambda bit: b"".join(d for b, d in chunks if b & bit)  # noqa: E731
        assert part(1) == "".join(base).encode()
        assert part(2) == "".join(theirs).encode()
        assert part(4) == "".join(yours).encode()
