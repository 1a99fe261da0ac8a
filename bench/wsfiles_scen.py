"""Stand-in scenario for the workspace sync benchmark: "bulk-sync COUNT SIZE [CHUNK]" sends
COUNT binary files of SIZE bytes into the client's current directory, as files f0.bin,
f1.bin, ... Every file goes as client-OpenFile, client-WriteFile pieces of CHUNK bytes
(default 65536; the last piece shorter when SIZE is not a multiple) and a committing
client-CloseFile; a closing client-Ack makes the command end only after the client has
handled all of it.

The frames are encoded once per command and sent as they are, a batch of about 64 KiB per
flush, so that the stand-in limits the speed no more than the loopback connection does.
client-WriteFile has no answer and raw frames take no part in the stand-in's flow control, so
nothing waits until the final client-Ack.

Byte j of every piece is ((j * 2654435761) mod 2^32) >> 13, low 8 bits: the benchmark
computes the same bytes to check what arrived and to write its baseline."""

import functools

from standin import wire

HANDLE = "sync"
DEFAULT_CHUNK = 65536
# Bytes handed to the stream between flushes. The stream copies into a growing buffer that it
# frees at every flush; above about 100 KiB those buffers come fresh from the kernel each time
# and the page faults cut the stand-in's speed to a fraction, so batches stay below that.
BATCH = 64 << 10


@functools.lru_cache(maxsize=8)
def piece(length):
    """The bytes of one full piece (shorter pieces are its beginning)."""
    return bytes((((j * 2654435761) & 0xFFFFFFFF) >> 13) & 0xFF for j in range(length))


def _frame(func, variables):
    return wire.frame(wire.encode_body(func, variables))


class _Sender:
    """Collects raw frames and pushes them to the client once a batch is full."""

    def __init__(self, session):
        self.session = session
        self.pending = 0

    def put(self, data):
        self.session.send_raw(data)
        self.pending += len(data)
        if self.pending >= BATCH:
            self.push()

    def push(self):
        if self.pending:
            self.session.flush()
            self.pending = 0


def bulk_sync(s, cmd):
    if len(cmd.args) not in (2, 3):
        s.error("Usage: bulk-sync COUNT SIZE [CHUNK]")
        return
    count, size = int(cmd.args[0]), int(cmd.args[1])
    chunk = int(cmd.args[2]) if len(cmd.args) == 3 else DEFAULT_CHUNK
    if count < 0 or size < 0 or chunk <= 0:
        s.error("bulk-sync: COUNT and SIZE must not be negative, CHUNK must be positive")
        return
    cwd = cmd.vars.get("cwd")
    if not cwd:
        s.error("bulk-sync: the command carries no cwd")
        return

    # client-OpenFile differs between files only in its first variable, "path".
    open_rest = wire.encode_body("client-OpenFile", [("handle", HANDLE), ("type", "1"),
                                                     ("fileSize", size)])
    data = piece(min(chunk, size))
    full, tail = divmod(size, chunk)
    write_full = _frame("client-WriteFile", [("handle", HANDLE), ("data", data)]) if full else b""
    write_tail = _frame("client-WriteFile", [("handle", HANDLE), ("data", data[:tail])]) \
        if tail else b""
    close = _frame("client-CloseFile", [("handle", HANDLE), ("commit", "1")])
    # What follows client-OpenFile for every file: runs of the full-piece frame (one object,
    # sent again and again), the short piece and client-CloseFile. A file smaller than a batch
    # goes as one joined object.
    per_run = max(1, BATCH // len(write_full)) if write_full else 1
    runs, rest = divmod(full, per_run)
    content = [write_full * per_run] * runs + [write_full * rest, write_tail, close]
    content = [c for c in content if c]
    if sum(len(c) for c in content) < BATCH:
        content = [b"".join(content)]

    out = _Sender(s)
    for i in range(count):
        body = wire.encode_record("path", "%s/f%d.bin" % (cwd, i)) + open_rest
        opening = wire.frame_header(len(body)) + body
        if len(content) == 1:
            out.put(opening + content[0])
        else:
            out.put(opening)
            for c in content:
                out.put(c)
    out.push()

    reply = s.call_and_wait("client-Ack", {"handle": HANDLE, "confirm": "dm-Synced",
                                           "decline": "dm-SyncFailed"})
    if reply.func != "dm-Synced":
        s.error("bulk-sync: the client declined the synced files")


SCENARIOS = {"bulk-sync": bulk_sync}
