"""Stand-in scenarios for the reconcile benchmark.

"reconcile-prepare PERMILLE": walks the client's directory, hashes every file and encodes one
client-ReconcileEdit per file ("path", "type" binary, "digest", "fileSize", "confirm"), the
digest of every PERMILLE-th file in a thousand made wrong, so the client finds those files
changed. The frames are kept for the next command; info "N files" (not timed).

"reconcile-bench": sends the kept frames as they are, in batches of about 64 KiB, while a thread
reads the client's answers off the socket without parsing more of them than the status; then
the add walk of the client's directory (client-ReconcileAdd with "traverse", fenced) and
client-ReconcileFlush. Info "same S changed C missing M added A". Raw frames take no part in
the stand-in's flow control, so nothing waits for the client until the answers are counted."""

import hashlib
import os
import struct
import threading

from standin import reconcile, wire

BATCH = 64 << 10
_prepared = {}


def prepare(s, cmd):
    permille = int(cmd.args[0]) if cmd.args else 10
    cwd = cmd.vars["cwd"].rstrip("/")
    frames = []
    n = 0
    for top, dirs, files in os.walk(cwd):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                data = f.read()
            digest = hashlib.md5(data).hexdigest().upper()
            if permille and n % 1000 < permille:
                digest = hashlib.md5(data + b"changed").hexdigest().upper()
            body = wire.encode_body("client-ReconcileEdit", [
                ("path", path), ("type", "1"), ("digest", digest), ("fileSize", len(data)),
                ("confirm", reconcile.EDIT_REPLY)])
            frames.append(wire.frame(body))
            n += 1
    _prepared[cwd] = frames
    s.info("%d files" % n)


class _Answers(threading.Thread):
    """Reads count answers off the socket, counting their statuses; keeps what follows."""

    def __init__(self, sock, count):
        super().__init__(daemon=True)
        self.sock, self.count = sock, count
        self.status = {}
        self.rest = b""
        self.error = None

    def run(self):
        buf = bytearray()
        pos = seen = 0
        try:
            while seen < self.count:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise EOFError("the client went away")
                buf += chunk
                while seen < self.count and len(buf) - pos >= wire.HEADER_SIZE:
                    (length,) = struct.unpack_from("<I", buf, pos + 1)
                    end = pos + wire.HEADER_SIZE + length
                    if end > len(buf):
                        break
                    body = bytes(buf[pos + wire.HEADER_SIZE:end])
                    at = body.find(b"status\0")
                    if at >= 0:
                        (n,) = struct.unpack_from("<I", body, at + 7)
                        status = body[at + 11:at + 11 + n].decode()
                        self.status[status] = self.status.get(status, 0) + 1
                    seen += 1
                    pos = end
                if pos > (1 << 20):
                    del buf[:pos]
                    pos = 0
            self.rest = bytes(buf[pos:])
        except Exception as e:  # reported by the scenario
            self.error = e


def bench(s, cmd):
    cwd = cmd.vars["cwd"].rstrip("/")
    frames = _prepared.get(cwd)
    if frames is None:
        s.error("reconcile-bench: run reconcile-prepare first")
        return
    s.flush()
    reader = _Answers(s.stream.transport.sock, len(frames))
    reader.start()
    pending = []
    size = 0
    for f in frames:
        pending.append(f)
        size += len(f)
        if size >= BATCH:
            s.stream.transport.sendall(b"".join(pending))
            pending, size = [], 0
    if pending:
        s.stream.transport.sendall(b"".join(pending))
    reader.join()
    if reader.error is not None:
        raise reader.error
    s.stream.inbuf += reader.rest
    batches = reconcile.reconcile_add(s, cwd, map_lines=[cwd + "/..."], traverse=True)
    added = reconcile.added_files(batches)
    reconcile.reconcile_flush(s)
    st = reader.status
    s.info("same %d changed %d missing %d added %d" % (
        st.get("same", 0), st.get("exists", 0), st.get("missing", 0), len(added)))


SCENARIOS = {"reconcile-prepare": prepare, "reconcile-bench": bench}
