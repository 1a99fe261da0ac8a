"""Views and joins that have been costly, wrong or slow to stop, measured from outside: what the
module gives for each and what the Python process that asks spends on it.

    python3 bench/map_bench_attacks.py CASE [--build DIR ...] [--runs N] [--pin CPU] [--press S]

Each run is a fresh Python process: it builds the case's maps, makes the calls and prints what
they gave (lines, the error, or a translation), the CPU seconds (user + system) and the peak
memory (ru_maxrss) of the whole process. The ctrlc cases send SIGINT from another process a
set time into the call (--press, 0.3 s by default; 0 lets the call run to its end) and print
how long after it KeyboardInterrupt came, measured in the process that made the call. With
several --build, the runs take turns between the builds (first, second, first, second, ...) and
a summary gives each build's min and median CPU and peak memory, with the load when the runs
began. --pin runs each process on one CPU (taskset).
Cases:

  reread        50,000 projects + 10 global exclusions, count(); then one more project
                inserted and count() again
  reverse       the same map, count(), then reverse().count()
  revjoin       a read map of 6,300 projects + 10 exclusions (207 KB) reversed and joined with
                itself
  wildbranch    6,000 projects under a wildcard branch level (//depot/*/projN/...)
  copies        10,000 projects + 5,000 copies of one //depot/... line
  joinlimit     a 3-line protections-like map joined with a view of 2,501 projects
  dots          a carve of literal dots beside a wildcard, translated both ways
  ctrlc_first   Ctrl-C during the first translation through 350,000 resolved lines whose
                heads are alike for 100 characters (the build of the search structure)
  ctrlc_reverse Ctrl-C during reverse().count() of the read map of reread (1,050,010 lines)
  wakeup        one SIGINT 0.3 s into a resolution, under a handler of the program's own that
                raises nothing and a wakeup fd: the bytes written to the fd and the handler's
                calls
  thread        Ctrl-C 0.3 s into a resolution on another thread, the main thread waiting
  luapcall      Ctrl-C 0.3 s into a script hook's loop of 200 costly translations, each held in
                pcall: what run() raises, when, and how many translations were done
  crafted1      18,000 lines of 7.5 MB: copies of one line spread between 400-character
                exclusions
  crafted2      8,500 lines whose fixed tails are 330 characters alike
  translate10   translate per call through a 10-line view (ns a call); translate100: 100 lines
  join          a 303-line client view joined with a 2,003-line protections-like table (ms)
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = r"""
import os, resource, signal, subprocess, sys, time
# A process started in the background by a shell may inherit SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = sys.argv[1].split(":")
import Z8
from map_views import projects
FOLDER = "f" * 100
case, press = sys.argv[2], float(sys.argv[3])


def build(lines):
    m = Z8.Map()
    for line in lines:
        m.insert(line)
    return m


def timed(what, call):
    # The call's result (or its error) and its CPU seconds.
    t0 = time.process_time()
    try:
        out = call()
    except RuntimeError as e:
        out = "error: " + str(e).strip().split("\n")[0][:130]
    return "%s %s (%.2f s)" % (what, out, time.process_time() - t0)


def protections(n):
    # Each project mapped to itself, the secret subtree of every tenth hidden.
    lines = []
    for i in range(n):
        if i % 10 == 9:
            lines.append("-//depot/p%d/.../secret/... //depot/p%d/.../secret/..." % (i - 1, i - 1))
        else:
            lines.append("//depot/p%d/... //depot/p%d/..." % (i, i))
    return lines


def mixed(n):
    # Per project an include, an overlay, a subtree and object files excluded, a '*' rename;
    # three global exclusions at the end.
    lines = []
    for i in range((n - 3) // 5):
        p = "p%d" % i
        lines += ["//depot/%s/... //ws/%s/..." % (p, p),
                  "+//depot/%s-extra/... //ws/%s/..." % (p, p),
                  "-//depot/%s/test/... //ws/%s/test/..." % (p, p),
                  "-//depot/%s/.../*.o //ws/%s/.../*.o" % (p, p),
                  "//depot/%s/bin/* //ws/%s/tools/*" % (p, p)]
    return lines + ["-//depot/.../*.%s //ws/.../*.%s" % (x, x) for x in ("tmp", "bak", "log")]


LUA_LOOP = r'''
local C = Varnok.Core.Client
local m = Z8.Map.new()
m:insert('//a/... //b/...')
for _ = 1, 500 do m:insert('+//a/...y' .. string.rep('...x', 9) .. string.rep('*x', 9) .. '*z') end
local path = '//a/' .. string.rep('x', 4090) .. 'z'
function preCommand()
  for i = 1, 200 do
    pcall(function() return m:translate(path) end)
    local f = io.open(os.getenv('MAP_PROGRESS'), 'a') f:write(i, '\n') f:close()
  end
  return C.Action.PASS
end
'''


def interrupted(prepare, call, after):
    # Builds what prepare gives, then asks another process to send SIGINT after seconds of the
    # call; the delay from the signal to KeyboardInterrupt, as the process that calls sees it.
    # With no time given, the call runs to its end.
    def attempt(state):
        try:
            return call(state)
        except RuntimeError as e:
            return "error: " + str(e).strip().split("\n")[0][:130]
    if not after:
        state = prepare()
        t0, start = time.process_time(), time.monotonic()
        out = attempt(state)
        return "no Ctrl-C: %s after %.2f s (%.2f s of CPU)" % (out, time.monotonic() - start,
                                                             time.process_time() - t0)
    killer = subprocess.Popen([sys.executable, "-c",
        "import os, signal, sys, time\n"
        "at = float(sys.stdin.readline())\n"
        "time.sleep(max(0.0, at - time.monotonic()))\n"
        "sent = time.monotonic()\n"
        "os.kill(%d, signal.SIGINT)\n"
        "print(sent, flush=True)\n" % os.getpid()],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    state = prepare()
    start = time.monotonic()
    killer.stdin.write("%r\n" % (start + after))
    killer.stdin.flush()
    try:
        out = attempt(state)
        end = time.monotonic()
        killer.wait()
        return "no KeyboardInterrupt, the call ended %.2f s in: %s" % (end - start, out)
    except KeyboardInterrupt:
        end = time.monotonic()
        sent = float(killer.stdout.readline())
        killer.wait()
        return "KeyboardInterrupt %.3f s after Ctrl-C (%.2f s into the call)" % (end - sent,
                                                                             end - start)


if case in ("reread", "reverse"):
    m = build(projects(50000, 10))
    out = [timed("count", m.count)]
    if case == "reread":
        m.insert("//extra0/... //ws/extra0/...")
        out.append(timed("then insert, count", m.count))
    else:
        out.append(timed("then reverse().count()", lambda: m.reverse().count()))
    result = "; ".join(out)
elif case == "revjoin":
    # 6,300 projects + 10 global exclusions (207 KB of lines), read, reversed, joined with itself.
    m = build(projects(6300, 10))
    m.count()
    result = timed("join count", lambda: Z8.Map.join(m.reverse(), m).count())
elif case == "wildbranch":
    m = build("//depot/*/proj%d/... //ws/*/proj%d/..." % (i, i) for i in range(6000))
    result = timed("count", m.count)
elif case == "copies":
    m = build(projects(10000, 0) + ["//depot/... //ws/..."] * 5000)
    result = timed("count", m.count)
elif case == "joinlimit":
    prot = build(["//depot/... //depot/...", "-//depot/.../*.key //depot/.../*.key",
                  "-//depot/.../secret/... //depot/.../secret/..."])
    view = build(projects(2501, 0))
    prot.count(), view.count()
    result = timed("join count", lambda: Z8.Map.join(prot, view).count())
elif case == "dots":
    m = build(["//a/* //b/.*", "//.../..c //x.../"])
    result = "lines %s; translate('//a/xc') %r; translate('//b/.xc', 0) %r" % (
        m.as_array(), m.translate("//a/xc"), m.translate("//b/.xc", 0))
elif case == "ctrlc_first":
    def prepare():
        # Heads alike for their first 100 characters: each comparison of the sort is long.
        m = build("//depot/%s/p%d/... //ws/p%d/..." % (FOLDER, i, i) for i in range(350000))
        return m, m.count()
    path = "//depot/%s/p7/src/a.c" % FOLDER
    result = interrupted(prepare, lambda s: (s[1], s[0].translate(path)), press)
elif case == "ctrlc_reverse":
    def prepare():
        m = build(projects(50000, 10))
        return m, m.count()
    result = interrupted(prepare, lambda s: (s[1], s[0].reverse().count()), press)
elif case == "wakeup":
    # A handler of the program's own that raises nothing, and a wakeup fd: what one SIGINT during
    # a resolution gives.
    r, w = os.pipe()
    os.set_blocking(w, False)
    os.set_blocking(r, False)
    signal.set_wakeup_fd(w)
    calls = []
    signal.signal(signal.SIGINT, lambda *a: calls.append(1))
    def prepare():
        return build(projects(50000, 10))
    out = interrupted(prepare, lambda m: m.count(), press)
    try:
        got = len(os.read(r, 100))
    except BlockingIOError:
        got = 0
    result = "%s; wakeup fd bytes %d, handler calls %d" % (out, got, len(calls))
elif case == "thread":
    # The resolution on another thread; the main thread waits for it.
    import threading
    def prepare():
        return build(projects(50000, 10))
    def call(m):
        t = threading.Thread(target=m.count)
        t.start()
        while t.is_alive():
            t.join(0.05)
        return "the thread's count ended"
    result = interrupted(prepare, call, press)
elif case == "luapcall":
    # A hook that makes 200 costly translations, each held in pcall, before a command.
    import tempfile
    top = os.path.dirname(sys.argv[1].split(":")[-1])
    server = subprocess.Popen([sys.executable, os.path.join(top, "tests", "standin", "serve.py"),
                               "--timeout", "600"], stdout=subprocess.PIPE, text=True)
    ws = tempfile.mkdtemp(prefix="map-attacks-")
    progress = os.path.join(ws, "progress")
    with open(os.path.join(ws, "maps.53.lua"), "w") as f:
        f.write(LUA_LOOP)
    os.chmod(os.path.join(ws, "maps.53.lua"), 0o644)
    os.environ.update(Z8EXTENSIONS="maps", MAP_PROGRESS=progress)
    def prepare():
        a = Z8.Z8(port="127.0.0.1:" + server.stdout.readline().strip(), user="tester",
                  client="tester-ws", cwd=ws)
        a.enable_extensions()
        a.connect()
        a.exception_level = 2
        return a
    def call(a):
        try:
            a.run("info")
            return "run() returned"
        except Z8.Z8Exception as e:
            return "Z8Exception " + str(e).strip().split("\n")[0][:100]
    try:
        out = interrupted(prepare, call, press)
    finally:
        server.terminate()
        server.wait()
    done = len(open(progress).read().split()) if os.path.exists(progress) else 0
    result = "%s; translations done %d of 200" % (out, done)
elif case == "crafted1":
    # One line copied 9,000 times, each copy after an exclusion of its own whose sides are over
    # 400 characters alike but for the last ones: every exclusion carves every older copy.
    lines = []
    for i in range(9000):
        tail = "x" * 400 + "%05d.c" % i
        lines += ["-//depot/.../%s //ws/.../%s" % (tail, tail), "//depot/... //ws/..."]
    size = sum(len(l) + 1 for l in lines)
    m = build(lines)
    result = "%.1f MB inserted; %s" % (size / 1e6, timed("count", m.count))
elif case == "crafted2":
    # Includes and exclusions alternating, all meeting at their heads, whose fixed tails (after
    # a '*') are the same 330 characters.
    lines = []
    for i in range(8500):
        tail = "%d*%s" % (i, "t" * 330)
        lines.append(("-" if i % 2 else "") + "//depot/.../%s //ws/.../%s" % (tail, tail))
    m = build(lines)
    result = timed("count", m.count)
elif case in ("translate10", "translate100"):
    n = int(case[9:])
    m = build(projects(n - 2, 2))
    m.count()
    paths = ["//depot/p%d/src/f%d.%s" % (i % (n + 5), i % 97, "o" if i % 7 == 0 else "c")
             for i in range(1000)] * 300
    m.translate(paths[0])
    tr = m.translate
    t0 = time.process_time()
    for p in paths:
        tr(p)
    ns = (time.process_time() - t0) / len(paths) * 1e9
    result = "%.0f ns a call (%d calls, %d mapped of the first 1,000)" % (
        ns, len(paths), sum(tr(p) is not None for p in paths[:1000]))
elif case == "join":
    prot, view = build(protections(2003)), build(mixed(303))
    prot.count(), view.count()
    t0 = time.process_time()
    n = Z8.Map.join(prot, view).count()
    result = "%.1f ms, %d lines" % ((time.process_time() - t0) * 1e3, n)
else:
    raise SystemExit("unknown case " + case)
ru = resource.getrusage(resource.RUSAGE_SELF)
print("%s | cpu %.2f s, peak %.0f MB" % (result, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024))
"""


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--build", action="append")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--pin", help="run each process on this CPU alone")
    p.add_argument("--press", type=float, default=0.3,
                   help="seconds into the call the ctrlc cases send SIGINT (0: none)")
    args = p.parse_args()
    builds = args.build or [os.environ.get("Z8_BUILD_DIR", str(ROOT / "build"))]
    pre = ["taskset", "-c", args.pin] if args.pin else []
    load = os.getloadavg()
    print("%s: %d cores, load %.1f %.1f %.1f" % (args.case, os.cpu_count(), *load), flush=True)
    figures = {b: [] for b in builds}
    for run in range(args.runs):
        for b in builds:
            path = ":".join([b + "/python", str(ROOT / "python"), str(ROOT / "bench")])
            out = subprocess.run(pre + [sys.executable, "-c", CHILD, path, args.case,
                                        str(args.press)],
                                 capture_output=True, text=True, check=False)
            line = out.stdout.strip() or "failed (%d): %s" % (out.returncode,
                                                             out.stderr.strip()[-300:])
            print("  %s run %d: %s" % (b, run + 1, line), flush=True)
            if "| cpu " in line:
                cpu, peak = line.rsplit("| cpu ", 1)[1].split(" s, peak ")
                # The translate and join cases begin with their own figure: ns or ms.
                own = re.match(r"([0-9.]+) (ns|ms)\b", line)
                figures[b].append((float(cpu), float(peak.split()[0]),
                                   own and (float(own.group(1)), own.group(2))))
    for b, runs in figures.items():
        if runs:
            cpus = [c for c, _, _ in runs]
            peaks = [m for _, m, _ in runs]
            owns = [o for _, _, o in runs if o]
            print("  %s: cpu min %.2f median %.2f s, peak min %.0f median %.0f MB (%d runs)%s" %
                  (b, min(cpus), statistics.median(cpus), min(peaks), statistics.median(peaks),
                   len(runs), "; %s min %.1f median %.1f" % (
                       owns[0][1], min(v for v, _ in owns),
                       statistics.median(v for v, _ in owns)) if owns else ""), flush=True)


if __name__ == "__main__":
    main()
