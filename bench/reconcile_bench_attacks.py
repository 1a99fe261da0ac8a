"""Hostile workspaces for the reconcile walk: what the client spends on them, measured from
outside (a stand-in server sends client-ReconcileAdd over the workspace the case lays out).

    python3 bench/reconcile_bench_attacks.py CASE [--build DIR] [--scratch DIR] [--runs N]

Each run is a fresh client process: it connects, runs the stand-in's "reconcile --no-match"
(twice for keepwild: the second walk of another folder shows what the first left behind) and
prints the files reported, or the error, the CPU seconds and the peak memory of the process.
The ctrlc cases press Ctrl-C (SIGINT from a shell) three seconds in and print how long after it
KeyboardInterrupt came. Cases:

  keepwild   keep rules reaching into folders whose names hold wildcard characters
  big        one ignore file of 10 MB of short lines over 100 files
  deep       a 100 KB ignore file of one-letter lines in a folder 3,000 characters deep
  chain      an ignore file of 1,000 one-letter lines in each folder of a 120-deep chain
  costly     100,000 costly lines over 5,000 files (costly1000: 1,000 lines)
  real       a real tree: 200-line ignore files in every folder, 20,000 files
  realdeep   a real deep tree: a 300-line ignore file in each of 13 nested folders, 4,800 files
  ctrlc      Ctrl-C 3 s into a walk of 5,000 files under 3,000 costly lines
  ctrlcmatch Ctrl-C 3 s into a walk of 20,000 files under 5,000 lines that each name matches
             up to the last byte
  ctrldigest Ctrl-C 3 s into a walk that digests ten 2 GB (sparse) files
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]

COSTLY = "**aaaaaaaaaa**b**a**b**a**b**a**b**%d"


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def layout(case, ws):
    """Lays the case out under ws; returns (walk roots relative to ws, reconcile flags)."""
    if case == "keepwild":
        write(ws / ".z8ignore", "*\n!**.keep\n!**a**a**a**a**a**a**a**a**a**.keep\n")
        write(ws / "one" / "a0000...a...a...a...a...a...a...a...a...a" / "f.keep", "f\n")
        write(ws / "one" / "zz*v" / "victim.keep", "v\n")
        write(ws / "one" / "zzplain" / "plain.keep", "p\n")
        write(ws / "two" / "zz*v" / "victim.keep", "v\n")
        write(ws / "two" / "zzplain" / "plain.keep", "p\n")
        return ["one", "two"], []
    if case == "big":
        lines = []
        size = 0
        i = 0
        while size < 10 << 20:
            line = "n%06d" % i
            lines.append(line)
            size += len(line) + 1
            i += 1
        write(ws / ".z8ignore", "\n".join(lines) + "\n")
        for i in range(100):
            write(ws / ("f%03d.c" % i), "x\n")
        return ["."], []
    if case == "deep":
        d = ws
        depth = 0
        while depth < 3000:
            d = d / ("d" * 99)
            depth += 100
        write(d / ".z8ignore", "a\n" * 50000)
        for i in range(20):
            write(d / ("f%02d.c" % i), "x\n")
        return ["."], []
    if case == "chain":
        d = ws
        for i in range(120):
            d = d / ("c%d" % i)
            write(d / ".z8ignore", "".join(chr(97 + (j % 26)) + "\n" for j in range(1000)))
            write(d / "f.c", "x\n")
        return ["."], []
    if case.startswith("costly") or case == "ctrlc":
        n = 3000 if case == "ctrlc" else int(case[6:] or 100000)
        write(ws / ".z8ignore", "".join(COSTLY % i + "\n" for i in range(n)))
        for i in range(5000):
            write(ws / ("d%02d" % (i // 100)) / ("f%04d.c" % i), "x\n")
        return ["."], []
    if case == "real":
        body = "".join("*.tmp%d\nbuild%d/\n!keep%d.c\n/out%d\n" % (i, i, i, i) for i in range(50))
        write(ws / ".z8ignore", body)
        for a in range(20):
            for b in range(10):
                d = ws / ("s%02d" % a) / ("m%02d" % b) / "src"
                write(d.parent / ".z8ignore", body)
                write(d / ".z8ignore", body)
                for f in range(100):
                    write(d / ("f%03d.c" % f), "x\n")
        return ["."], []
    if case == "ctrlcmatch":
        write(ws / ".z8ignore", "file*.c*x\n" * 5000)
        for i in range(20000):
            write(ws / ("d%02d" % (i // 1000)) / ("file%d.c" % i), "")
        return ["."], []
    if case == "realdeep":
        body = "".join("*.ext%d\nbuild%d/\n/out%d\n!keep%d.c\nname%d.txt\n" % ((i,) * 5)
                       for i in range(60))
        d = ws
        write(d / ".z8ignore", body)
        for level in range(12):
            d = d / ("module%02d" % level)
            write(d / ".z8ignore", body)
            for f in range(400):
                write(d / ("source_file%03d.c" % f), "x\n")
        return ["."], []
    if case == "ctrldigest":
        ws.mkdir(parents=True, exist_ok=True)
        for i in range(10):
            with open(ws / ("big%d.bin" % i), "wb") as f:
                f.truncate(2 << 30)
        return ["."], ["--digest"]
    raise SystemExit("unknown case " + case)


CLIENT = r"""
import os, resource, subprocess, sys, time
sys.path[:0] = sys.argv[1].split(":")
import Z8
port, ws, flags, press = sys.argv[2], sys.argv[3], sys.argv[4].split(), float(sys.argv[5])
roots = sys.argv[6:]
a = Z8.Z8(port=port, user="tester", client="tester-ws", cwd=ws, ignore_file=".z8ignore")
a.exception_level = 0
a.connect()
shell = None
if press:
    shell = subprocess.Popen(["/bin/sh", "-c", "sleep %.3f && kill -INT %d" % (press, os.getpid())])
start = time.monotonic()
outcome = []
try:
    for r in roots:
        d = os.path.normpath(os.path.join(ws, r))
        out = a.run("reconcile", "--no-match", "--dir", d, *flags)
        added = [l for l in out if isinstance(l, str) and " - added" in l]
        outcome.append("%s: %d files%s" % (r, len(added), "; errors " + repr(a.errors[:2]) if a.errors else ""))
except KeyboardInterrupt:
    outcome.append("KeyboardInterrupt %.2f s after Ctrl-C" % (time.monotonic() - start - press))
ru = resource.getrusage(resource.RUSAGE_SELF)
print("; ".join(outcome), "| cpu %.2f s, peak %.0f MB" % (ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024))
if shell: shell.wait()
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--build", default=os.environ.get("Z8_BUILD_DIR", str(ROOT / "build")))
    p.add_argument("--scratch", default="/tmp/z8-attacks")
    p.add_argument("--runs", type=int, default=1)
    args = p.parse_args()
    ws = pathlib.Path(args.scratch) / args.case
    stamp = ws / ".laid"
    if not stamp.exists():
        subprocess.run(["rm", "-rf", str(ws)], check=True)
        roots, flags = layout(args.case, ws)
        stamp.write_text(repr((roots, flags)))
    roots, flags = eval(stamp.read_text())
    pre = os.environ.get("Z8_ATTACK_WRAP", "").split()
    server = subprocess.Popen([sys.executable, str(ROOT / "tests" / "standin" / "serve.py"),
                               "--timeout", "3600"],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = "127.0.0.1:" + server.stdout.readline().strip()
        path = ":".join([args.build + "/python", str(ROOT / "python")])
        press = 3.0 if args.case.startswith("ctrl") else 0.0
        for _ in range(args.runs):
            subprocess.run(pre + [sys.executable, "-c", CLIENT, path, port, str(ws), " ".join(flags),
                            str(press)] + roots, check=False)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
