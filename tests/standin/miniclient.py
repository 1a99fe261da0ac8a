# A small client side of the wire protocol, written apart from the stand-in's own codec,
# used only by the stand-in's tests to prove that framing and compression round-trip.

import socket
import struct
import zlib


def record(name, value):
    if isinstance(value, str):
        value = value.encode()
    if isinstance(name, str):
        name = name.encode()
    return name + b"\x00" + struct.pack("<I", len(value)) + value + b"\x00"


def body(func, variables=(), args=()):
    items = list(variables.items() if isinstance(variables, dict) else variables)
    return (b"".join(record(k, v) for k, v in items)
            + b"".join(record(b"", a) for a in args) + record("func", func))


def header(n):
    b = n.to_bytes(4, "little")
    return bytes([b[0] ^ b[1] ^ b[2] ^ b[3]]) + b


def split(data):
    """(vars dict of bytes -> bytes, list of positional bytes)."""
    variables, args, p = {}, [], 0
    while p < len(data):
        z = data.index(b"\x00", p)
        n = int.from_bytes(data[z + 1:z + 5], "little")
        value = data[z + 5:z + 5 + n]
        assert data[z + 5 + n] == 0, "value not terminated"
        if z == p:
            args.append(value)
        else:
            variables.setdefault(data[p:z], value)
        p = z + 6 + n
    return variables, args


class MiniClient:
    """Speaks to the stand-in over a socket or a pair of file objects. Answers flush1,
    compress1 and client-Prompt; collects everything else until "release"."""

    def __init__(self, reader, writer, closer=None):
        self.reader = reader      # callable(n) -> bytes (b"" at end)
        self.writer = writer      # callable(bytes)
        self.closer = closer
        self.inflate = None
        self.deflate = None
        self.pending = b""
        self.protocol_sent = False
        self.server_protocol = None
        self.prompt_answer = b"secret"

    @classmethod
    def tcp(cls, port, host="127.0.0.1"):
        sock = socket.create_connection((host, port), timeout=60)
        return cls(sock.recv, sock.sendall, sock.close)

    def close(self):
        if self.closer:
            self.closer()

    def send(self, func, variables=(), args=()):
        if not self.protocol_sent and func != "protocol":
            self.protocol_sent = True
            self.send("protocol", {"cmpfile": "", "client": "94", "sndbuf": "2048",
                                   "rcvbuf": "2048", "autoTune": "1"})
        self.protocol_sent = True
        b = body(func, variables, args)
        data = header(len(b)) + b
        if self.deflate:
            data = self.deflate.compress(data) + self.deflate.flush(zlib.Z_FULL_FLUSH)
        self.writer(data)

    def _more(self):
        raw = self.reader(65536)
        if not raw:
            raise EOFError("server closed")
        self.pending += self.inflate.decompress(raw) if self.inflate else raw

    def _take(self, n):
        while len(self.pending) < n:
            self._more()
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def recv(self):
        """(func, vars, args) of the next message."""
        h = self._take(5)
        assert h[0] == h[1] ^ h[2] ^ h[3] ^ h[4], "bad check byte %r" % h
        variables, args = split(self._take(int.from_bytes(h[1:], "little")))
        return variables[b"func"].decode(), variables, args

    def start_inflate(self):
        self.inflate = zlib.decompressobj(-15)
        left, self.pending = self.pending, b""
        self.pending = self.inflate.decompress(left)

    def run(self, command, args=(), variables=()):
        """Sends user-command and returns the server's calls up to "release"."""
        self.send("user-" + command, variables, args)
        return self.dispatch()

    def dispatch(self):
        got = []
        while True:
            func, v, a = self.recv()
            if func == "flush1":
                self.send("flush2", [(k, x) for k, x in v.items() if k != b"func"])
            elif func == "compress1":
                self.start_inflate()
                self.send("compress2")
                self.deflate = zlib.compressobj(-1, zlib.DEFLATED, -15)
            elif func == "compress2":
                self.start_inflate()
            elif func == "protocol":
                self.server_protocol = v
            elif func in ("release", "release2"):
                return got
            else:
                if func == "client-Prompt":
                    self.send(v[b"confirm"].decode(), {"data": self.prompt_answer})
                got.append((func, v, a))
            if func == "client-NoSuchFunction":
                return got
