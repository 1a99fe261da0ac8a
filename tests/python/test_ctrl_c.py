# Ctrl-C from end to end: it ends the wait for a silent alternate-sync agent (which is then
# stopped) with KeyboardInterrupt, and a program started with it ignored keeps ignoring it once
# the module is loaded.
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import Z8
from conftest import BUILD, ROOT, SANITIZER_ENV

AGENT = ROOT / "tests" / "fakes" / "altsyncagent"
QUIT = '{"altSync":"quit"}'


def ctrl_c_once(path, text):
    """Sends this process SIGINT, as Ctrl-C on the terminal does, once the file holds text."""
    def watch():
        for _ in range(1000):
            if path.exists() and text in path.read_text():
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.01)
    threading.Thread(target=watch, daemon=True).start()


def test_ctrl_c_ends_the_wait_for_a_silent_agent(server, ws, tmp_path, monkeypatch):
    log = tmp_path / "agent.log"
    monkeypatch.setenv("Z8ALTSYNC", "/usr/bin/python3 %s --log %s" % (AGENT, log))
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.connect()
    try:
        ctrl_c_once(log, '"agentAction":"silent"')
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            a.run("altsync", "op", "agentAction=silent")
        # The agent would answer by itself after 20 seconds.
        assert time.monotonic() - start < 15
        assert log.read_text().splitlines()[-1] == QUIT
    finally:
        if a.connected():
            a.disconnect()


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
