"""Stand-in scenario for the parallel transfer benchmark: "bulk-psync COUNT SIZE THREADS
DELAY_MS" delivers COUNT binary files of SIZE bytes into the client's current directory (f0.bin,
f1.bin, ...) over THREADS worker connections, waiting DELAY_MS milliseconds before each file,
as a server that fetches every file from slower storage would.

Every file goes as client-OpenFile, client-WriteFile pieces of 64 KiB and a committing
client-CloseFile. The frames are encoded once per command and written straight to the worker's
socket, so that the stand-in's own speed limits the transfer as little as it can; the client
handles a worker's calls in order, so every file is written before that worker's command ends.
Byte j of every piece is ((j * 2654435761) mod 2^32) >> 13, low 8 bits (as bench/syncbench.h)."""

import functools

from standin import transfer, wire

HANDLE = "x"
CHUNK = 65536


@functools.lru_cache(maxsize=4)
def piece(length):
    return bytes((((j * 2654435761) & 0xFFFFFFFF) >> 13) & 0xFF for j in range(length))


def bulk_psync(s, cmd):
    if len(cmd.args) != 4:
        s.error("Usage: bulk-psync COUNT SIZE THREADS DELAY_MS")
        return
    count, size, threads, delay_ms = (int(a) for a in cmd.args)
    cwd = cmd.vars.get("cwd")
    if count < 0 or size < 0 or threads < 0 or delay_ms < 0 or not cwd:
        s.error("bulk-psync: COUNT, SIZE, THREADS and DELAY_MS must not be negative, and the "
                "command must carry a cwd")
        return

    # Everything after client-OpenFile is the same for every file.
    open_rest = wire.encode_body("client-OpenFile", [("handle", HANDLE), ("type", "1"),
                                                     ("fileSize", size)])
    data = piece(min(CHUNK, size))
    full, tail = divmod(size, CHUNK)
    rest = wire.frame(wire.encode_body("client-WriteFile", [("handle", HANDLE), ("data", data)]))
    rest *= full
    if tail:
        rest += wire.frame(wire.encode_body("client-WriteFile",
                                            [("handle", HANDLE), ("data", data[:tail])]))
    rest += wire.frame(wire.encode_body("client-CloseFile", [("handle", HANDLE),
                                                             ("commit", "1")]))

    def send(ws, entry):
        body = wire.encode_record("path", entry.path) + open_rest
        ws.flush()
        ws.stream.transport.sendall(wire.frame_header(len(body)) + body)
        ws.stream.transport.sendall(rest)
        return True

    entries = [transfer.Entry("f%d" % i, "%s/f%d.bin" % (cwd, i)) for i in range(count)]
    job, answer = transfer.run(s, cmd, entries, threads=threads, delay=delay_ms / 1000.0,
                               sender=send)
    transfer.report(s, job, answer, "synced")


SCENARIOS = {"bulk-psync": bulk_psync}
