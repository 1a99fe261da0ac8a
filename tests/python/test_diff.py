# The built-in diff behind client-CloseDiff in Python: the differences of the server's version
# against the workspace file join the command's output, one line per item, in every form.
import pytest

from standin import workspace


def diff(server, a, path, theirs, **vars):
    def scenario(s, cmd):
        workspace.send_file(s, str(path), theirs, mode="diff", **vars)
        workspace.ack(s)

    server.register("d", scenario)
    return a.run("d")


MINE = "a\nb\nc\nd\n"
THEIRS = "a\nB\nc\nd\n"


@pytest.mark.parametrize("flags,want", [
    (None, ["2c2", "< B", "---", "> b"]),
    ("u", ["@@ -1,4 +1,4 @@", " a", "-B", "+b", " c", " d"]),
    ("c1", ["***************", "*** 1,3 ****", "  a", "! B", "  c", "--- 1,3 ----", "  a",
            "! b", "  c"]),
    ("n", ["d2 1", "a2 1", "b"]),
    ("s", ["add 0 chunks 0 lines", "deleted 0 chunks 0 lines", "changed 1 chunks 1 / 1 lines"]),
    ("ub", ["@@ -1,4 +1,4 @@", " a", "-B", "+b", " c", " d"]),
])
def test_each_form_of_the_server_flags(server, z8ws, ws, flags, want):
    (ws / "f").write_text(MINE)
    assert diff(server, z8ws, ws / "f", THEIRS, type="0", diffFlags=flags) == want
    assert z8ws.errors == []


def test_equal_files_give_no_lines_and_binary_files_one(server, z8ws, ws):
    (ws / "f").write_text(MINE)
    assert diff(server, z8ws, ws / "f", MINE, type="0", diffFlags="u") == []
    (ws / "b").write_bytes(b"\x00\x01")
    assert diff(server, z8ws, ws / "b", b"\x00\x02", type="1") == ["(... files differ ...)"]
    assert diff(server, z8ws, ws / "b", b"\x00\x01", type="1") == []


def test_flags_of_other_letters_are_ignored_by_the_built_in_diff(server, z8ws, ws):
    (ws / "f").write_text(MINE)
    assert diff(server, z8ws, ws / "f", THEIRS, type="0", diffFlags="u+!x") == \
        ["@@ -1,4 +1,4 @@", " a", "-B", "+b", " c", " d"]


def test_utf16_files_are_compared_as_text(server, z8ws, ws):
    # Both sides in UTF-16: the lines come out as text, not as the encoding's bytes.
    (ws / "u").write_bytes("a\nb\u00e9\nc\n".encode("utf-16"))
    got = diff(server, z8ws, ws / "u", "a\nB\u00e9\nc\n".encode("utf-8"), type="O0",
               diffFlags="u")
    assert got == ["@@ -1,3 +1,3 @@", " a", "-B\u00e9", "+b\u00e9", " c"]
