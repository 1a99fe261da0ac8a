# The Python edge: a C++ exception thrown under a Python call comes out as the Python exception
# (never through the interpreter's frames) and leaves the adapter usable.
import os
import subprocess
import sys
import textwrap

from conftest import BUILD, ROOT

# Connects with a send buffer of 2 GiB in a process whose address space cannot hold it, then
# with the limit lifted and the usual buffer. Under AddressSanitizer, whose shadow memory an
# address-space limit would starve, the sanitizer's own allocation limit refuses the buffer.
CHILD = textwrap.dedent("""
    import resource, sys
    import Z8

    def vmsize():
        for line in open("/proc/self/status"):
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

    a = Z8.Z8(port=sys.argv[1])
    a.set_tunable("net.bufsize", "2147483647")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if "libasan" not in open("/proc/self/maps").read():
        resource.setrlimit(resource.RLIMIT_AS, (vmsize() + (256 << 20), hard))
    try:
        a.connect()
    except MemoryError:
        print("MemoryError", a.connected())
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    a.set_tunable("net.bufsize", "65536")
    a.connect()
    print(a.run("info", "after"))
""")


def test_allocation_failure_raises_memory_error(server):
    env = dict(os.environ, PYTHONPATH="%s:%s" % (BUILD / "python", ROOT / "python"))
    env["ASAN_OPTIONS"] = ":".join(filter(None, [
        env.get("ASAN_OPTIONS"), "allocator_may_return_null=1", "max_allocation_size_mb=1024"]))
    out = subprocess.run([sys.executable, "-c", CHILD, server.address], env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.splitlines() == ["MemoryError False", "['after']"], out.stderr
