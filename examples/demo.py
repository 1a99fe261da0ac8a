#!/usr/bin/env python3
"""A tour of the Z8 package: connect, run commands, read tagged results, text output,
messages and a command's exception with its error list.

    python3 examples/demo.py 127.0.0.1:PORT
"""
import sys

import Z8


def main(port):
    z8 = Z8.Z8(port=port, user="demo", client="demo-ws", prog="z8-demo")
    z8.connect()
    print("connected to", z8.port, "as", z8.user)

    print("\n== tagged results (dicts)")
    for record in z8.run("tagged", "alpha", "beta"):
        print("  ", record)

    print("\n== text output and info lines")
    # "mixed" ends with a warning: level 1 raises on errors only, so its output is returned.
    z8.exception_level = 1
    for line in z8.run("mixed"):
        print("  ", repr(line))

    print("\n== messages of the last command (with severity)")
    for msg in z8.messages:
        print("   severity %d: %s" % (msg.severity, msg))
    print("   warnings:", z8.warnings)

    print("\n== an output handler that takes every tagged record")

    class Printer(Z8.OutputHandler):
        def outputStat(self, stat):
            print("   handler got", stat)
            return Z8.OutputHandler.HANDLED

    z8.handler = Printer()
    print("   run returned", z8.run("tagged", "gamma"))
    z8.handler = None

    z8.exception_level = 2
    print("\n== a failing command raises Z8Exception")
    try:
        z8.run("fail", "no such file")
    except Z8.Z8Exception as e:
        text, errors, warnings = e.value
        print("   text:", text.strip().splitlines()[0])
        print("   errors:", errors)
        print("   warnings:", warnings)

    z8.exception_level = 0
    print("\n== at exception_level 0 the same command returns; errors are kept")
    print("   run returned", z8.run("fail", "still failing"), "errors:", z8.errors)

    z8.disconnect()
    print("\ndisconnected")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:1666")
