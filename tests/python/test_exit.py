# The interpreter exits while daemon threads are inside the module: two are in run(), taking the
# interpreter lock for each line of output a server sends them without end, and one resolves
# maps. At exit the interpreter ends a thread that asks for its lock back; the process still ends
# as the program says, with its output.
import subprocess
import sys
import textwrap

from conftest import BUILD, ROOT, SANITIZER_ENV

PROGRAM = textwrap.dedent("""
    import sys, threading
    from standin.server import StandinServer
    import Z8

    held = threading.Semaphore(0)

    def hold(s, cmd):
        held.release()
        while True:
            s.info("more")

    server = StandinServer()
    server.register("hold", hold)
    server.start()

    def command():
        a = Z8.Z8(port=server.address, user="tester", client="tester-ws")
        a.connect()
        a.run("hold")

    mapping = threading.Event()

    def maps():
        m = Z8.Map()
        for i in range(2000):
            m.insert("//depot/p%d/... //ws/p%d/..." % (i, i))
        while True:
            m.insert("//depot/x/... //ws/x/...")
            m.translate("//depot/p7/a")
            mapping.set()

    for work in (command, command, maps):
        threading.Thread(target=work, daemon=True).start()
    for _ in range(2):
        if not held.acquire(timeout=60):
            sys.exit("a command did not reach the server")
    if not mapping.wait(60):
        sys.exit("no map was resolved")
    print("exiting", flush=True)
    sys.exit(3)
""")


def test_exit_with_threads_inside_the_module():
    env = {"PYTHONPATH": "%s:%s:%s" % (BUILD / "python", ROOT / "python",
                                       ROOT / "tests" / "standin"),
           "PATH": "/usr/bin:/bin", **SANITIZER_ENV}
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", PROGRAM], env=env, capture_output=True,
                             text=True, timeout=120)
        assert (out.returncode, out.stdout) == (3, "exiting\n"), out.stderr
