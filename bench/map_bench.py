#!/usr/bin/env python3
"""The Python reference of map_bench: translates paths through a view the plain way, each half
a regular expression (as fnmatch.translate builds one, with '*' and '%%d' stopping at '/'), lines
tried newest first.

Reads from standard input: the number of view lines, the lines ("flag<TAB>left<TAB>right",
oldest first, flag 0 include, 1 exclude, 2 overlay), then one path per line. Writes the CPU
seconds the translations took, then one translation per path ("-" for none).
"""
import re
import sys
import time


def tokens(half):
    i, stars, dots = 0, 0, 0
    while i < len(half):
        if half.startswith("...", i):
            yield None, 20 + dots, ".*"
            dots += 1
            i += 3
        elif half[i] == "*":
            yield None, 10 + stars, "[^/]*"
            stars += 1
            i += 1
        elif half.startswith("%%", i) and i + 2 < len(half) and half[i + 2].isdigit():
            yield None, int(half[i + 2]), "[^/]*"
            i += 3
        else:
            yield half[i], None, None
            i += 1


def compile_half(half):
    parts, params = [], []
    for literal, param, wild in tokens(half):
        if literal is None:
            parts.append("(" + wild + ")")
            params.append(param)
        else:
            parts.append(re.escape(literal))
    return re.compile("".join(parts) + r"\Z", re.S), params


def expand(half, values):
    return "".join(literal if literal is not None else values.get(param, "")
                   for literal, param, _ in tokens(half))


class View:
    def __init__(self, lines):
        # Newest first: (flag, left regex, left params, right half, right regex).
        self.lines = []
        for flag, left, right in reversed(lines):
            lre, lparams = compile_half(left)
            rre, _ = compile_half(right)
            self.lines.append((flag, lre, lparams, right, rre))

    def translate(self, path):
        for i, (flag, lre, lparams, right, _) in enumerate(self.lines):
            m = lre.match(path)
            if not m:
                continue
            if flag == 1:
                return None
            out = expand(right, dict(zip(lparams, m.groups())))
            # A newer line that claims the translated path hides this one.
            for newer in self.lines[:i]:
                if newer[0] != 2 and newer[4].match(out):
                    return None
            return out
        return None


def main():
    data = sys.stdin.read().split("\n")
    n = int(data[0])
    lines = [tuple(x.split("\t")) for x in data[1:n + 1]]
    lines = [(int(f), l, r) for f, l, r in lines]
    paths = [p for p in data[n + 1:] if p]
    view = View(lines)
    start = time.process_time()
    out = [view.translate(p) for p in paths]
    elapsed = time.process_time() - start
    sys.stdout.write("%.6f\n" % elapsed)
    sys.stdout.write("\n".join("-" if t is None else t for t in out) + "\n")


if __name__ == "__main__":
    main()
