#!/usr/bin/env python3
"""The Python side of bench/spec_bench.cc: times a plain line-splitting form parser and
formatter (or, with the mode "binding", Z8API's parse_spec and format_spec) over the form text
in a file, and prints the seconds of each timed iteration, one per line.

    spec_bench_baseline.py plain|binding <form text file> <iterations>
"""
import gc
import os
import pathlib
import sys
import time


def parse(text):
    """Field name, colon, value; indented lines continue the field as list items."""
    form = {}
    key = None
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        if line[0] in " \t":
            value = line.strip()
            if key is not None and value:
                form.setdefault(key, []).append(value)
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        if value:
            form[key] = value
    return form


def format_form(form):
    out = []
    for key, value in form.items():
        if isinstance(value, list):
            out.append(key + ":\n" + "".join("\t" + v + "\n" for v in value))
        else:
            out.append(key + ":\t" + value + "\n")
    return "\n".join(out)


def plain(text):
    return format_form(parse(text))


def binding():
    root = pathlib.Path(__file__).resolve().parents[1]
    build = pathlib.Path(os.environ.get("Z8_BUILD_DIR", root / "build"))
    sys.path[:0] = [str(build / "python"), str(root / "python")]
    import Z8
    adapter = Z8.Z8()

    def run(text):
        return adapter.format_spec("client", adapter.parse_spec("client", text))
    return run


def main():
    mode, path, iterations = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if mode == "plain":
        run = plain
    else:
        try:
            run = binding()
        except Exception as e:  # the module is not built: say so instead of timing
            print("skip %s" % e, flush=True)
            return
    view = sum(1 for line in text.splitlines() if line.startswith("\t//"))
    check = run(text)
    assert sum(1 for line in check.splitlines() if line.startswith("\t//")) == view, check[:200]
    # As timeit does: the collector stays out of the timed runs, for both sides alike.
    gc.collect()
    gc.disable()
    times = []
    for _ in range(iterations):
        start = time.perf_counter()
        run(text)
        times.append(time.perf_counter() - start)
    gc.enable()
    for t in times:
        print("%.9f" % t, flush=True)


if __name__ == "__main__":
    main()
