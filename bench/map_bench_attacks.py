"""Views, joins, translations and reads that have been costly, wrong or slow to stop, measured
from outside: what the module gives for each and what the Python process that asks spends on it.

    python3 bench/map_bench_attacks.py CASE [--build DIR ...] [--runs N] [--pin CPU]
                                            [--press S] [--limit S] [--max-mem MB]

Each run is a fresh Python process: it builds the case's maps, makes the calls and prints what
they gave (lines, the error, or a translation), the CPU seconds (user + system) and the peak
memory (ru_maxrss) of the whole process. Cases named ctrlc_... send SIGINT from another process
a set time into the call (--press, 0.3 s by default; 0 lets the call run to its end) and print
how long after it KeyboardInterrupt came, measured in the process that made the call, or that
the call returned normally after it; the same case without "ctrlc_" runs to its end. In a
script hook (lua...), the time counts from when the hook begins the call. With several
--build, the runs take turns between the builds (first, second, first, second, ...) and a
summary gives each build's min and median CPU and peak memory (and of the case's own figure,
ns or ms a call, with its ratio to the first build's), with the load when the runs began.
--pin runs each process on one CPU (taskset). A run is stopped (SIGKILL), and says so with what
it had spent, after --limit seconds (120 by default) or once it holds more than --max-mem MB
(8,000 by default). Cases:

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
  longmatch     translate() of //a/ + 200,000 'a' + 'z' through the one line //a/... + 100,000
                'a' + 'b...z //b/...': one match of 2 x 10^10 comparisons (ctrlc_longmatch: Ctrl-C
                during it)
  lualongmatch  the same translation in a script hook, held in pcall (ctrlc_lualongmatch)
  pairjoin      Z8.Map.join of a map whose right side is a 12 MB literal path with one whose left
                side is //a/...y...y...y...y...y...y...y...y...x: one pair's join search
                (ctrlc_pairjoin)
  pairresolve   the same two lines in one map, count(): the newer carves the older in one
                search (ctrlc_pairresolve)
  crafted1      18,000 lines of 7.5 MB: copies of one line spread between 400-character
                exclusions
  crafted2      8,500 lines whose fixed tails are 330 characters alike
  bigpathN      translate() of an N MB path (bigpath30, bigpath100) through
                //a/%%1 //b/%%1%%1%%1%%1%%1%%1%%1%%1%%1%%1 (ctrlc_bigpathN: Ctrl-C during it)
  luabigpathN   the same translation in a script hook (ctrlc_luabigpathN)
  andarrayNxR   translate_array() of a 1 MB path through N and-lines &//a/%%1 //b/kI/%%1...
                with %%1 R times on the right (andarray100x10, andarray1000x1, andarray300x10)
  joinunread    Z8.Map.join(a, b) of a view of 50,000 projects + 20 exclusions and one of
                40,000 projects + 20 exclusions from //ws to /home/me/ws, neither read yet;
                then count() of the join
  joinread      the same with both read first: the join alone, then its count()
  luajoin       in a script hook, Z8.Map.join of two views read first (30,000 projects + 20
                exclusions each, the second from //ws to /home/me/ws), then count()
  luanew        in a script hook, Z8.Map.new(m) of a read view of 50,000 projects + 20
                exclusions, then count() of the copy
  ctrlc_compile50       Ctrl-C in count() while 50 inserted lines of 2 MB are compiled
  ctrlc_compile50hybrid the same in hybrid case mode (case_folding 2)
  ctrlc_compile500      the same with 500 lines of 200 KB
  ctrlc_repr, ctrlc_lhs, ctrlc_asarray, ctrlc_clear
                Ctrl-C in repr(), lhs(), as_array(), clear() of a read map of 50,000 projects +
                20 exclusions (2,050,020 lines)
  ctrlc_luatoa  Ctrl-C in a script hook's to_a() of the same map, read first
  joinreverse   30,000 projects + 10 exclusions joined with //ws/... /home/me/ws/..., count(),
                then reverse().count()
  joininsert5   50,000 projects + 5 exclusions joined so, count(); then one line more,
                count() (joininsert20: 20,000 projects + 20 exclusions)
  revjoinbig    the reverse of a read view of 64,195 projects + 5 exclusions (706,110 lines),
                not read itself, joined with a 3-line protections-like map, then count()
  reversecmp    1,500 random views with and-lines, overlays and exclusions, each reversed and
                20 paths translated through the reverse both ways; with two --build or more,
                how many views and translations differ from the first build's, and examples
  view1000      building and resolving a 1,000-line client view again and again (ms a view;
                view10: a 10-line view)
  first10       the first count() of 10-line views, 2,000 maps built and read before (ms)
  first1000     the first count() of 1,000-line client views, 40 such maps alive (ms)
  count100      a 1,000-line client view inserted 100 lines at a time, count() after each
                hundred (ms a view)
  translate10   translate per call through a 10-line view (ns a call); translate100: 100 lines
  join          a 303-line client view joined with a 2,003-line protections-like table (ms)
"""

import argparse
import json
import os
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))

from attackrun import measure  # noqa: E402

CHILD = r"""
import os, re, resource, shutil, signal, subprocess, sys, tempfile, time
# A process started in the background by a shell may inherit SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.path[:0] = sys.argv[1].split(":")
import Z8
from attackrun import first_line, interrupted
from map_views import projects
FOLDER = "f" * 100
case, press, output = sys.argv[2], float(sys.argv[3]), sys.argv[4]
# A case named ctrlc_NAME is NAME with Ctrl-C pressed during its call.
ctrlc = case.startswith("ctrlc_")
name = case[6:] if ctrlc else case
after = press if ctrlc else 0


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
        out = "error: " + first_line(e)
    return "%s %s (%.2f s)" % (what, told(out), time.process_time() - t0)


def told(out):
    # A long text or a list by its size.
    if isinstance(out, str) and len(out) > 300:
        return "a text of %d characters" % len(out)
    if isinstance(out, list) and len(out) > 5:
        return "a list of %d items, %d characters in all" % (len(out), sum(map(len, out)))
    return str(out)


def join_then_count(a, b):
    # What the join gave and its CPU seconds, then the same of its count().
    joined = []
    said = timed("join", lambda: joined.append(Z8.Map.join(a, b)) or "made")
    return said + ("; " + timed("count", joined[0].count) if joined else "")


def first_counts(make, n):
    # n maps of the lines make(i) gives, each read once: the maps and the mean CPU ms of their
    # first count().
    maps, spent = [], 0.0
    for i in range(n):
        maps.append(build(make(i)))
        t0 = time.process_time()
        maps[-1].count()
        spent += time.process_time() - t0
    return maps, spent / n * 1e3


def protections(n):
    # Each project mapped to itself, the secret subtree of every tenth hidden.
    lines = []
    for i in range(n):
        if i % 10 == 9:
            lines.append("-//depot/p%d/.../secret/... //depot/p%d/.../secret/..." % (i - 1, i - 1))
        else:
            lines.append("//depot/p%d/... //depot/p%d/..." % (i, i))
    return lines


PROTECT3 = ["//depot/... //depot/...", "-//depot/.../*.key //depot/.../*.key",
            "-//depot/.../secret/... //depot/.../secret/..."]
ROOT_MAP = ["//ws/... /home/me/ws/..."]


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


def client_view(n):
    # A client view of n lines shaped as mixed() makes them.
    lines = mixed(n + 5)
    return lines[:n - 3] + lines[-3:]


# A hook script: say() adds a line to the case's output, mark() starts the time of a Ctrl-C,
# load() makes a map of a file's lines and timed() says what a call gave and its CPU seconds.
LUA_HEAD = r'''
local C = Varnok.Core.Client
local OUT, MARK = os.getenv('MAP_OUT'), os.getenv('MAP_MARK')
local function say(text) local f = io.open(OUT, 'a') f:write(text, '\n') f:close() end
local function mark() local f = io.open(MARK, 'w') f:close() end
local function load(file)
  local m = Z8.Map.new()
  for line in io.lines(file) do m:insert(line) end
  return m
end
local function timed(what, call)
  local t0 = os.clock()
  local ok, r = pcall(call)
  say(string.format('%s %s (%.2f s)', what, ok and tostring(r) or ('error: ' .. tostring(r)),
                    os.clock() - t0))
end
'''


def lua_hook(body, after, maps=()):
    # Runs body in the preCommand hook of a script, before the command "info" on a stand-in
    # server, with Ctrl-C pressed after seconds from the hook's mark() when after is not 0.
    # MAP0, MAP1, ... name files holding the lines of maps (load(MAP0) reads one).
    top = os.path.dirname(sys.argv[1].split(":")[-1])
    server = subprocess.Popen([sys.executable, os.path.join(top, "tests", "standin", "serve.py"),
                               "--timeout", "3600"], stdout=subprocess.PIPE, text=True)
    ws = tempfile.mkdtemp(prefix="map-attacks-")
    out, marker = os.path.join(ws, "out"), os.path.join(ws, "mark")
    head = LUA_HEAD
    for i, lines in enumerate(maps):
        with open(os.path.join(ws, "map%d" % i), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        head += "local MAP%d = %r\n" % (i, os.path.join(ws, "map%d" % i))
    with open(os.path.join(ws, "maps.53.lua"), "w") as f:
        f.write(head + "function preCommand()\n" + body + "\nreturn C.Action.PASS\nend\n")
    os.chmod(os.path.join(ws, "maps.53.lua"), 0o644)
    os.environ.update(Z8EXTENSIONS="maps", MAP_OUT=out, MAP_MARK=marker)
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
            return "Z8Exception " + first_line(e)[:100]
    try:
        result = interrupted(prepare, call, after, marker)
        said = open(out).read().split("\n")[:-1] if os.path.exists(out) else []
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(ws)
    return result, said


def random_view(rnd):
    # 2 to 6 lines of includes, exclusions, overlays and and-lines from //a or //b to //w,
    # each with the same wildcards on both sides, among few names so that lines meet.
    lines = []
    for _ in range(rnd.randint(2, 6)):
        left, right = [], []
        for _ in range(rnd.randint(1, 3)):
            part = rnd.choice(["x", "y", "a", "*", "...", "*.c"])
            left.append(part)
            right.append(part if part[0] in "*." or rnd.random() < 0.7 else
                         rnd.choice(["x", "y", "a"]))
        lines.append("%s%s/%s //w/%s" % (rnd.choice(["", "", "-", "+", "&", "&"]),
                                          rnd.choice(["//a", "//b"]), "/".join(left),
                                          "/".join(right)))
    return lines


def random_path(rnd, top):
    return top + "/" + "/".join(rnd.choice(["x", "y", "a", "f", "g.c"])
                                for _ in range(rnd.randint(1, 3)))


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
    prot = build(PROTECT3)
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
    out, said = lua_hook(r'''
local m = Z8.Map.new()
m:insert('//a/... //b/...')
for _ = 1, 500 do m:insert('+//a/...y' .. string.rep('...x', 9) .. string.rep('*x', 9) .. '*z') end
local path = '//a/' .. string.rep('x', 4090) .. 'z'
mark()
for i = 1, 200 do
  pcall(function() return m:translate(path) end)
  say(i)
end''', press)
    result = "%s; translations done %d of 200" % (out, len(said))
elif name in ("longmatch", "lualongmatch"):
    # One line whose match of the path compares its 100,000 'a' at every place of the path's.
    line = "//a/..." + "a" * 100000 + "b...z //b/..."
    path = "//a/" + "a" * 200000 + "z"
    if name == "longmatch":
        def prepare():
            m = build([line])
            m.count()
            return m
        result = interrupted(prepare, lambda m: m.translate(path), after)
    else:
        out, said = lua_hook(r'''
local m = load(MAP0)
m:count()
local path = '//a/' .. string.rep('a', 200000) .. 'z'
mark()
timed('translate', function() return m:translate(path) end)''', after, [[line]])
        result = "%s; the script: %s" % (out, "; ".join(said))
elif name in ("pairjoin", "pairresolve"):
    # A literal of 12 MB against a half of eight "..." that each look for a 'y' in it: every
    # way they meet makes the same line, so the search runs to its pair's allowance.
    literal = "//a/" + "y" * 12000000 + "x"
    crafted = "//a/" + "...y" * 8 + "...x"
    def prepare():
        if name == "pairjoin":
            a, b = Z8.Map(), Z8.Map()
            a.insert("//s/f", literal)
            b.insert(crafted, "//b/x")
            a.count(), b.count()
            return lambda: Z8.Map.join(a, b).count()
        m = Z8.Map()
        m.insert(literal, "//w/1")
        m.insert(crafted, "//w/2")
        return m.count
    result = interrupted(prepare, lambda call: call(), after)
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
elif re.fullmatch(r"bigpath\d+", name):
    # A path of N MB whose one component each %%1 of the right side copies.
    def prepare():
        m = build(["//a/%%1 //b/" + "%%1" * 10])
        m.count()
        return m, "//a/" + "x" * (int(name[7:]) * 1000000)
    result = interrupted(prepare, lambda s: told(s[0].translate(s[1])), after)
elif re.fullmatch(r"luabigpath\d+", name):
    out, said = lua_hook(r'''
local m = Z8.Map.new()
m:insert('//a/%%1 //b/' .. string.rep('%%1', 10))
m:count()
local path = '//a/' .. string.rep('x', ''' + str(int(name[10:]) * 1000000) + r''')
mark()
timed('translate', function()
  local r = m:translate(path)
  return r and ('a path of ' .. #r .. ' bytes') or 'nil'
end)''', after)
    result = "%s; the script: %s" % (out, "; ".join(said))
elif re.fullmatch(r"andarray\d+x\d+", name):
    # N and-lines that each copy the path's one component R times.
    n, copies = map(int, name[8:].split("x"))
    def prepare():
        m = build("&//a/%%1 //b/k" + str(i) + "/" + "%%1" * copies for i in range(n))
        m.count()
        return m, "//a/" + "x" * 1000000
    result = interrupted(prepare, lambda s: told(s[0].translate_array(s[1])), after)
elif name in ("joinunread", "joinread"):
    def prepare():
        a = build(projects(50000, 20))
        b = build(projects(40000, 20, sides=("//ws", "/home/me/ws")))
        if name == "joinread":
            a.count(), b.count()
        return a, b
    result = interrupted(prepare, lambda s: join_then_count(*s), after)
elif name == "luajoin":
    out, said = lua_hook(r'''
local a, b, j = load(MAP0), load(MAP1)
a:count()
b:count()
mark()
timed('join', function() j = Z8.Map.join(a, b) return 'made' end)
if j then timed('count', function() return j:count() end) end''', after,
        [projects(30000, 20), projects(30000, 20, sides=("//ws", "/home/me/ws"))])
    result = "%s; the script: %s" % (out, "; ".join(said))
elif name == "luanew":
    out, said = lua_hook(r'''
local m, c = load(MAP0)
m:count()
mark()
timed('new', function() c = Z8.Map.new(m) return 'made' end)
if c then timed('count', function() return c:count() end) end''', after, [projects(50000, 20)])
    result = "%s; the script: %s" % (out, "; ".join(said))
elif name in ("compile50", "compile50hybrid", "compile500"):
    # Lines of 2 MB (or 200 KB), each of its own, compiled by the first read.
    n, size = (500, 200 << 10) if name == "compile500" else (50, 2 << 20)
    if name.endswith("hybrid"):
        Z8.Z8().case_folding = 2
    def prepare():
        half = "x" * (size // 2 - 20)
        return build("//depot/%d%s/... //ws/%d%s/..." % (i, half, i, half) for i in range(n))
    result = interrupted(prepare, lambda m: m.count(), after)
elif name in ("repr", "lhs", "asarray", "clear"):
    read = {"repr": repr, "lhs": lambda m: m.lhs(), "asarray": lambda m: m.as_array(),
            "clear": lambda m: m.clear()}[name]
    def prepare():
        m = build(projects(50000, 20))
        m.count()
        return m
    result = interrupted(prepare, lambda m: told(read(m)), after)
elif name == "luatoa":
    out, said = lua_hook(r'''
local m = load(MAP0)
m:count()
mark()
timed('to_a', function() return #m:to_a() .. ' lines' end)''', after, [projects(50000, 20)])
    result = "%s; the script: %s" % (out, "; ".join(said))
elif name == "joinreverse":
    def prepare():
        j = Z8.Map.join(build(projects(30000, 10)), build(ROOT_MAP))
        return j, j.count()
    result = interrupted(prepare, lambda s: "%d lines; %s" % (s[1], timed(
        "reverse().count()", lambda: s[0].reverse().count())), after)
elif name in ("joininsert5", "joininsert20"):
    n, excl = (50000, 5) if name == "joininsert5" else (20000, 20)
    def prepare():
        j = Z8.Map.join(build(projects(n, excl)), build(ROOT_MAP))
        return j, j.count()
    def call(s):
        s[0].insert("//depot/extra/... /home/me/ws/extra/...")
        return "%d lines; one more line, %s" % (s[1], timed("count", s[0].count))
    result = interrupted(prepare, call, after)
elif name == "revjoinbig":
    def prepare():
        v = build(projects(64195, 5))
        n = v.count()
        return v.reverse(), build(PROTECT3), n
    result = interrupted(prepare, lambda s: "the reverse of %d lines: %s" % (
        s[2], join_then_count(s[0], s[1])), after)
elif case == "reversecmp":
    # Each view's reverse translates paths of //w left to right and of //a and //b right to
    # left; the answers go to the output file for the parent to compare across builds.
    import json, random
    rnd = random.Random(1)
    views = [["//a/x/* //w/x/*", "//a/*/... //w/*/...", "+//a/*/*.c //w/*/*.c",
              "&//b/... //w/..."]] + [random_view(rnd) for _ in range(1499)]
    answers = []
    for lines in views:
        r = build(lines).reverse()
        paths = [(random_path(rnd, "//w"), 1) for _ in range(10)] + [
            (random_path(rnd, rnd.choice(["//a", "//b"])), 0) for _ in range(10)]
        if not answers:
            paths[0] = ("//w/a/f", 1)
        got = []
        for path, way in paths:
            try:
                got.append([path, way, r.translate(path, way)])
            except RuntimeError as e:
                got.append([path, way, "error: " + first_line(e)])
        answers.append([lines, got])
    with open(output, "w") as f:
        json.dump(answers, f)
    result = "%d views, %d translations; the first reverse().translate('//w/a/f') %s" % (
        len(answers), sum(len(g) for _, g in answers), answers[0][1][0][2])
elif case in ("view10", "view1000"):
    size = int(case[4:])
    times = 100 if size == 1000 else 20000
    lines = client_view(size)
    t0 = time.process_time()
    for _ in range(times):
        n = build(lines).count()
    result = "%.4f ms a view (%d views of %d lines built and read, %d lines resolved)" % (
        (time.process_time() - t0) * 1e3 / times, times, size, n)
elif case == "first10":
    def ten(i):
        return ["//depot/q%d/... //ws/q%d/..." % (i * 10 + j, i * 10 + j) for j in range(8)] + [
            "-//depot/.../*.o //ws/.../*.o", "-//depot/.../*.tmp //ws/.../*.tmp"]
    kept = first_counts(ten, 2000)
    result = "%.4f ms a first count() (2,000 10-line views, 2,000 maps built and read before)" % (
        first_counts(ten, 2000)[1])
elif case == "first1000":
    lines = client_view(1000)
    alive = first_counts(lambda i: lines, 40)
    result = "%.3f ms a first count() (40 1,000-line views, 40 such maps alive)" % (
        first_counts(lambda i: lines, 40)[1])
elif case == "count100":
    lines = client_view(1000)
    t0 = time.process_time()
    for _ in range(20):
        m = Z8.Map()
        for i, line in enumerate(lines):
            m.insert(line)
            if i % 100 == 99:
                n = m.count()
    result = "%.2f ms a view (20 views of 1,000 lines, count() after every 100 inserts, %d " \
             "lines)" % ((time.process_time() - t0) / 20 * 1e3, n)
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


def compare(outputs):
    """How many views and translations of each build's reversecmp answers differ from the
    first build's, with a few examples."""
    (first, path), rest = outputs[0], outputs[1:]
    with open(path) as f:
        want = json.load(f)
    for build, other in rest:
        with open(other) as f:
            got = json.load(f)
        views = translations = 0
        examples = []
        for (lines, a), (_, b) in zip(want, got):
            differ = [(x, y) for x, y in zip(a, b) if x != y]
            views += bool(differ)
            translations += len(differ)
            if differ and len(examples) < 3:
                examples.append((lines, differ[0]))
        print("  %s against %s: %d of %d views differ (%d of %d translations)" % (
            build, first, views, len(want), translations, sum(len(a) for _, a in want)))
        for lines, (x, y) in examples:
            print("    %s: reverse().translate(%r, %d) %r, %r" % (lines, x[0], x[1], x[2], y[2]))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case")
    p.add_argument("--build", action="append")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--pin", help="run each process on this CPU alone")
    p.add_argument("--press", type=float, default=0.3,
                   help="seconds into the call the ctrlc cases send SIGINT (0: none)")
    p.add_argument("--limit", type=float, default=120, help="seconds a run may take")
    p.add_argument("--max-mem", type=float, default=8000, help="MB a run may hold")
    args = p.parse_args()
    builds = args.build or [os.environ.get("Z8_BUILD_DIR", str(ROOT / "build"))]
    pre = ["taskset", "-c", args.pin] if args.pin else []
    with tempfile.TemporaryDirectory(prefix="map-attacks-") as scratch:
        outputs = {b: os.path.join(scratch, "%d.json" % i) for i, b in enumerate(builds)}

        def argv(b):
            path = ":".join([b + "/python", str(ROOT / "python"), str(ROOT / "bench")])
            return pre + [sys.executable, "-c", CHILD, path, args.case, str(args.press),
                          outputs[b]]
        measure(args.case, builds, args.runs, argv, args.limit, args.max_mem)
        if args.case == "reversecmp" and len(builds) > 1:
            compare([(b, o) for b, o in outputs.items()])


if __name__ == "__main__":
    main()
