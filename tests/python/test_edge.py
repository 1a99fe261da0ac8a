# The Python edge: a C++ exception thrown under a Python call comes out as a Python exception a
# program can name (never through the interpreter's frames) and leaves the adapter usable.
import os
import subprocess
import sys
import textwrap

import pytest

import Z8
import Z8API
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


# A gethostname that throws a C++ exception while Z8_THROW_IN_GETHOSTNAME is set, preloaded into
# the interpreter: the client library calls it directly when it first needs the host name, so
# the exception escapes the library as any unexpected C++ exception would.
THROWER = r"""
#include <dlfcn.h>
#include <cstdlib>
#include <stdexcept>

extern "C" int gethostname(char* name, size_t len) {
    if (std::getenv("Z8_THROW_IN_GETHOSTNAME")) throw std::runtime_error("thrown in gethostname");
    using Real = int (*)(char*, size_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "gethostname"));
    return real(name, len);
}
"""

ESCAPE_CHILD = textwrap.dedent("""
    import os, socket
    import Z8

    os.environ["Z8_THROW_IN_GETHOSTNAME"] = "1"
    try:
        Z8.Z8().host
    except RuntimeError as e:
        print(type(e).__name__, e)
    del os.environ["Z8_THROW_IN_GETHOSTNAME"]
    print(Z8.Z8().host == socket.gethostname())
""")


def test_an_escaped_cpp_exception_raises_runtime_error(tmp_path):
    source = tmp_path / "thrower.cc"
    source.write_text(THROWER)
    thrower = tmp_path / "thrower.so"
    subprocess.run([os.environ.get("CXX", "g++"), "-shared", "-fPIC", "-o", str(thrower),
                    str(source), "-ldl"], check=True)
    env = {k: v for k, v in os.environ.items() if k != "Z8HOST"}
    env["PYTHONPATH"] = "%s:%s" % (BUILD / "python", ROOT / "python")
    # After the sanitizer runtimes, which must come first.
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD"), str(thrower)]))
    out = subprocess.run([sys.executable, "-c", ESCAPE_CHILD], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.stdout.splitlines() == ["RuntimeError thrown in gethostname", "True"], out.stderr


def test_join_without_the_package_map_raises_import_error(monkeypatch, capsys):
    m = Z8.Map()
    m.insert("//depot/... //ws/...")
    monkeypatch.delattr(Z8, "Map")
    with pytest.raises(ImportError, match="^Could not find class Z8.Map$"):
        Z8API.Z8Map.join(m, m)
    assert capsys.readouterr().out == "Could not find class Z8.Map\n"
