# Ctrl-C from end to end: a program started with it ignored keeps ignoring it once the module is
# loaded.
import signal
import subprocess
import sys
import textwrap

from conftest import BUILD, ROOT, SANITIZER_ENV


PROGRAM = textwrap.dedent("""
    import atexit, os, signal, time
    atexit.register(print, "atexit", flush=True)
    import Z8
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(0.5)
        print("still running", flush=True)
    finally:
        print("finally", flush=True)
""")


def test_a_program_started_with_ctrl_c_ignored_keeps_ignoring_it():
    # As a shell without job control starts a background job.
    env = {"PYTHONPATH": "%s:%s" % (BUILD / "python", ROOT / "python"), "PATH": "/usr/bin:/bin",
           **SANITIZER_ENV}
    out = subprocess.run([sys.executable, "-c", PROGRAM], env=env, capture_output=True,
                         text=True, timeout=60,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    assert (out.returncode, out.stdout.split()) == (0, ["still", "running", "finally", "atexit"]), \
        out.stderr
