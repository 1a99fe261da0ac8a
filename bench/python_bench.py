#!/usr/bin/env python3
"""The Python binding as a user meets it, against the native bench server on loopback, each
measurement in a process of its own and each beside its baseline in the same run:

  records  run() of tagged records into a list of dicts  vs  json.loads of one JSON array of the
           same dicts (CPU time and peak memory growth)
  flat     run() of many records with an output handler that drops each one  vs  json.loads of
           the same records one line at a time (CPU time and peak memory growth)
  small    small commands on one connection  vs  a raw socket making the same exchange
  connect  connect and disconnect cycles  vs  a raw socket connecting and sending the same bytes
           (the median cycle and the whole run)
  text     text output that is not UTF-8  vs  bytes.decode("utf-8", "replace") of the same pieces
  binary   binary output in 64 KiB frames  vs  a raw socket receiving the same bytes

Each pair runs RUNS times (at least 3), the two sides going first by turns; small and connect,
whose runs last a fraction of a second each, run at least 15 times, so that their medians settle.
Printed as the native benchmarks print: min and median of each side and of the ratio
baseline/binding (1.0: as fast as the baseline, or for memory as small; above is better), and
what was checked of the outputs.

    Z8_BUILD_DIR=build Z8_BENCH_SERVER=build/bench/benchserver \\
        /usr/bin/python3 bench/python_bench.py [--runs N] [--records N] [case ...]
"""
import argparse
import gc
import json
import os
import pathlib
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("Z8_BUILD_DIR", ROOT / "build"))
SERVER = pathlib.Path(os.environ.get("Z8_BENCH_SERVER", BUILD / "bench" / "benchserver"))


# ---- the records, as the bench server makes them --------------------------------------------

NAMES = ["depotFile", "clientFile", "headAction", "headType", "headTime", "headChange",
         "headModTime", "haveRev"]


def bench_record(i, fields):
    out = {}
    for f in range(fields):
        key = NAMES[f % 8] if f < 8 else NAMES[f % 8] + "x" + "x" * (f // 8)
        kind = f % 8
        if kind == 0:
            value = "//depot/main/src/file%07d.c" % i
        elif kind == 1:
            value = "/ws/main/src/file%07d.c" % i
        elif kind == 2:
            value = "edit" if i % 7 else "add"
        elif kind == 3:
            value = "text" if i % 5 else "binary+x"
        else:
            value = str(1700000000 + i * 7 + f)
        out[key] = value
    return out


def latin1(size):
    word = b"caf\xe9 na\xefve r\xe9sum\xe9 "
    return (word * (size // len(word) + 1))[:size]


def frame(func, variables=()):
    body = b"".join(n.encode() + b"\0" + struct.pack("<I", len(v)) + v + b"\0"
                    for n, v in list(variables) + [("func", func.encode())])
    lb = struct.pack("<I", len(body))
    return bytes((lb[0] ^ lb[1] ^ lb[2] ^ lb[3],)) + lb + body


# ---- measuring inside a child process -------------------------------------------------------

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def reset_peak():
    """Starts the peak resident size afresh. The peak the kernel keeps for getrusage survives
    exec, so a child would start with its parent's peak."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise SystemExit("python_bench: no VmHWM in /proc/self/status")


class Timer:
    """CPU and wall time of a block, and how far the peak resident size rose above the resident
    size at its start."""

    def __enter__(self):
        gc.collect()
        reset_peak()
        self.rss = rss()
        self.cpu = time.process_time()
        self.wall = time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu
        self.growth = max(0, peak() - self.rss)

    def result(self, **extra):
        return dict(cpu=self.cpu, wall=self.wall, mem=self.growth, **extra)


def adapter(port):
    sys.path[:0] = [str(BUILD / "python"), str(ROOT / "python")]
    import Z8
    z8 = Z8.Z8(port=port)
    return Z8, z8


def child_records_z8(port, count, fields):
    Z8, z8 = adapter(port)
    z8.connect()
    z8.run("records", "10", str(fields))
    with Timer() as t:
        out = z8.run("records", str(count), str(fields))
    assert len(out) == count and out[-1] == bench_record(count - 1, fields), out[-1:]
    return t.result(check=repr(out[count // 2]))


def child_records_json(path, count, fields):
    # As str: json.loads then need not decode first (its fastest case).
    with open(path, encoding="ascii") as f:
        text = f.read()
    with Timer() as t:
        out = json.loads(text)
    assert len(out) == count
    return t.result(check=repr(out[count // 2]))


def child_flat(port, count, fields):
    Z8, z8 = adapter(port)

    class Discard(Z8.OutputHandler):
        seen = 0

        def outputStat(self, stat):
            Discard.seen += 1
            return Z8.OutputHandler.HANDLED

    z8.handler = Discard()
    z8.connect()
    z8.run("records", "10", str(fields))
    Discard.seen = 0
    with Timer() as t:
        out = z8.run("records", str(count), str(fields))
    assert out == [] and Discard.seen == count
    return t.result()


def child_flat_json(path, count):
    seen = 0
    with Timer() as t:
        with open(path, encoding="ascii") as f:
            for line in f:
                json.loads(line)
                seen += 1
    assert seen == count
    return t.result()


def child_small_z8(port, count):
    Z8, z8 = adapter(port)
    z8.connect()
    z8.run("small")
    with Timer() as t:
        for _ in range(count):
            z8.run("small")
    return t.result()


def raw_exchange(s, view, request, answer):
    """Sends the request bytes and reads until answer bytes came back."""
    s.sendall(request)
    while answer > 0:
        got = s.recv_into(view)
        if not got:
            raise SystemExit("python_bench: the server closed early")
        answer -= got


def child_raw(port, count, warm, timed):
    """One connection that makes the binding's exchange: the warm-up (what the binding sent up
    to and with its first command, and the length of all answers to that), then the timed
    command count times. Each is (request as latin-1 text, answer length)."""
    s = socket.create_connection(("127.0.0.1", port))
    view = memoryview(bytearray(1 << 20))
    raw_exchange(s, view, warm[0].encode("latin-1"), warm[1])
    request = timed[0].encode("latin-1")
    with Timer() as t:
        for _ in range(count):
            raw_exchange(s, view, request, timed[1])
    s.close()
    return t.result()


class Cycles:
    """Times each of count cycles. A cycle that waited for a resent SYN (the kernel drops one
    when the server's queue of connections not yet accepted is full, and the client resends it
    a second later) is counted as a stall: the bench server keeps a long queue so that there are
    none, and the median cycle does not depend on it."""

    STALL = 0.1  # seconds: a cycle this long waited for a resent SYN

    def __init__(self, count, cycle):
        self.times = []
        with Timer() as self.timer:
            for _ in range(count):
                start = time.perf_counter()
                cycle()
                self.times.append(time.perf_counter() - start)

    def result(self):
        return self.timer.result(cycle=statistics.median(self.times),
                                 stalls=sum(t >= self.STALL for t in self.times))


def child_connect_z8(port, count):
    Z8, z8 = adapter(port)
    z8.connect()
    z8.disconnect()

    def cycle():
        z8.connect()
        z8.disconnect()

    return Cycles(count, cycle).result()


def child_connect_raw(port, count, opening, answer, closing):
    """Connect cycles making the binding's exchange: its opening messages, their answer, its
    closing messages."""
    opening, closing = opening.encode("latin-1"), closing.encode("latin-1")
    view = memoryview(bytearray(1 << 16))

    def cycle():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(("127.0.0.1", port))
        raw_exchange(s, view, opening, answer)
        s.sendall(closing)
        s.close()

    cycle()
    return Cycles(count, cycle).result()


def child_output_z8(port, kind, count, size):
    Z8, z8 = adapter(port)

    class Discard(Z8.OutputHandler):
        seen = 0

        def outputText(self, text):
            Discard.seen += len(text)
            return Z8.OutputHandler.HANDLED

        def outputBinary(self, data):
            Discard.seen += len(data)
            return Z8.OutputHandler.HANDLED

    z8.handler = Discard()
    z8.connect()
    z8.run(kind, "2", str(size))
    Discard.seen = 0
    with Timer() as t:
        z8.run(kind, str(count), str(size))
    assert Discard.seen == count * size, Discard.seen
    return t.result()


def child_text_decode(count, size):
    piece = latin1(size)
    pieces = [bytes(piece) for _ in range(8)]  # a few distinct objects, as received data would be
    seen = 0
    with Timer() as t:
        for i in range(count):
            seen += len(pieces[i % 8].decode("utf-8", "replace"))
    assert seen == count * size
    return t.result()


CHILDREN = {name[len("child_"):]: f for name, f in globals().items() if name.startswith("child_")}


# ---- the parent: server, capture, runs and summary ------------------------------------------

class Server:
    def __init__(self):
        if not SERVER.exists():
            raise SystemExit("python_bench: no bench server at %s (make bench builds it)" % SERVER)
        self.proc = subprocess.Popen([str(SERVER)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class Kept(bytearray):
    """The first bytes of a stream and how many went through."""
    total = 0


class Recorder:
    """A loopback relay between a client and the server that keeps the bytes of each direction,
    so that a raw-socket baseline can send and expect exactly what the client does."""

    def __init__(self, port):
        self.port = port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = "127.0.0.1:%d" % self.listener.getsockname()[1]
        self.sent, self.received = [], []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.port))
            up, down = Kept(), Kept()
            self.sent.append(up)
            self.received.append(down)
            for a, b, keep in ((client, server, up), (server, client, down)):
                threading.Thread(target=self._pump, args=(a, b, keep), daemon=True).start()

    KEEP = 4 << 20  # bytes kept of each direction; a long answer is only counted beyond them

    @staticmethod
    def _pump(a, b, keep):
        while True:
            data = a.recv(1 << 16)
            if not data:
                try:
                    b.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            keep.total += len(data)
            if len(keep) < Recorder.KEEP:
                keep += data
            b.sendall(data)

    def close(self):
        self.listener.close()


def split_frames(data):
    """The whole frames at the start of a byte string, as (func, frame bytes)."""
    out, p = [], 0
    while p + 5 <= len(data):
        n = struct.unpack_from("<I", data, p + 1)[0]
        if p + 5 + n > len(data):
            break
        body = data[p + 5:p + 5 + n]
        at = body.rfind(b"func\0")
        out.append((body[at + 9:-1].decode(), data[p:p + 5 + n]))
        p += 5 + n
    return out


def capture(port, commands, connections=1):
    """What the binding sends for each command and how many bytes come back in answer, on one
    connection: the bytes sent per command and the answer lengths ("protocol" and its answer
    with the first command), then what is sent after the last command. With connections, the
    adapter connects that many times in all and only the last connection is kept."""
    rec = Recorder(port)
    code = ("import sys; sys.path[:0] = %r; import Z8\n"
            "z = Z8.Z8(port=%r); z.handler = Z8.OutputHandler(); z.connect()\n"
            "for c in %r: z.run(*c)\nz.disconnect()\n"
            "for _ in range(%d): z.connect(); z.disconnect()\n"
            % ([str(BUILD / "python"), str(ROOT / "python")], rec.address, commands,
               connections - 1))
    subprocess.run([sys.executable, "-c", code], check=True)
    time.sleep(0.2)
    rec.close()
    sent = split_frames(bytes(rec.sent[-1]))
    received = split_frames(bytes(rec.received[-1]))
    cut = rec.received[-1].total - sum(len(f) for _, f in received)
    per_command, answers = [], []
    sent_now, got_now = b"", b""
    for func, f in sent:
        sent_now += f
        if func.startswith("user-"):
            per_command.append(sent_now)
            sent_now = b""
    closing = sent_now
    for func, f in received:
        got_now += f
        if func == "release":
            answers.append(len(got_now))
            got_now = b""
    if cut or got_now:
        # What came after the last "release" (all of a long answer but its kept bytes).
        answers.append(len(got_now) + cut)
    return per_command, answers, closing


def exchanges(port, commands):
    """The warm-up and the timed exchange of a raw baseline for commands, of which the last is
    timed: (request text, answer length) each."""
    sent, answers, _ = capture(port, commands)
    warm = b"".join(sent[:-1])
    return ((warm.decode("latin-1"), sum(answers[:-1])),
            (sent[-1].decode("latin-1"), answers[-1]))


def run_child(name, *args):
    out = subprocess.run([sys.executable, __file__, "--child", name, json.dumps(args)],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def paired(count, binding, baseline):
    """count pairs of runs, the binding first in even pairs and the baseline first in odd ones,
    so that a change of load on the machine falls on both: [(binding result, baseline result)]."""
    pairs = []
    for i in range(count):
        if i % 2 == 0:
            b = binding()
            pairs.append((b, baseline()))
        else:
            base = baseline()
            pairs.append((binding(), base))
    return pairs


def seconds(s):
    """Seconds in a unit that fits them, as the native benchmarks print them."""
    if s < 1e-3:
        return "%.2f us" % (s * 1e6)
    if s < 1:
        return "%.2f ms" % (s * 1e3)
    return "%.3f s" % s


def mebibytes(b):
    return "%.1f MiB" % (b / 2**20)


def report(label, names, pairs, metrics, notes=()):
    """Prints pairs of results as the native benchmarks do: the label, then per metric both
    sides' min and median and the ratio baseline/binding taken pair by pair (above 1: the
    binding is faster, or for memory smaller), then the notes. metrics: (name, key, format)."""
    print("%s (%d pairs, alternating; ratio = %s / %s)" % (label, len(pairs), names[1], names[0]))
    for name, key, fmt in metrics:
        ours = [p[0][key] for p in pairs]
        base = [p[1][key] for p in pairs]
        ratios = [y / x if x > 0 else float("inf") for x, y in zip(ours, base)]
        print("  %s: %s min %s, median %s | %s min %s, median %s | ratio min %.2f, median %.2f"
              % (name, names[0], fmt(min(ours)), fmt(statistics.median(ours)), names[1],
                 fmt(min(base)), fmt(statistics.median(base)), min(ratios),
                 statistics.median(ratios)))
    for note in notes:
        print("  " + note)
    sys.stdout.flush()


CPU = ("cpu ", "cpu", seconds)
WALL = ("wall", "wall", seconds)
MEMORY = ("mem ", "mem", mebibytes)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--child")
    p.add_argument("args", nargs="*")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--records", type=int, default=200000)
    p.add_argument("--fields", type=int, default=6)
    opts = p.parse_args()
    if opts.child:
        print(json.dumps(CHILDREN[opts.child](*json.loads(opts.args[0]))))
        return
    cases = opts.args or ["records", "flat", "small", "connect", "text", "binary"]
    runs = max(3, opts.runs)
    # A run of small or connect takes about a tenth of a second: its CPU time swings with the
    # scheduler by more than the gap being measured, so these pairs are run more often.
    short_runs = max(15, runs)
    # The adapters keep what they learn of a server in the user's settings: a folder of the
    # run's own holds the HOME and the temporary folder of this process and its children, and
    # none of the caller's client settings (Z8ENVIRO, Z8CONFIG, ...) leads back to the user's.
    scratch = tempfile.TemporaryDirectory(prefix="z8-python_bench-")
    home, tmp = os.path.join(scratch.name, "home"), os.path.join(scratch.name, "tmp")
    os.mkdir(home, 0o700)
    os.mkdir(tmp, 0o700)
    for name in [n for n in os.environ if n[:2] == "Z8" and n[2:3].isalpha()]:
        del os.environ[name]
    os.environ.update(HOME=home, TMPDIR=tmp, TMP=tmp, TEMP=tmp)
    tempfile.tempdir = tmp
    server = Server()
    port = server.port
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    print("== python_bench: the Python binding against plain Python and raw sockets: nproc %d, "
          "load average %s" % (os.cpu_count(), load))
    z8port = "127.0.0.1:%d" % port
    try:
        if "records" in cases:
            n, fields = opts.records, opts.fields
            path = os.path.join(tmp, "records.json")
            with open(path, "w") as f:
                f.write("[" + ",".join(json.dumps(bench_record(i, fields)) for i in range(n)) + "]")
            run_child("records_z8", z8port, n, fields)  # the server encodes once
            pairs = paired(runs, lambda: run_child("records_z8", z8port, n, fields),
                           lambda: run_child("records_json", path, n, fields))
            size = os.path.getsize(path)
            os.unlink(path)
            same = all(z["check"] == j["check"] for z, j in pairs)
            report("records: run() of %d tagged records of %d fields into dicts vs json.loads of "
                   "one array of the same dicts (%d bytes of JSON)" % (n, fields, size),
                   ("binding", "json.loads"), pairs, [CPU, MEMORY],
                   ["mem: peak growth of the resident size during the call",
                    "checked: %d dicts each, the middle one %s and the binding's last one as "
                    "the server made it" % (n, "equal" if same else "NOT equal")])
            assert same
        if "flat" in cases:
            n = 5 * opts.records
            path = os.path.join(tmp, "records.jsonl")
            with open(path, "w") as f:
                for i in range(n):
                    f.write(json.dumps(bench_record(i, opts.fields)) + "\n")
            pairs = paired(runs, lambda: run_child("flat", z8port, n, opts.fields),
                           lambda: run_child("flat_json", path, n))
            os.unlink(path)
            report("flat: %d records to an output handler that drops each vs json.loads of one "
                   "line at a time, dropped" % n, ("binding", "json lines"), pairs,
                   [CPU, MEMORY], ["checked: each side saw %d records" % n])
        if "small" in cases:
            count = 2000
            warm, timed = exchanges(port, [("small",), ("small",)])
            pairs = paired(short_runs, lambda: run_child("small_z8", z8port, count),
                           lambda: run_child("raw", port, count, warm, timed))
            report("small: %d commands on one connection vs a raw socket sending the same bytes "
                   "and reading as many back" % count, ("binding", "raw socket"), pairs,
                   [CPU, WALL], ["checked: %d bytes back per command on each side" % timed[1]])
        if "connect" in cases:
            count = 500
            # A connection after the first: the first one learns the server's charset.
            sent, answers, closing = capture(port, [], connections=2)
            opening = b"".join(sent)
            answer = sum(answers)
            pairs = paired(short_runs, lambda: run_child("connect_z8", z8port, count),
                           lambda: run_child("connect_raw", port, count,
                                             opening.decode("latin-1"), answer,
                                             closing.decode("latin-1")))
            stalls = (sum(p[0]["stalls"] for p in pairs), sum(p[1]["stalls"] for p in pairs))
            report("connect: %d connect/disconnect cycles a run vs a raw socket, same bytes (%d "
                   "up, %d down)" % (count, len(opening) + len(closing), answer),
                   ("binding", "raw socket"), pairs,
                   [("cycle", "cycle", seconds), CPU, WALL],
                   ["cycle: the median cycle of a run; wall: the whole run. Cycles that "
                    "waited for a resent SYN: %d of the binding's, %d of the raw socket's %d"
                    % (*stalls, count * len(pairs))])
        if "text" in cases:
            count, size = 1000, 64 << 10
            pairs = paired(runs, lambda: run_child("output_z8", z8port, "text", count, size),
                           lambda: run_child("text_decode", count, size))
            report("text: %d pieces of %d KiB that are not UTF-8 vs bytes.decode(\"utf-8\", "
                   "\"replace\")" % (count, size >> 10), ("binding", "decode"), pairs, [CPU],
                   ["checked: %d characters on each side" % (count * size)])
        if "binary" in cases:
            count, size = 16384, 64 << 10
            warm, timed = exchanges(port, [("binary", "2", str(size)),
                                           ("binary", str(count), str(size))])
            pairs = paired(runs, lambda: run_child("output_z8", z8port, "binary", count, size),
                           lambda: run_child("raw", port, 1, warm, timed))
            report("binary: 1 GiB in %d KiB frames vs a raw socket receiving the same bytes"
                   % (size >> 10), ("binding", "raw socket"), pairs, [CPU, WALL],
                   ["checked: the binding handed over %d bytes, the raw socket read %d"
                    % (count * size, timed[1])])
    finally:
        server.stop()
        scratch.cleanup()


if __name__ == "__main__":
    main()
