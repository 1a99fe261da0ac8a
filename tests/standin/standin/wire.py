# Frames, variable records and the error-message forms of the client/server wire format.
# Written from the protocol's own description, apart from the C++ codec, so that a fault
# on either side shows up as a mismatch instead of cancelling out.

import base64
import struct

HEADER_SIZE = 5
MIN_RECV_BODY = 11            # the smallest body a receiver accepts
MAX_RECV_BODY = 0x1FFFFFFE    # the largest body a receiver accepts
SEND_LIMIT = 0x1FFFFFFF       # a sender refuses bodies of this size or more
MAX_VALUE = 0x7FFFFFFF        # value lengths keep the top bit clear

NOT_PARTNER = "RpcTransport: partner is not a Quarlane client/server."
PARTIAL_READ = "RpcTransport: partial message read"
PARTNER_EXITED = "Partner exited unexpectedly."
TOO_BIG = "Rpc buffer too big to send!"

# Severities of an error message.
E_EMPTY, E_INFO, E_WARN, E_FAILED, E_FATAL = range(5)


class WireError(Exception):
    """A frame or a body that breaks the wire format; the connection cannot go on."""


def to_bytes(value):
    """Turns a value given by a scenario into the bytes that travel: bytes stay, text is
    UTF-8 (received bytes that were not UTF-8 go back unchanged), integers are decimal
    text."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    if isinstance(value, int) and not isinstance(value, bool):
        return str(value).encode("ascii")
    raise TypeError("a variable value must be bytes, str or int, not %s" % type(value).__name__)


def encode_record(name, value):
    """One variable record: name, 0x00, 4-byte little-endian value length, value, 0x00.
    An empty name makes a positional argument."""
    n = to_bytes(name)
    if b"\0" in n:
        raise ValueError("a variable name cannot hold a 0x00 byte: %r" % (n,))
    v = to_bytes(value)
    if len(v) > MAX_VALUE:
        raise ValueError("a variable value must be shorter than 2^31 bytes")
    return b"".join((n, b"\0", struct.pack("<I", len(v)), v, b"\0"))


def encode_body(func, variables=None, args=()):
    """The body of a message calling func: the named variables in their order, then the
    positional arguments, then "func" last as every sender does."""
    parts = []
    if variables:
        items = variables.items() if hasattr(variables, "items") else variables
        for name, value in items:
            if to_bytes(name) in (b"", b"func"):
                raise ValueError("use args for positional values; func is set by the call")
            parts.append(encode_record(name, value))
    for a in args:
        parts.append(encode_record(b"", a))
    parts.append(encode_record(b"func", func))
    return b"".join(parts)


def frame_header(length):
    """Check byte (XOR of the four length bytes) followed by the length, little-endian."""
    if length < 0 or length >= SEND_LIMIT:
        raise WireError(TOO_BIG)
    lb = struct.pack("<I", length)
    return bytes((lb[0] ^ lb[1] ^ lb[2] ^ lb[3],)) + lb


def frame(body):
    return frame_header(len(body)) + bytes(body)


def header_length(header):
    """Validates a received 5-byte header and returns the body length it announces."""
    if len(header) != HEADER_SIZE:
        raise WireError(PARTIAL_READ)
    if header[0] != header[1] ^ header[2] ^ header[3] ^ header[4]:
        raise WireError(NOT_PARTNER + " (bad check byte)")
    (n,) = struct.unpack_from("<I", header, 1)
    if n < MIN_RECV_BODY or n > MAX_RECV_BODY:
        raise WireError(NOT_PARTNER + " (body length %d)" % n)
    return n


def _name_text(raw):
    return raw.decode("utf-8", "surrogateescape")


def _json_text(text):
    # Names were decoded with surrogateescape; bytes that are not UTF-8 show as \xNN.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _json_value(value):
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return {"base64": base64.b64encode(value).decode("ascii")}


class Message:
    """One received message: its records in wire order, the named variables (the first of
    a repeated name wins, as lookups do) and the positional arguments in order."""

    def __init__(self, records, conn=0):
        self.records = records            # list of (name str, value bytes), wire order
        self.conn = conn                  # the connection it came in on (1, 2, ...)
        self.vars = {}
        self.args = []
        for name, value in records:
            if name == "":
                self.args.append(value)
            elif name not in self.vars:
                self.vars[name] = value
        func = self.vars.get("func")
        self.func = None if func is None else func.decode("utf-8", "surrogateescape")

    def __contains__(self, name):
        return name in self.vars

    def get(self, name, default=None):
        """A variable as text (UTF-8), or default when the message lacks it."""
        value = self.vars.get(name)
        return default if value is None else value.decode("utf-8", "surrogateescape")

    def raw(self, name, default=None):
        return self.vars.get(name, default)

    @property
    def text_args(self):
        return [a.decode("utf-8", "surrogateescape") for a in self.args]

    @property
    def names(self):
        return [name for name, _ in self.records]

    def to_json(self):
        return {
            "conn": self.conn,
            "func": _json_text(self.func),
            "vars": {_json_text(k): _json_value(v) for k, v in self.vars.items()},
            "args": [_json_value(a) for a in self.args],
            "names": [_json_text(n) for n in self.names],
        }

    def __repr__(self):
        return "Message(%r, vars=%r, args=%r)" % (self.func, self.vars, self.args)


def parse_body(body, conn=0):
    """Splits a body into its records. Every length is checked against the body; a record
    that runs past the end, a value length with the top bit set or a value not followed by
    0x00 breaks the message. A body without "func" is refused too: nothing can be done
    with it."""
    body = bytes(body)
    end = len(body)
    p = 0
    records = []
    while p < end:
        z = body.find(b"\0", p)
        if z < 0 or z + 5 > end:
            raise WireError(NOT_PARTNER + " (record at offset %d runs past the body)" % p)
        name = body[p:z]
        (vlen,) = struct.unpack_from("<I", body, z + 1)
        start = z + 5
        nxt = start + vlen + 1
        if vlen & 0x80000000 or nxt > end or body[nxt - 1] != 0:
            raise WireError(NOT_PARTNER + " (bad record %r at offset %d)" % (name, p))
        records.append((_name_text(name), body[start:start + vlen]))
        p = nxt
    msg = Message(records, conn)
    if msg.func is None:
        raise WireError("Required parameter 'func' not set!")
    return msg


# Error messages as message variables: code0/fmt0, code1/fmt1 ... then the arguments.

def code_word(severity, subsystem, subcode, generic=0, argc=0):
    for value, bits in ((severity, 4), (argc, 4), (generic, 8), (subsystem, 6), (subcode, 10)):
        if not 0 <= value < (1 << bits):
            raise ValueError("error code field %d does not fit in %d bits" % (value, bits))
    return (severity << 28) | (argc << 24) | (generic << 16) | (subsystem << 10) | subcode


def signed32(word):
    return word - (1 << 32) if word & 0x80000000 else word


def remove_literal_quotes(fmt):
    """%'text'% becomes text, as a sender does before a format goes on the wire."""
    out = []
    i = 0
    while True:
        j = fmt.find("%'", i)
        if j < 0:
            out.append(fmt[i:])
            return "".join(out)
        k = fmt.find("'%", j + 2)
        if k < 0:
            out.append(fmt[i:])
            return "".join(out)
        out.append(fmt[i:j])
        out.append(fmt[j + 2:k])
        i = k + 2


def error_vars(messages, arguments=None):
    """The variables of a marshalled error. messages: (code word, format) pairs, oldest
    first. arguments: name -> value; "func" and names beginning with "code" or "fmt" are
    left out, as the marshalling does."""
    out = []
    for i, (code, fmt) in enumerate(messages):
        out.append(("code%d" % i, str(signed32(code))))
        out.append(("fmt%d" % i, remove_literal_quotes(fmt) if isinstance(fmt, str) else fmt))
    for name, value in (arguments or {}).items():
        if name == "func" or name.startswith("code") or name.startswith("fmt"):
            continue
        out.append((name, value))
    return out


def legacy_error_text(severity, generic, messages):
    """The older text form of an error ("data" of client-HandleError). messages: list of
    (text, [argument, ...]) where the text uses %s-style one-character placeholders."""
    if severity == E_EMPTY:
        return b"0\0"
    block = bytearray()
    offsets = []
    for text, args in messages:
        offsets.append(len(block))
        block += to_bytes(text) + b"\0"
        for a in args:
            block += to_bytes(a) + b"\0"
    out = bytearray()

    def num(n):
        out.extend(str(n).encode("ascii") + b"\0")

    num(severity)
    num(generic)
    num(len(messages))
    for off in offsets:
        num(0)
        num(off)
    num(len(block))
    out += block
    return bytes(out)
