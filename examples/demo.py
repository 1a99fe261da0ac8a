#!/usr/bin/env python3
"""A tour of the Z8 package: connect, run commands, read tagged results, text output,
messages and a command's exception with its error list, then let the server write, check,
move and read files in a workspace.

    python3 examples/demo.py 127.0.0.1:PORT
"""
import os
import shutil
import sys
import tempfile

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

    workspace_tour(z8)

    z8.disconnect()
    print("\ndisconnected")


def workspace_tour(z8):
    """The server's depot holds files; sync writes them into the workspace (the client's
    current directory), and the other commands check, move, read and delete them there."""
    ws = tempfile.mkdtemp(prefix="z8-demo-ws-")
    try:
        z8.cwd = ws
        z8.exception_level = 1
        print("\n== the server writes files into the workspace", ws)
        z8.run("store", "-w", "docs/readme.txt", "Hello from the depot.\n")
        z8.run("store", "-t", "1", "-x", "data/blob.bin", "00ff10ee")
        z8.run("store", "-t", "4", "latest", "docs/readme.txt")
        # The depot is the server's and keeps what earlier runs submitted: naming the files
        # syncs this run's three alone, so the demo runs again against the same server.
        for line in z8.run("sync", "--digest", "docs/readme.txt", "data/blob.bin", "latest"):
            print("  ", line)
        for root, dirs, files in sorted(os.walk(ws)):
            for name in sorted(files):
                path = os.path.join(root, name)
                kind = "link -> " + os.readlink(path) if os.path.islink(path) else \
                    "%d bytes, mode %o" % (os.path.getsize(path), os.stat(path).st_mode & 0o777)
                print("   %-22s %s" % (os.path.relpath(path, ws), kind))

        print("\n== the client checks, moves and sends files back")
        with open(os.path.join(ws, "docs/readme.txt"), "a") as f:
            f.write("A line added in the workspace.\n")
        for command in (["verify", "docs/readme.txt", "data/blob.bin"],
                        ["check", "docs/readme.txt"],
                        ["move", "docs/readme.txt", "docs/README.txt"],
                        ["submit", "docs/README.txt"],
                        ["delete", "--rmdir", "data/blob.bin"]):
            for line in z8.run(*command):
                print("   %s: %s" % (command[0], line))
        print("   left in the workspace:", sorted(
            os.path.relpath(os.path.join(r, n), ws) for r, _, fs in os.walk(ws) for n in fs))

        z8.exception_level = 0
        print("\n== a transfer that does not verify leaves the workspace file alone")
        readme = os.path.join(ws, "docs/README.txt")
        with open(readme, "rb") as f:
            before = f.read()
        z8.run("sync", "--bad-digest", "docs/README.txt")
        print("   errors:", z8.errors)
        with open(readme, "rb") as f:
            print("   unchanged:", f.read() == before)
    finally:
        shutil.rmtree(ws, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:1666")
