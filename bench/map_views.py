#!/usr/bin/env python3
"""Resolves and joins views of the shapes that real sites write, and the worst crafted inputs
known, through the module, each in a child process of its own: what each gives (its lines, or
the map error) with its CPU time and the child's peak memory.

    Z8_BUILD_DIR=build python3 bench/map_views.py [--runs N] [NAME ...]

The module is looked for in $Z8_BUILD_DIR/python and the package in python/. With NAMEs only
the cases whose names contain one of them run. Each case runs N times (3 by default); the table
gives the minimum and the median.
"""
import os
import resource
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

EXCLUSIONS = ["*.o", "*.obj", "*.pyc", "*.class", "*.tmp", "*.a", "*.so", "*.log", "*.bak",
              "*.swp", "*.d", "*.lib", "*.exe", "*.dll", "*.pdb", "*.ilk", "*.map", "*.out",
              "*.cache", "*.lock"]
FOLDER = "f" * 100


def projects(n, excl, folder=None, sides=("//depot", "//ws")):
    """n projects, then excl exclusions of every folder's files of one kind; sides are the
    roots of the two sides (a workspace's view by default)."""
    left, right = sides
    lines = []
    for i in range(n):
        at = f"{folder}/p{i}" if folder else f"p{i}"
        lines.append(f"{left}/{at}/... {right}/{at}/...")
    for e in EXCLUSIONS[:excl]:
        lines.append(f"-{left}/.../{e} {right}/.../{e}")
    return lines


def file_types(n):
    return [f"//depot/.../*.a{i} //ws/.../*.a{i}" for i in range(n)]


# Each case: (name, a function giving the view's lines, or a join) -> its code.
CASES = {
    "types under src/ 10,000": lambda: [f"//depot/src/*.e{i} //ws/src/*.e{i}"
                                        for i in range(10000)],
    "types under main/... 10,000": lambda: [f"//depot/main/.../*.t{i} //ws/main/.../*.t{i}"
                                            for i in range(10000)],
    "1,000 types + 49,000 projects": lambda: file_types(1000) + [
        f"//depot/p{i}/.../*.b //ws/p{i}/.../*.b" for i in range(49000)],
    "49,998 projects in a long folder + 2 excl": lambda: projects(49998, 2, FOLDER),
    "50,000 projects + 1 excl": lambda: projects(50000, 1),
    "50,000 projects + 5 excl": lambda: projects(50000, 5),
    "30,000 projects + 10 excl": lambda: projects(30000, 10),
    "20,000 projects + 20 excl": lambda: projects(20000, 20),
    "50,000 projects + 20 excl": lambda: projects(50000, 20),
    "5,000 types beside 2 x 20,000 projects": lambda: [
        f"//depot/.../*.c{i} //ws/c{i}/..." for i in range(5000)] + [
        f"//depot/q{i}/.../*.h //ws/q{i}/..." for i in range(20000)] + [
        f"//other/p{i}/... //ws/o{i}/..." for i in range(20000)],
    "two lines of many wildcards": lambda: [
        "//depot/.../x/.../y/.../z/.../w/... //ws/.../x/.../y/.../z/.../w/...",
        "-//depot/.../t/.../u/.../*.o //ws/.../t/.../u/.../*.o"],
    "one folder in 1,000 places": lambda: [f"//depot/a/... //ws/a{i}/..." for i in range(1000)],
    "6,000 projects under a branch level": lambda: [
        f"//depot/*/proj{i}/... //ws/*/proj{i}/..." for i in range(6000)],
    "10,000 projects + 5,000 copies of one line": lambda: projects(10000, 0) + [
        "//depot/... //ws/..."] * 5000,
    "join: 1,000 types + 49,000 projects with 40,000": ("join", lambda: file_types(1000) + [
        f"//depot/p{i}/.../*.b //ws/p{i}/.../*.b" for i in range(49000)], lambda: [
        f"//ws/p{i}/.../*.b /home/p{i}/.../*.b" for i in range(40000)] + [
        f"-//ws/.../{e} /home/.../{e}" for e in EXCLUSIONS[:3]]),
    "join: 1,000 projects through 3 exclusions": ("join", lambda: [
        f"//depot/p{i}/... //ws/p{i}/..." for i in range(1000)], lambda: [
        f"//ws/p{i}/... //home/p{i}/..." for i in range(1000)] + [
        f"-//ws/.../{e} //home/.../{e}" for e in EXCLUSIONS[:3]]),
    # Crafted: the worst inputs known. Each must end, resolved or with the map error, within
    # 10 s of CPU and 1.5 GB.
    "crafted: 2,000 lines of 2 KB + 20 excl": lambda: [
        f"//depot/{'d' * 2000}/p{i}/... //ws/{'d' * 2000}/p{i}/..." for i in range(2000)] + [
        f"-//depot/.../{e} //ws/.../{e}" for e in EXCLUSIONS],
    "crafted: same-head lines with 2 KB tails": lambda: [
        f"//depot/.../{'t' * 2000}{i} //ws/.../{'t' * 2000}{i}" for i in range(2000)],
    "crafted: one costly pair among 4,000 lines": lambda: ["//a/*%%1*%%2*!/x9 //c/9/..."] + [
        f"//p/*/x{i} //q/*/x{i}" + "q" * 72 for i in range(2000)] + [
        f"-//a/{'(' * 38}/x{i}3/-y.c" for i in range(2000)],
    "crafted: translate 4 KB through 10,000 lines of 9 ...": ("translate", lambda: [
        f"+//...x{i}" + ("..." + "a" * 64) * 7 + "... //w/..." for i in range(10000)],
        "//" + "a" * 4094),
    "crafted: many wildcards a line": lambda: [
        "//" + "/".join(["..."] * 9) + f"/x{i} //w/" + "/".join(["..."] * 9) + f"/x{i}"
        for i in range(300)] + ["-//" + "/".join(["..."] * 9) + " //w/" + "/".join(["..."] * 9)],
}

CHILD = r"""
import os, resource, sys, time
import Z8
kind, spec = sys.argv[1], sys.argv[2]
ns = {"__file__": sys.argv[3], "__name__": "cases"}
exec(open(sys.argv[3]).read(), ns)
case = ns["CASES"][spec]
def build(lines):
    m = Z8.Map()
    for line in lines:
        if line:
            m.insert(line)
    return m
try:
    if isinstance(case, tuple) and case[0] == "translate":
        m = build(case[1]())
        m.count()
        t0 = time.process_time()
        out = m.translate(case[2])
        what = f"translated: {out is not None}"
    elif isinstance(case, tuple):
        a, b = build(case[1]()), build(case[2]())
        a.count(), b.count()
        t0 = time.process_time()
        out = Z8.Map.join(a, b).count()
    else:
        lines = case()
        t0 = time.process_time()
        out = build(lines).count()
    if not (isinstance(case, tuple) and case[0] == "translate"):
        what = f"{out} lines"
except RuntimeError as e:
    what = "error: " + str(e).strip().split("\n")[0][:40]
cpu = time.process_time() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(f"{cpu:.3f} {peak} {what}")
"""


def run(name, runs):
    env = dict(os.environ)
    build = env.get("Z8_BUILD_DIR", os.path.join(TOP, "build"))
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(build, "python"),
                                         os.path.join(TOP, "python")])
    cpus, peaks, what = [], [], ""
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", CHILD, "case", name, __file__],
                             env=env, capture_output=True, text=True)
        if out.returncode:
            return f"{name:45} failed: {out.stderr.strip()[-200:]}"
        cpu, peak, what = out.stdout.strip().split(" ", 2)
        cpus.append(float(cpu))
        peaks.append(int(peak) // 1024)
    return (f"{name:45} {min(cpus):7.2f} {statistics.median(cpus):7.2f} s "
            f"{max(peaks):6d} MB  {what}")


def main():
    args = sys.argv[1:]
    runs = 3
    if args[:1] == ["--runs"]:
        runs = int(args[1])
        args = args[2:]
    print(f"map_views: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}, {runs} runs each")
    print(f"{'view (CPU of the resolution, join or translation)':45} {'min':>7} {'median':>7}"
          f"   peak memory, result")
    for name in CASES:
        if args and not any(a in name for a in args):
            continue
        print(run(name, runs), flush=True)


if __name__ == "__main__":
    main()
