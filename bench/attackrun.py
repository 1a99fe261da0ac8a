"""What the attack benchmarks (map_bench_attacks.py, reconcile_bench_attacks.py) share: a case's
process run to its end or stopped by a watchdog, Ctrl-C pressed from another process, and the
figures of the runs by build.

In the parent: run_child() runs one case's process, measure() takes turns between the builds
and summary() prints each build's min and median. In the case's process: interrupted() makes
a call and sends it SIGINT from a helper process a set time after the call began (or after the
call wrote a marker file), and says how late KeyboardInterrupt came."""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# -- in the case's process ------------------------------------------------------------------

# The helper that presses Ctrl-C: reads "at MONOTONIC" or "after SECONDS MARKER" (the seconds
# count from when the marker file appears), writes the time it sends SIGINT, then sends it.
_PRESSER = r"""
import os, signal, sys, time
pid = int(sys.argv[1])
words = sys.stdin.readline().split(" ", 2)
if words[0] == "at":
    at = float(words[1])
else:
    while not os.path.exists(words[2].rstrip("\n")):
        time.sleep(0.005)
    at = time.monotonic() + float(words[1])
time.sleep(max(0.0, at - time.monotonic()))
print(time.monotonic(), flush=True)
os.kill(pid, signal.SIGINT)
"""


def first_line(error):
    return str(error).strip().split("\n")[0][:130]


def interrupted(prepare, call, after, marker=None, errors=(RuntimeError,)):
    """Runs call(prepare()) and, when after is not 0, has SIGINT sent to this process after
    seconds of the call (counted from when the file marker appears, when given). Returns what
    came of it: the call's result or error, and when Ctrl-C was pressed, how long after it
    KeyboardInterrupt came, whether the call returned normally after it, or whether it ended
    before the press. The time is measured in this process, from the moment the helper sent
    the signal."""
    def attempt(state):
        try:
            return call(state)
        except errors as e:
            return "error: " + first_line(e)
    if not after:
        state = prepare()
        t0, start = time.process_time(), time.monotonic()
        out = attempt(state)
        return "no Ctrl-C: %s after %.2f s (%.2f s of CPU)" % (out, time.monotonic() - start,
                                                             time.process_time() - t0)
    presser = subprocess.Popen([sys.executable, "-c", _PRESSER, str(os.getpid())],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    state = prepare()
    start = time.monotonic()
    presser.stdin.write("after %r %s\n" % (after, marker) if marker else
                        "at %r\n" % (start + after))
    presser.stdin.flush()
    out, end, returned, raised = None, None, False, False
    try:
        try:
            out = attempt(state)
            returned = True
        finally:
            end = time.monotonic()
            # A press that is due now has written its time before it sends: stopping the
            # helper here either stops it before it writes, or lets the signal in within the
            # outer block.
            presser.kill()
            presser.wait()
    except KeyboardInterrupt:
        raised = True
    presser.kill()
    presser.wait()
    sent = presser.stdout.read().split()
    sent = float(sent[0]) if sent else None
    if sent is None or sent > end:
        return "the call ended before Ctrl-C, %.2f s in: %s" % (end - start, out)
    if not returned:
        return "KeyboardInterrupt %.3f s after Ctrl-C (%.2f s into the call)" % (end - sent,
                                                                             end - start)
    return "no KeyboardInterrupt: the call returned normally %.2f s after Ctrl-C (%.2f s in)%s: " \
        "%s" % (end - sent, end - start, ", KeyboardInterrupt only then" if raised else "", out)


# -- in the parent ----------------------------------------------------------------------------

def _rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def run_child(argv, limit, max_mem, **popen):
    """Runs argv in a session of its own until it ends, or stops it (SIGKILL to all of its
    session) once it has run limit seconds or its resident memory passes max_mem MB. Returns
    (the last line it wrote, or a line saying how it failed or why it was stopped, with the CPU
    seconds and peak memory of the process as wait4 gives them)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdout=out, stderr=err, start_new_session=True, **popen)
        start = time.monotonic()
        stopped = None
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            if stopped is None:
                if time.monotonic() - start > limit:
                    stopped = "time limit, %.0f s" % limit
                elif _rss_mb(p.pid) > max_mem:
                    stopped = "memory limit, %.0f MB" % max_mem
                if stopped:
                    os.killpg(p.pid, signal.SIGKILL)
            time.sleep(0.05)
        p.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        lines = out.read().decode(errors="replace").strip().split("\n")
        line = lines[-1] if lines else ""
        figures = "| cpu %.2f s, peak %.0f MB" % (usage.ru_utime + usage.ru_stime,
                                                  usage.ru_maxrss / 1024)
        if stopped:
            return "stopped after %.1f s (%s)%s %s" % (wall, stopped, ": " + line if line else "",
                                                       figures)
        if p.returncode or "| cpu " not in line:
            return "failed (%d): %s %s" % (p.returncode, err.read().decode(
                errors="replace").strip()[-300:], figures)
        return line


# A run's own figure, when its line begins with one: ns or ms a call.
_OWN = re.compile(r"([0-9.]+) (ns|ms)\b")


def measure(case, builds, runs, argv_for, limit, max_mem, **popen):
    """Runs the case runs times for each build, taking turns between the builds (first,
    second, first, ...); prints each run's line and then summary()."""
    load = os.getloadavg()
    print("%s: %d cores, load %.1f %.1f %.1f" % (case, os.cpu_count(), *load), flush=True)
    figures = {b: [] for b in builds}
    for run in range(runs):
        for b in builds:
            line = run_child(argv_for(b), limit, max_mem, **popen)
            print("  %s run %d: %s" % (b, run + 1, line), flush=True)
            if "| cpu " in line:
                cpu, peak = line.rsplit("| cpu ", 1)[1].split(" s, peak ")
                own = _OWN.match(line)
                figures[b].append((float(cpu), float(peak.split()[0]),
                                   own and (float(own.group(1)), own.group(2)),
                                   line.startswith("stopped")))
    summary(figures)
    return figures


def summary(figures):
    """Each build's min and median CPU and peak memory (and of its own figure, with the ratio
    of its median to the first build's); runs that were stopped count with what they had
    spent when stopped."""
    base = None
    for b, runs in figures.items():
        if not runs:
            continue
        cpus = [r[0] for r in runs]
        peaks = [r[1] for r in runs]
        owns = [r[2] for r in runs if r[2]]
        stopped = sum(r[3] for r in runs)
        text = "  %s: cpu min %.2f median %.2f s, peak min %.0f median %.0f MB (%d runs%s)" % (
            b, min(cpus), statistics.median(cpus), min(peaks), statistics.median(peaks),
            len(runs), ", %d stopped" % stopped if stopped else "")
        if owns:
            median = statistics.median(v for v, _ in owns)
            base = base or median
            text += "; %s min %.3g median %.3g (%.2fx the first build's)" % (
                owns[0][1], min(v for v, _ in owns), median, median / base)
        print(text, flush=True)
