# Stand-in server commands for the Python binding's tests and the demo
# (used with --scenarios tests/python/pyscenarios.py, or register_module in-process).

import time

from standin import wire

OUTPUT_SUBCODE = 950


def _msg(s, severity, text, generic=0):
    s.message("%text%", {"text": text}, severity=severity, subcode=OUTPUT_SUBCODE,
              generic=generic)


def text(s, cmd):
    """Each argument as client-OutputText."""
    for a in cmd.args:
        s.text(a)


# Output text that is not all valid UTF-8: bad bytes, sequences cut short (also at the end),
# overlong forms, surrogates, values above U+10FFFF, next to valid characters of every length.
BAD_TEXT = [
    b"caf\xe9 na\xefve", b"ab\xe2\x82", b"\xc0\xaf\xc1\xbf", b"\xe0\x80\xaf\xe0\xa0",
    b"\xed\xa0\x80\xed\x9f\xbf", b"\xf4\x90\x80\x80\xf4\x8f\xbf\xbf\xf5\xff",
    b"\xf0\x9f\x98\x80\xf0\x9f\x98", b"\x80\xbf\xc3\xa9\xe9", b"\xf0\x80\x80\x80a\xf8",
    bytes(range(256)),
    bytes((i * 2654435761 >> 11) & 0xFF for i in range(5000)),
    b"\xe2\x82\xac" * 300 + b"\xe2",
]


def badtext(s, cmd):
    """Each of BAD_TEXT as client-OutputText."""
    for t in BAD_TEXT:
        s.text(t)


def binary(s, cmd):
    """Bytes 0, 1, 10, 255 as client-OutputBinary."""
    s.binary(b"\x00\x01\x0a\xff")


def warn(s, cmd):
    """Each argument as a warning message."""
    for a in cmd.args or ["requested warning"]:
        _msg(s, wire.E_WARN, a)


def fatal(s, cmd):
    _msg(s, wire.E_FATAL, "requested fatal failure")


def mixed(s, cmd):
    """A tagged record, an info line, a text block, an info message, a warning and, with
    the argument "error", an error: one of each kind of output."""
    s.tagged({"depotFile0": "//depot/a.c", "depotFile1": "//depot/b.c", "change": "42"})
    s.info("plain info line")
    s.text("some text\n")
    _msg(s, wire.E_INFO, "an info message")
    _msg(s, wire.E_WARN, "a warning message", generic=0)
    if "error" in cmd.args:
        _msg(s, wire.E_FAILED, "an error message", generic=17)


def track(s, cmd):
    """Tracking output: the arguments as "--- " lines in one text block."""
    s.text("".join("--- %s\n" % a for a in cmd.args))


def slow(s, cmd):
    """A tagged record, then (after the client had time to cancel) more records."""
    count = int(cmd.args[0]) if cmd.args else 5
    for i in range(count):
        s.tagged({"index": i})
        s.flush()
        time.sleep(0.4)


def prompts(s, cmd):
    """N prompts (default 2); each answer comes back as an info line."""
    count = int(cmd.args[0]) if cmd.args else 2
    for i in range(count):
        reply = s.call_and_wait("client-Prompt", {"data": "Enter %d: " % i,
                                                  "confirm": "dm-PromptReply"})
        s.info(reply.raw("data", b""))


def pause(s, cmd):
    """Waits the given seconds (default 0.5), then one tagged record naming the command."""
    time.sleep(float(cmd.args[0]) if cmd.args else 0.5)
    s.tagged({"done": cmd.args[1] if len(cmd.args) > 1 else "pause"})


def records(s, cmd):
    """Tagged records that share keys and values, with indexed fields and a repeated name, and
    between them one record gathered from two client-FstatPartial messages."""
    for i in range(3):
        s.tagged([("depotFile", "//depot/f%d" % i), ("action", "edit"), ("otherOpen0", "a@w"),
                  ("otherOpen1", "b@w"), ("otherAction0,0", "x"), ("rev", "1"), ("rev", "2")])
        if i == 1:
            s.call("client-FstatPartial", [("depotFile", "//depot/p"), ("action", "edit")])
            s.call("client-FstatPartial", [("otherOpen0", "c@w")])
            s.tagged([("rev", "9"), ("depotFile", "//depot/q")])
    s.tagged([("depotFile", "//depot/last"), ("action", "edit")])


# Runs of tagged records whose names repeat or change from one record to the next: the same
# names, fewer, more, one changed in the middle, a name sharing a prefix, a name that repeats,
# indexed names, a form's variable and no variables.
SHAPES = [
    [("a", "1"), ("b", "2"), ("c", "3")],
    [("a", "4"), ("b", "5"), ("c", "6")],
    [("a", "7"), ("b", "8")],
    [("a", "7"), ("b", "8"), ("c", "9"), ("d", "10")],
    [("a", "1"), ("x", "2"), ("c", "3")],
    [("a", "1"), ("x", "2"), ("cc", "3")],
    [("a", "1"), ("x", "2"), ("cc", "4")],
    [("a", "1"), ("x", "2"), ("c", "5")],
    [("r", "1"), ("r", "2")],
    [("r", "3"), ("r", "4")],
    [("f0", "x"), ("f1", "y")],
    [("f0", "z"), ("f1", "w")],
    [("a", "edit"), ("data", "d")],
    [("a", "edit"), ("data", "e")],
    [],
    [],
    # Text that is ASCII but for one character, placed in the first eight bytes, after them and
    # last, in values short and long.
    [("a", "\u00e9t\u00e9"), ("b", "summer \u00e9t\u00e9"), ("c", "x" * 63 + "\u00e9"),
     ("d", "y" * 64), ("e", "z" * 65)],
    # One shape whose values are each the same as in the record that made it, or not.
    [("p", "edit"), ("q", "text"), ("r", "//depot/a"), ("s", "\u00e9t\u00e9"), ("t", ""),
     ("u", "v" * 300)],
    [("p", "add"), ("q", "text"), ("r", "//depot/a"), ("s", "\u00e9t\u00e9"), ("t", ""),
     ("u", "v" * 300)],
    [("p", "edit"), ("q", "binary"), ("r", "//depot/b"), ("s", "\u00e9t\u00e9!"), ("t", "x"),
     ("u", "w" * 300)],
]


def shapes(s, cmd):
    """Each of SHAPES as a tagged record."""
    for record in SHAPES:
        s.tagged(record)


SCENARIOS = {
    "text": text,
    "binary": binary,
    "warn": warn,
    "fatal": fatal,
    "mixed": mixed,
    "track": track,
    "slow": slow,
    "prompts": prompts,
    "pause": pause,
    "records": records,
    "shapes": shapes,
    "badtext": badtext,
}
