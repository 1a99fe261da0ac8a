# Forms in Python: parse_spec, format_spec and define_spec with their errors, forms in tagged
# output (as form text and as tagged fields) and as input, the splitting of tagged keys into
# lists, and the encoding of tagged values.
import sys
import warnings

import pytest

import Z8
from standin import forms

CLIENT_TEXT = (
    "# A client form.\n\n"
    "Client:\tws1\n\n"
    "Root:\t/home/ws1\n\n"
    "Options:\tnoallwrite noclobber\n\n"
    "Description:\n\tFirst line.\n\n\t  Indented # text.\n\n"
    "View:\n\t//depot/... //ws1/...\n\t\"//depot/a b/...\" \"//ws1/a b/...\"\n"
)

CLIENT = {
    "Client": "ws1",
    "Root": "/home/ws1",
    "Options": "noallwrite noclobber",
    "Description": "First line.\n\n  Indented # text.\n",
    "View": ["//depot/... //ws1/...", '"//depot/a b/..." "//ws1/a b/..."'],
}

# The same form as the client writes it: fields in the definition's order.
CLIENT_FORMATTED = (
    "Client:\tws1\n\n"
    "Description:\n\tFirst line.\n\t\n\t  Indented # text.\n\n"
    "Root:\t/home/ws1\n\n"
    "Options:\tnoallwrite noclobber\n\n"
    "View:\n\t//depot/... //ws1/...\n\t\"//depot/a b/...\" \"//ws1/a b/...\"\n"
)

BUILTIN_TYPES = ["branch", "change", "client", "depot", "group", "job", "label", "ldap",
                 "protect", "remote", "repo", "server", "spec", "stream", "triggers",
                 "typemap", "user"]


def test_parse_and_format_with_builtin_definitions():
    a = Z8.Z8()
    form = a.parse_spec("client", CLIENT_TEXT)
    assert isinstance(form, Z8.Spec)
    assert form == CLIENT
    # The form knows its fields, whatever their case.
    assert form.permitted_fields()["view"] == "View"
    assert form._root == "/home/ws1"
    assert a.format_spec("client", form) == CLIENT_FORMATTED
    assert a.parse_spec("client", CLIENT_FORMATTED) == CLIENT

    # A single str stands for a list of one; a plain dict is written as well.
    assert a.format_spec("client", {"Client": "c", "View": "//a/... //c/a/..."}) == \
        "Client:\tc\n\nView:\n\t//a/... //c/a/...\n"
    for t in BUILTIN_TYPES:
        assert a.parse_spec(t, "") == {}, t


def test_unknown_types_and_bad_forms():
    a = Z8.Z8()
    for method, args in (("parse_spec", ("foo", "Foo:\tx\n")), ("format_spec", ("foo", {}))):
        with pytest.raises(Z8.Z8Exception) as e:
            getattr(a, method)(*args)
        assert e.value.value == ["[Z8.%s()] No spec definition for foo objects." % method,
                                 [], []]
    with pytest.raises(Z8.Z8Exception) as e:
        a.parse_spec("client", "Client:\tc\n\nBogus:\tx\n")
    assert e.value.value[0] == \
        "[Z8.parse_spec()] Error detected at line 3.\nUnknown field name 'Bogus'.\n"
    with pytest.raises(Z8.Z8Exception) as e:
        a.parse_spec("client", 'Root:\t"/no end\n')
    assert e.value.value[0] == ("[Z8.parse_spec()] Error detected at line 2.\n"
                                "No matching end quote in '\"/no end'.\n")
    with pytest.raises(TypeError, match="^Second argument needs to be a dictionary$"):
        a.format_spec("client", [("Client", "c")])

    a.exception_level = 0
    assert a.parse_spec("foo", "") is False
    assert a.format_spec("foo", {}) is False
    assert a.parse_spec("client", "Bogus:\tx\n") is False

    # A value of the wrong type is left out, with a TypeError warning.
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        assert a.format_spec("client", {"Client": "c", "Root": 5}) == "Client:\tc\n"
        assert a.format_spec("client", {"View": ["//a/... //c/...", 7]}) == \
            "View:\n\t//a/... //c/...\n"
        assert a.format_spec("client", {"View": 7}) == ""
    assert [(x.category, str(x.message)) for x in w] == [
        (TypeError, "PythonSpecData::GetLine: value is not of type String"),
        (TypeError, "PythonSpecData::GetLine: value is not of type String"),
        (TypeError, "PythonSpecData::GetLine: value is not of type String or List"),
    ]


def test_define_spec_until_disconnect(z8):
    assert z8.define_spec("client", "Client;;Extra;type:llist;;") is True
    assert z8.parse_spec("client", "Extra:\n\tone\n\ttwo\n") == {"Extra": ["one", "two"]}
    assert z8.format_spec("client", {"Client": "c", "Root": "/r"}) == "Client:\tc\n"
    z8.define_spec("gadget", "Gadget;;Tags;type:wlist;words:2;;")
    assert z8.parse_spec("gadget", "Gadget:\tg\n\nTags:\n\ta b\n") == \
        {"Gadget": "g", "Tags": ["a b"]}
    z8.disconnect()
    assert z8.parse_spec("client", CLIENT_TEXT) == CLIENT
    with pytest.raises(Z8.Z8Exception, match="No spec definition for gadget objects"):
        z8.parse_spec("gadget", "")


def test_forms_in_tagged_output(z8):
    want = dict(forms.default_form("client", "ws1"))
    out = z8.run("client", "-o", "ws1")
    assert len(out) == 1 and isinstance(out[0], Z8.Spec)
    assert out[0] == want

    # As tagged fields, with the server's extra tags added.
    out = z8.run("client", "-o", "--fields", "ws1")
    assert isinstance(out[0], Z8.Spec)
    assert out[0] == dict(want, ServerName="standin")

    # Without a definition a form is a plain dict of what was sent.
    out = z8.run("client", "-o", "--nodef", "ws1")
    assert out == [{"data": forms.format_form(forms.DEFINITIONS["client"], want)}]

    # The server's definition replaced the built-in one: it knows no Host field.
    with pytest.raises(Z8.Z8Exception, match="Unknown field name 'Host'"):
        z8.parse_spec("client", "Host:\th\n")
    assert z8.parse_spec("client", "Owner:\to\n") == {"Owner": "o"}


def test_form_output_that_does_not_parse(z8):
    z8.exception_level = 1
    with pytest.raises(Z8.Z8Exception):
        z8.run("client", "-o", "--data", "Client:\tc\n\nBogus:\tx\n", "ws1")
    assert z8.errors == ["Error detected at line 3.\nUnknown field name 'Bogus'."]
    with pytest.raises(Z8.Z8Exception):
        z8.run("widget", "-o", "--def", "Widget;type:Wlist;;", "w")
    assert z8.errors == ["Unknown type 'Wlist' for field 'Widget'."]


def test_forms_to_a_handler(z8):
    class Handler(Z8.OutputHandler):
        def __init__(self):
            self.stats = []

        def outputStat(self, stat):
            self.stats.append(stat)
            return Z8.OutputHandler.HANDLED

    z8.handler = Handler()
    assert z8.run("widget", "-o", "w1") == []
    assert z8.handler.stats == [forms.default_form("widget", "w1")]
    assert isinstance(z8.handler.stats[0], Z8.Spec)


def test_form_as_input(z8, server):
    form = z8.parse_spec("client", CLIENT_TEXT)
    z8.input = form
    assert z8.run("client", "-i") == ["client ws1 saved."]
    sent = [m for m in server.record if m.func == "dm-SpecIn"]
    # Written under the definition that came with the request (the server's, which has Owner
    # but no Host), in its order.
    assert sent[-1].get("data") == (
        "Client:\tws1\n\nRoot:\t/home/ws1\n\nOptions:\tnoallwrite noclobber\n\n"
        "Description:\n\tFirst line.\n\t\n\t  Indented # text.\n\n"
        "View:\n\t//depot/... //ws1/...\n\t\"//depot/a b/...\" \"//ws1/a b/...\"\n")
    assert z8.run("client", "-o", "ws1") == [CLIENT]

    # A request without a definition uses the one known for the command's form type.
    z8.disconnect()
    z8.connect()
    z8.input = {"Client": "ws2", "Root": "/r2"}
    assert z8.run("client", "-i", "--nodef") == ["client ws2 saved."]
    assert z8.run("client", "-o", "ws2") == [{"Client": "ws2", "Root": "/r2"}]
    z8.input = {"Widget": "w"}
    with pytest.raises(Z8.Z8Exception):
        z8.run("widget", "-i", "--nodef")
    assert z8.errors[0] == "No specdef available. Cannot convert dict to a Quarlane form"


INJECTED = {"Client": "ws1\nOwner: mallory", "Owner": "alice", "Root": "/r"}
LINE_BREAK = "Line break outside double quotes in field 'Client'."


def test_line_end_in_a_value_never_makes_a_field(z8, server):
    # A field of one line cannot carry a line end: the form is refused, not written.
    with pytest.raises(Z8.Z8Exception) as e:
        z8.format_spec("client", INJECTED)
    assert e.value.value == ["[Z8.format_spec()] " + LINE_BREAK, [], []]
    z8.exception_level = 0
    assert z8.format_spec("client", INJECTED) is None
    z8.exception_level = 2

    # As input the command fails and the server gets no form (and says so).
    z8.input = INJECTED
    with pytest.raises(Z8.Z8Exception):
        z8.run("client", "-i")
    assert z8.errors[0] == LINE_BREAK
    assert [m.get("data") for m in server.record if m.func == "dm-SpecIn"] == [""]

    # Within double quotes a line end reads back as itself.
    form = {"Client": "c", "View": ['"//depot/a\nb/..." //c/x/...']}
    text = z8.format_spec("client", form)
    assert text == 'Client:\tc\n\nView:\n\t"//depot/a\nb/..." //c/x/...\n'
    assert z8.parse_spec("client", text) == form


def test_tagged_form_with_a_line_end_in_a_field(z8, pairs):
    assert z8.run("pairs", "specdef", "Client;;Owner;;", "specFormatted", "",
                  "Client", "ws1\nOwner: mallory") == [False]


@pytest.fixture
def pairs(server):
    """A command "pairs N1 V1 N2 V2 ..." that sends one tagged record of those variables."""
    def handler(s, cmd):
        a = cmd.raw_args
        s.tagged([(a[i], a[i + 1]) for i in range(0, len(a) - 1, 2)])
    server.register("pairs", handler)
    return server


@pytest.mark.parametrize("sent, want", [
    (["depotFile0", "a", "depotFile1", "b"], {"depotFile": ["a", "b"]}),
    (["otherOpen0,0", "u1", "otherOpen0,1", "u2", "otherOpen1,0", "u3"],
     {"otherOpen": [["u1", "u2"], ["u3"]]}),
    (["rev2", "x"], {"rev": [None, None, "x"]}),
    (["attr-x3", "v", "openattr-y0", "w"], {"attr-x3": "v", "openattr-y0": "w"}),
    (["change", "1", "change", "2"], {"change": "1", "changes": "2"}),
    (["12", "n"], {"": [None] * 12 + ["n"]}),
    # A base that already holds a value keeps it; the indexed value keeps its whole key.
    (["type", "text", "type0", "binary"], {"type": "text", "type0": "binary"}),
    # Nested indexing into an element that is not a list keeps the whole key.
    (["a0", "x", "a0,1", "y"], {"a": ["x"], "a0,1": "y"}),
    # An index past the bound pads nothing: the whole key stays.
    (["depotFile999999999", "far"], {"depotFile999999999": "far"}),
    (["depotFile0,99999999999999999999", "far"], {"depotFile0,99999999999999999999": "far"}),
])
def test_tagged_keys(z8, pairs, sent, want):
    assert z8.run("pairs", *sent) == [want]


@pytest.mark.parametrize("encoding, want", [
    ("", {"name": "caf\ufffd", "index": ["\u00e9"]}),
    # Every text of the server follows the encoding, the names too.
    ("raw", {b"name": b"caf\xe9", b"index": [b"\xc3\xa9"]}),
    ("latin-1", {"name": "caf\u00e9", "index": ["\u00c3\u00a9"]}),
])
def test_encoding_of_tagged_values(z8, pairs, encoding, want):
    z8.encoding = encoding
    assert z8.run("pairs", b"name", b"caf\xe9", b"index0", "\u00e9") == [want]


def test_record_of_the_same_names_decodes_its_own_bytes(z8, pairs):
    # Under an encoding where ASCII bytes are other letters, a value whose bytes are those of
    # the text the record before it made is still decoded by the encoding.
    z8.encoding = "cp037"
    assert z8.run("pairs", b"\x92", b"\x81\x82") == [{"k": "ab"}]
    assert z8.run("pairs", b"\x92", b"ab") == [{"k": "/\u00c2"}]


def test_long_value_is_not_kept_after_its_record(z8, pairs):
    # Records of one shape are made from the first one's dict, but neither that dict nor the
    # one kept to be filled again keeps a long text alive: the result holds the only references.
    for _ in range(3):
        out = z8.run("pairs", "short", "x", "long", "y" * 100000)
        refs = sys.getrefcount(out[0]["long"])  # the dict's and the call's own
        holders = sys.getrefcount(out[0])  # the list's and the call's own
        assert (refs, holders) == (2, 2) and out[0] == {"short": "x", "long": "y" * 100000}


def test_each_record_of_one_shape_is_its_own_dict(z8, pairs):
    # The dict of a record that the program let go unchanged is filled again for the next
    # record of its shape: every result still holds exactly its own values in order, and a dict
    # the program kept, or changed before letting it go, is never touched again.
    kept = []
    for i in range(300):
        a, b = str(i % 3), "xyz"[i % 2] * (300 if i % 7 == 5 else 1)
        out = z8.run("pairs", "a", a, "b", b)
        assert [list(d.items()) for d in out] == [[("a", a), ("b", b)]]
        if i % 140 == 3:
            kept.append((out[0], {"a": a, "b": b}))
        if i % 140 == 100:
            out[0]["added"] = i
        del out
    assert [d for d, _ in kept] == [want for _, want in kept]


def test_encoding_that_cannot_decode(z8, pairs):
    z8.encoding = "ascii"
    with pytest.raises(UnicodeDecodeError):
        z8.run("pairs", b"name", b"caf\xe9")


@pytest.fixture
def records(server):
    """A command "records N N1 V1 N2 V2 ..." that sends N tagged records of those variables."""
    def handler(s, cmd):
        a = cmd.raw_args
        for _ in range(int(a[0])):
            s.tagged([(a[i], a[i + 1]) for i in range(1, len(a) - 1, 2)])
    server.register("records", handler)
    return server


def test_padding_of_sparse_indexes_is_bounded_per_command(z8, records):
    # Indexes in order, and the odd gap, convert in every record however many there are.
    ordinary = ["depotFile0", "a", "depotFile1", "b", "otherOpen0,1", "u", "rev2", "r"]
    assert z8.run("records", "3000", *ordinary) == \
        [{"depotFile": ["a", "b"], "otherOpen": [[None, "u"]], "rev": [None, None, "r"]}] * 3000
    # Padding is paid for by the bytes of the indexed keys and values the command has sent, at
    # most 64 entries a byte and a little more: of a gap wider than that, the first record is
    # padded as ever, a share of the rest too, and the others keep their whole key. The next
    # command pays afresh.
    out = z8.run("records", "100", "x1000", "y")
    assert all(d in ({"x": [None] * 1000 + ["y"]}, {"x1000": "y"}) for d in out)
    padded = sum(1000 for d in out if "x" in d)
    assert "x" in out[0] and "x1000" in out[-1] and padded <= 64 * 100 * len("x1000y") + 1024
    assert z8.run("records", "1", "x1000", "y") == [{"x": [None] * 1000 + ["y"]}]
    # A million entries are paid for by no short record, nor by a thousand of them.
    assert z8.run("records", "3", "x1048576", "y", "n1048576,2", "z") == \
        [{"x1048576": "y", "n1048576,2": "z"}] * 3
    assert z8.run("records", "1000", "x1048576", "y") == [{"x1048576": "y"}] * 1000
