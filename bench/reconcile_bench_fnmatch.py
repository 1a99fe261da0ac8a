#!/usr/bin/env python3
"""The Python reference of the ignore-rules benchmark: decides with fnmatch whether each path is
ignored by one ignore file in the root of the paths, the plain way: the file's lines are tried
from the last to the first, each as the fnmatch patterns that say what the line means, and the
first line that matches decides ('!' lines keep). The built-in rule for ".z8root" comes first.

Meaning of a line X, for a path p relative to the ignore file's directory:
  "/A"      p is A or lies below A ("/A/": below A only);
  "*S"      p ends with S, or lies below a directory that does;
  "D/"      p lies below a directory D, at any depth;
  X         p is X or ends with "/X", or lies below such a directory.

Reads from standard input: the number of lines, the lines, then one relative path per line.
Writes the CPU seconds the decisions took, then "1" or "0" per path."""
import fnmatch
import re
import sys
import time


def patterns(line):
    if line.startswith("/"):
        body = line[1:]
        if body.endswith("/"):
            return [body + "*"]
        return [body, body + "/*"]
    if line.endswith("/"):
        return [line + "*", "*/" + line + "*"]
    if line.startswith("*"):
        return [line, line + "/*"]
    return [line, "*/" + line, line + "/*", "*/" + line + "/*"]


def main():
    data = sys.stdin.read().split("\n")
    n = int(data[0])
    lines = data[1:1 + n]
    paths = [p for p in data[1 + n:] if p]
    rules = [(False, [re.compile(fnmatch.translate(p)) for p in patterns("*/.z8root")
                      + [".z8root", ".z8root/*"]])]
    for line in reversed(lines):
        keep = line.startswith("!")
        if keep:
            line = line[1:]
        rules.append((keep, [re.compile(fnmatch.translate(p)) for p in patterns(line)]))
    start = time.process_time()
    out = []
    for p in paths:
        ignored = 0
        for keep, regexes in rules:
            if any(r.match(p) for r in regexes):
                ignored = 0 if keep else 1
                break
        out.append(ignored)
    took = time.process_time() - start
    sys.stdout.write("%f\n" % took)
    sys.stdout.write("\n".join(str(x) for x in out))
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
