"""Hostile workspaces and hostile servers for the reconcile services, measured from outside: what
the client gives and what it spends on them. A stand-in server sends client-ReconcileAdd over
the workspace the case lays out (its "reconcile --no-match"), or names files for the client to
read (the commands of bench/reconcile_attack_scen.py).

    python3 bench/reconcile_bench_attacks.py CASE [--build DIR ...] [--scratch DIR] [--runs N]
                                                  [--press S] [--limit S] [--max-mem MB]

Each run is a fresh client process (ignore files named .z8ignore, no Z8CLIENTPATH): it
connects, runs the case's commands and prints, for each, the files reported (or the command's
output) and the errors, then the CPU seconds and the peak memory of the process. The Ctrl-C
cases (ctrl...) press Ctrl-C (SIGINT from another process) a set time into the commands (3 s,
or as the case says; --press changes it) and print how long after it KeyboardInterrupt came, or
that the command returned normally after it. A run is stopped (SIGKILL), and says so with what
it had spent, after --limit seconds (120 by default, less where the case says) or once it holds
more than --max-mem MB (8,000 by default). With several --build, the runs take turns between
the builds and a summary gives each build's min and median CPU and peak memory. The workspace
is laid out under --scratch (/tmp/z8-attacks by default) and kept for later runs (until the
code that lays the cases out changes). Cases:

  keepwild   keep rules reaching into folders whose names hold wildcard characters (two walks:
             the second, of another folder, shows what the first left behind)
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
  zeroedit, zeroexact, zeroscored, zerocheck
             the server names /dev/zero in client-ReconcileEdit with a digest, as the one
             candidate of client-ExactMatch, as the one candidate of a scored match
             (client-CloseMatch), in client-CheckFile with a digest; Ctrl-C 3 s in, stopped
             after 20 s
  fifo       a FIFO in the workspace where a depot file is: the stand-in's "reconcile" checks
             it (client-ReconcileEdit); Ctrl-C 3 s in (--press 0: none), stopped after 20 s
  sparseedit, sparsecheck, sparseexact, sparseexact3
             the digest of a 2 GB (sparse) file outside a walk: client-ReconcileEdit,
             client-CheckFile, client-ExactMatch, and client-ExactMatch of three such files
             (ctrlc_sparse...: Ctrl-C 1 s in)
  scansize   client-CheckFile with no type and a scanSize of 4,000,000,000 over a 1 GB file
             (ctrlc_scansize: Ctrl-C 1 s in)
  longpath   a file in the top folder and in each of 45 nested 99-character folders: 46 files,
             the deepest past PATH_MAX
  nosearch   a file beside a readable folder without search permission (mode 644) holding 3
             files; run as root, the client runs as the user nobody (or Z8_ATTACK_USER)
  ignchain   2,000 nested 1-character folders, a file in each, one .z8ignore at the top (the
             deepest paths come near PATH_MAX: keep --scratch short)
  ignchainall the same with a 1-line .z8ignore in every folder
  ignwide    20,000 sibling folders, a file in each, in a folder 3,000 characters deep
  ignchange  the answers for one file (1 reported, 0 not) walk after walk: a walk, its
             folder's .z8ignore changed to ignore it, two walks, a walk of another folder
             whose .z8ignore is large (600,000 lines, 4.8 MB), a walk
"""

import argparse
import hashlib
import inspect
import json
import os
import pathlib
import pwd
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

from attackrun import measure  # noqa: E402

COSTLY = "**aaaaaaaaaa**b**a**b**a**b**a**b**%d"


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def nested(top, names, file_name):
    """Makes the folders names, each inside the one before, under top, with a file file_name
    in top and in each; through descriptors, so that the path may pass PATH_MAX."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names + [None]:
            f = os.open(file_name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
            os.write(f, b"x\n")
            os.close(f)
            if name is None:
                break
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)


def walks(roots, flags=(), watch=None):
    return [["reconcile", r, list(flags), watch] for r in roots]


def layout(case, ws):
    """Lays the case out under ws; returns its plan: "steps" (["reconcile", root relative to
    ws, more flags, a file whose report to show or None], ["run", command, args...] or
    ["write", file, text]) and, where the case sets them, "press" (seconds), "limit" (seconds)
    and "user" (run the client as a user without privileges)."""
    if case == "keepwild":
        write(ws / ".z8ignore", "*\n!**.keep\n!**a**a**a**a**a**a**a**a**a**.keep\n")
        write(ws / "one" / "a0000...a...a...a...a...a...a...a...a...a" / "f.keep", "f\n")
        write(ws / "one" / "zz*v" / "victim.keep", "v\n")
        write(ws / "one" / "zzplain" / "plain.keep", "p\n")
        write(ws / "two" / "zz*v" / "victim.keep", "v\n")
        write(ws / "two" / "zzplain" / "plain.keep", "p\n")
        return {"steps": walks(["one", "two"])}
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
        return {"steps": walks(["."])}
    if case == "deep":
        d = ws
        depth = 0
        while depth < 3000:
            d = d / ("d" * 99)
            depth += 100
        write(d / ".z8ignore", "a\n" * 50000)
        for i in range(20):
            write(d / ("f%02d.c" % i), "x\n")
        return {"steps": walks(["."])}
    if case == "chain":
        d = ws
        for i in range(120):
            d = d / ("c%d" % i)
            write(d / ".z8ignore", "".join(chr(97 + (j % 26)) + "\n" for j in range(1000)))
            write(d / "f.c", "x\n")
        return {"steps": walks(["."])}
    if case.startswith("costly") or case == "ctrlc":
        n = 3000 if case == "ctrlc" else int(case[6:] or 100000)
        write(ws / ".z8ignore", "".join(COSTLY % i + "\n" for i in range(n)))
        for i in range(5000):
            write(ws / ("d%02d" % (i // 100)) / ("f%04d.c" % i), "x\n")
        return {"steps": walks(["."]), "press": 3.0 if case == "ctrlc" else 0}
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
        return {"steps": walks(["."])}
    if case == "ctrlcmatch":
        write(ws / ".z8ignore", "file*.c*x\n" * 5000)
        for i in range(20000):
            write(ws / ("d%02d" % (i // 1000)) / ("file%d.c" % i), "")
        return {"steps": walks(["."]), "press": 3.0}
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
        return {"steps": walks(["."])}
    if case == "ctrldigest":
        for i in range(10):
            sparse(ws / ("big%d.bin" % i), 2 << 30)
        return {"steps": walks(["."], ["--digest"]), "press": 3.0}
    # The server names a file for the client to read outside a walk.
    zero = {"zeroedit": "edit-digest", "zeroexact": "exact", "zeroscored": "scored",
            "zerocheck": "check-digest"}
    if case in zero:
        ws.mkdir(parents=True, exist_ok=True)
        return {"steps": [["run", zero[case], "/dev/zero"]], "press": 3.0, "limit": 20}
    if case == "fifo":
        ws.mkdir(parents=True, exist_ok=True)
        os.mkfifo(ws / "f.c")
        return {"steps": [["run", "store", "f.c", ""], ["run", "reconcile", "--no-match"]],
                "press": 3.0, "limit": 20}
    name = case[6:] if case.startswith("ctrlc_") else case
    press = 1.0 if name != case else 0
    sparsed = {"sparseedit": ["edit-digest", "big0.bin"],
               "sparsecheck": ["check-digest", "big0.bin"], "sparseexact": ["exact", "big0.bin"],
               "sparseexact3": ["exact", "big0.bin", "big1.bin", "big2.bin"]}
    if name in sparsed:
        for i in range(3):
            sparse(ws / ("big%d.bin" % i), 2 << 30)
        return {"steps": [["run"] + sparsed[name]], "press": press}
    if name == "scansize":
        sparse(ws / "big.bin", 1 << 30)
        return {"steps": [["run", "check-scan", "big.bin", "4000000000"]], "press": press}
    if case == "longpath":
        ws.mkdir(parents=True, exist_ok=True)
        nested(ws, ["%02d" % i + "d" * 97 for i in range(45)], "f.c")
        return {"steps": walks(["."])}
    if case == "nosearch":
        write(ws / "a.c", "x\n")
        for i in range(3):
            write(ws / "locked" / ("f%d.c" % i), "x\n")
        os.chmod(ws / "locked", 0o644)
        return {"steps": walks(["."]), "user": True}
    if case in ("ignchain", "ignchainall"):
        write(ws / ".z8ignore", "*.o\n")
        d = ws
        for i in range(2000):
            d = d / "a"
            d.mkdir(parents=True)
            (d / "f.c").write_text("x\n")
            if case == "ignchainall":
                (d / ".z8ignore").write_text("*.o\n")
        return {"steps": walks(["."]), "limit": 300}
    if case == "ignwide":
        write(ws / ".z8ignore", "*.o\n")
        d = ws
        for i in range(30):
            d = d / ("d" * 99)
        for i in range(20000):
            write(d / ("s%05d" % i) / "f.c", "x\n")
        return {"steps": walks(["."])}
    if case == "ignchange":
        write(ws / "A" / "x.c", "x\n")
        write(ws / "B" / ".z8ignore", "".join("n%06d\n" % i for i in range(600000)))
        for i in range(100):
            write(ws / "B" / ("f%02d.c" % i), "x\n")
        return {"steps": [["write", "A/.z8ignore", "*.tmp\n"]] + walks(["A"], watch="x.c") +
                [["write", "A/.z8ignore", "x.c\n"]] + walks(["A", "A"], watch="x.c") +
                walks(["B"]) + walks(["A"], watch="x.c")}
    raise SystemExit("unknown case " + case)


CLIENT = r"""
import json, os, resource, signal, sys, time
# A process started in the background by a shell may inherit SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = sys.argv[1].split(":")
import Z8
from attackrun import interrupted
port, ws, press, steps = sys.argv[2], sys.argv[3], float(sys.argv[4]), json.loads(sys.argv[5])
if press:
    print("Ctrl-C due %.1f s into the commands" % press, flush=True)


def prepare():
    a = Z8.Z8(port=port, user="tester", client="tester-ws", cwd=ws, ignore_file=".z8ignore")
    a.exception_level = 0
    a.connect()
    return a


outcome = []


def errors(a):
    return "; errors " + repr([e[:200] for e in a.errors[:2]]) if a.errors else ""


def call(a):
    for step in steps:
        if step[0] == "write":
            with open(os.path.join(ws, step[1]), "w") as f:
                f.write(step[2])
        elif step[0] == "reconcile":
            root, flags, watch = step[1:]
            d = os.path.normpath(os.path.join(ws, root))
            out = a.run("reconcile", "--no-match", "--dir", d, *flags)
            added = [l for l in out if isinstance(l, str) and " - added" in l]
            seen = ""
            if watch:
                name = os.path.normpath(os.path.join(root, watch))
                seen = ", %s %d" % (watch, any(l.split(" - added")[0] == name for l in added))
            outcome.append("%s: %d files%s%s" % (root, len(added), seen, errors(a)))
        else:
            out = [l if isinstance(l, str) else repr(l) for l in a.run(*step[1:])]
            shown = " | ".join(l[:100] for l in out[:3]) + (" ..." if len(out) > 3 else "")
            outcome.append("%s: %s%s" % (step[1], shown, errors(a)))
    return "all done"


result = interrupted(prepare, call, press, errors=())
ru = resource.getrusage(resource.RUSAGE_SELF)
print("%s | cpu %.2f s, peak %.0f MB" % ("; ".join(outcome + [result]),
                                         ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024))
"""


def unprivileged(scratch):
    """What runs the client as a user without privileges, when this runs as root: that user,
    its group, a home of its own under scratch, and the system's interpreter (root's own may
    lie where that user cannot read)."""
    if os.geteuid() != 0:
        return {}
    user = pwd.getpwnam(os.environ.get("Z8_ATTACK_USER", "nobody"))
    home = scratch / ("home-" + user.pw_name)
    home.mkdir(parents=True, exist_ok=True)
    os.chown(home, user.pw_uid, user.pw_gid)
    print("running the client as %s (uid %d)" % (user.pw_name, user.pw_uid), flush=True)
    return {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": [],
            "env": dict(os.environ, HOME=str(home)), "python": "/usr/bin/python3"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--build", action="append")
    p.add_argument("--scratch", default="/tmp/z8-attacks")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--press", type=float, help="seconds into the commands Ctrl-C is pressed")
    p.add_argument("--limit", type=float, help="seconds a run may take")
    p.add_argument("--max-mem", type=float, default=8000, help="MB a run may hold")
    args = p.parse_args()
    builds = args.build or [os.environ.get("Z8_BUILD_DIR", str(ROOT / "build"))]
    scratch = pathlib.Path(args.scratch)
    ws = scratch / args.case
    # The layout is made again when the code that makes it has changed.
    stamp = scratch / (args.case + ".plan")
    version = hashlib.sha1(inspect.getsource(layout).encode()).hexdigest()
    laid = json.loads(stamp.read_text()) if stamp.exists() else {}
    if laid.get("version") != version:
        # A folder a case made unsearchable must be searchable again to be removed.
        subprocess.run(["chmod", "-R", "u+rwX", str(ws)], stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["rm", "-rf", str(ws)], check=True)
        laid = {"version": version, "plan": layout(args.case, ws)}
        stamp.write_text(json.dumps(laid))
    plan = laid["plan"]
    press = plan.get("press", 0) if args.press is None else args.press
    limit = args.limit or plan.get("limit", 120)
    popen = unprivileged(scratch) if plan.get("user") else {}
    python = popen.pop("python", sys.executable)
    pre = os.environ.get("Z8_ATTACK_WRAP", "").split()
    server = subprocess.Popen([sys.executable, str(ROOT / "tests" / "standin" / "serve.py"),
                               "--timeout", "3600", "--idle-exit", "0", "--scenarios",
                               str(ROOT / "bench" / "reconcile_attack_scen.py")],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = "127.0.0.1:" + server.stdout.readline().strip()

        def argv(b):
            path = ":".join([b + "/python", str(ROOT / "python"), str(ROOT / "bench")])
            return pre + [python, "-c", CLIENT, path, port, str(ws), str(press),
                          json.dumps(plan["steps"])]
        measure(args.case, builds, args.runs, argv, limit, args.max_mem, **popen)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
