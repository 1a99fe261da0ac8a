# Parallel file transfer through the Python binding: the stand-in asks for worker connections,
# whose output reaches the adapter from other threads; a worker's errors, a handler's cancel, a
# raising callback and Ctrl-C (KeyboardInterrupt) each end every worker and leave no partial
# file in the workspace. A worker's thread-locals are made with its thread, where a failure is
# reported, never on first use, where it would end the process.
import ctypes
import os
import signal
import subprocess
import sys
import threading

import pytest

import Z8
import Z8API
from conftest import BUILD, ROOT, SANITIZER_ENV
from standin.workspace import DepotFile


def content(i):
    return ("file %d\n" % i).encode() + bytes([65 + i % 26]) * (3000 + 17 * i)


def store(server, count, prefix="d"):
    """count files in the depot; their names."""
    names = ["%s/f%02d" % (prefix, i) for i in range(count)]
    for i, n in enumerate(names):
        server.depot.put(n, DepotFile("1", content(i), None, True))
    return names


def listing(d):
    return sorted(str(p.relative_to(d)) for p in d.rglob("*"))


def workers(server, token):
    """{conn: (transmit arguments, protocol variables)} of the transfer with this token."""
    out = {}
    for m in server.calls("user-transmit"):
        args = [a.decode() for a in m.args]
        if args and args[0] == "-t" + token:
            proto = server.calls("protocol", conn=m.conn)[0]
            out[m.conn] = (args, {k: proto.get(k) for k in proto.vars if k != "func"})
    return out


class Threads(Z8.OutputHandler):
    """Records which thread each info line came from; acts on lines containing `on`."""

    def __init__(self, on=None, act=None):
        super().__init__()
        self.lines = []
        self.on = on
        self.act = act

    def outputInfo(self, text):
        self.lines.append((text, threading.get_ident()))
        if self.on and self.on in text and self.act:
            return self.act(self)
        return 0


@pytest.mark.parametrize("threads", [1, 4, 8])
def test_parallel_sync(server, z8ws, ws, threads):
    names = store(server, 12)
    token = "py-%d" % threads
    z8ws.handler = h = Threads()
    z8ws.run("psync", "--threads", str(threads), "--token", token, "--proxyverbose", *names)
    assert z8ws.errors == []
    texts = [t for t, _ in h.lines]
    assert "12 file(s) synced." in texts
    sent = [(t, ident) for t, ident in h.lines if " - transmitting " in t]
    assert len(sent) == 12
    # Worker output arrives on the workers' threads.
    assert threading.get_ident() not in {ident for _, ident in sent}
    for i, n in enumerate(names):
        assert (ws / n).read_bytes() == content(i)
    assert listing(ws) == ["d"] + names

    found = workers(server, token)
    assert len(found) == threads
    for args, proto in found.values():
        assert args == ["-t" + token]
        assert proto["api"] == "99999" and proto["proxyverbose"] == ""
        assert "enableStreams" in proto and "expandAndmaps" in proto and "app" not in proto
    assert not server.calls("dm-ReceiveFilesFailed")


def test_parallel_submit(server, z8ws, ws):
    (ws / "s").mkdir()
    names = ["s/a%d" % i for i in range(5)]
    for i, n in enumerate(names):
        (ws / n).write_bytes(content(i))
    out = z8ws.run("psubmit", "--threads", "3", "--token", "sub", *names)
    assert "5 file(s) submitted." in out
    assert [server.depot.get(n).content for n in names] == [content(i) for i in range(5)]
    assert [w[0] for w in workers(server, "sub").values()] == [["-tsub", "-r"]] * 3


def test_worker_errors_reach_the_adapter(server, z8ws, ws):
    names = store(server, 6, "e")
    z8ws.run("psync", "--threads", "3", "--fail", names[2], *names)
    assert names[2] + " - cannot be transmitted." in z8ws.errors
    assert "Sync failed." in z8ws.errors
    assert len(server.calls("dm-ReceiveFilesFailed")) == 1
    assert listing(ws / "e") == sorted(os.path.basename(n) for n in names if n != names[2])


def stalled_run(server, z8ws, ws, act):
    """A transfer on 4 workers whose first two files stall half written (the first replaces
    an older copy); act(handler) runs on the second "stalled" line."""
    names = store(server, 8, "x")
    (ws / "x").mkdir()
    (ws / names[0]).write_bytes(b"old\n")
    seen = []

    def on_stall(h):
        seen.append(1)
        return act(h) if len(seen) == 2 else 0

    z8ws.handler = Threads(" - stalled", on_stall)
    return names, lambda: z8ws.run("psync", "--threads", "4", "--delay", "20", "--stall",
                                   names[0], "--stall", names[1], *names)


def assert_no_partial_file(ws, names):
    assert (ws / names[0]).read_bytes() == b"old\n"
    assert not (ws / names[1]).exists()
    for i, n in enumerate(names[2:], 2):
        if (ws / n).exists():
            assert (ws / n).read_bytes() == content(i)
    assert set(listing(ws / "x")) <= {os.path.basename(n) for n in names}


def test_handler_cancel_ends_every_worker(server, z8ws, ws):
    names, run = stalled_run(server, z8ws, ws, lambda h: 2)
    run()
    assert_no_partial_file(ws, names)
    assert z8ws.connected()


def test_raising_callback_ends_every_worker(server, z8ws, ws):
    def fail(h):
        raise ValueError("handler failed")

    names, run = stalled_run(server, z8ws, ws, fail)
    with pytest.raises(ValueError, match="handler failed"):
        run()
    assert_no_partial_file(ws, names)


def test_ctrl_c_ends_every_worker(server, z8ws, ws):
    def ctrl_c(h):
        os.kill(os.getpid(), signal.SIGINT)
        return 0

    names, run = stalled_run(server, z8ws, ws, ctrl_c)
    with pytest.raises(KeyboardInterrupt):
        run()
    assert_no_partial_file(ws, names)


# -- the thread-locals of a worker ------------------------------------------------------------

RTLD_DI_TLS_DATA = 10


def thread_local_block(library):
    """The calling thread's thread-local block of a loaded library (None: not made yet)."""
    libc = ctypes.CDLL(None)
    libc.dlinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    block = ctypes.c_void_p()
    assert libc.dlinfo(ctypes.CDLL(library)._handle, RTLD_DI_TLS_DATA, ctypes.byref(block)) == 0
    return block.value


def test_a_new_thread_has_the_thread_locals_of_workers_from_its_start():
    # glibc makes a loaded library's thread-locals on a thread's first use of them, unless they
    # are in the static block that pthread_create allocates with the stack; it cannot report a
    # failure at first use and ends the process. A worker uses the module's and the C++
    # runtime's (its task's result is set through std::call_once; exceptions keep theirs), so a
    # thread that never ran either must already have both.
    found = {}
    libraries = [Z8API.__file__, "libstdc++.so.6"]
    t = threading.Thread(target=lambda: found.update((n, thread_local_block(n))
                                                     for n in libraries), daemon=True)
    t.start()
    t.join(60)
    assert not t.is_alive(), "the thread looking at its thread-local blocks did not end"
    assert [n for n in libraries if not found[n]] == []


def test_the_module_loads_after_the_runtime_used_its_thread_locals():
    # Then the runtime's block can no longer be given its place at each thread's start; the
    # module loads anyway, and works as it would without that place.
    program = ("import ctypes; ctypes.CDLL('libstdc++.so.6').__cxa_get_globals(); "
               "import Z8; print(Z8.Map().count())")
    env = dict(os.environ, PYTHONPATH="%s:%s" % (BUILD / "python", ROOT / "python"),
               **SANITIZER_ENV)
    done = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, "0\n"), done.stderr


def test_the_module_keeps_no_thread_local_with_a_destructor():
    # glibc records such a thread-local's destructor at its first use in each thread, and ends the
    # process when it cannot allocate the record: a worker short of memory would.
    symbols = subprocess.run(["nm", "-D", "--undefined-only", Z8API.__file__], check=True,
                             capture_output=True, text=True).stdout
    assert "__cxa_thread_atexit" not in symbols
