# Every Python block of README.md runs as written, each as a program of its own, against stand-in
# servers started with the README's own command lines: the README cannot drift from the code. A
# ```text block right after a Python block is what that block prints ("..." matches any text).
import doctest
import os
import pathlib
import re
import shlex
import signal
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT, SANITIZER_ENV

README = ROOT / "README.md"
FAKES = ROOT / "tests" / "fakes"
# Each stand-in the README starts, by its scenarios file, and the variable that carries its
# address to the blocks (as the README tells the reader to set it).
ADDRESS_VARIABLE = {"pyscenarios.py": "Z8PORT", "dvcs_remote.py": "CLONE_FROM"}
found_logs = []
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)


def fenced_blocks():
    """The README's text, and (language, text, line number, start, end) of each fenced block."""
    text = README.read_text()
    return text, [(m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1, m.start(), m.end())
                  for m in FENCE.finditer(text)]


def python_blocks():
    """(line number, code, expected output or None) of each Python block."""
    text, blocks = fenced_blocks()
    found = []
    for i, (language, code, line, _, end) in enumerate(blocks):
        if language != "python":
            continue
        expected = None
        if i + 1 < len(blocks) and blocks[i + 1][0] == "text" and \
                not text[end:blocks[i + 1][3]].strip():
            expected = blocks[i + 1][1]
        found.append((line, code, expected))
    return found


def server_commands():
    """(environment, argument vector) of each stand-in command line in the README's sh blocks."""
    _, blocks = fenced_blocks()
    commands = []
    for language, code, _, _, _ in blocks:
        if language != "sh":
            continue
        for line in code.replace("\\\n", " ").splitlines():
            if "tests/standin/serve.py" not in line:
                continue
            words = shlex.split(line, comments=True)
            env = {}
            while words and re.match(r"[A-Za-z_]\w*=", words[0]):
                name, _, value = words.pop(0).partition("=")
                env[name] = value
            commands.append((env, words))
    return commands


def start_standin(env, argv, **options):
    """A stand-in from its README command line, run by the interpreter running the tests in
    place of the README's /usr/bin/python3; it is plain Python and starts faster without the
    sanitizer runtimes."""
    plain = {k: v for k, v in os.environ.items() if k not in SANITIZER_ENV}
    return subprocess.Popen([sys.executable] + argv[1:], cwd=ROOT, stdout=subprocess.PIPE,
                            env=dict(plain, **env), **options)


@pytest.fixture(scope="module")
def addresses(tmp_path_factory):
    """The stand-ins started as the README says: variable name -> "127.0.0.1:PORT". What they
    write on standard error goes to STANDIN.log files of a directory the failures name."""
    log_dir = tmp_path_factory.mktemp("standin")
    started, found = [], {}
    try:
        for env, argv in server_commands():
            names = [ADDRESS_VARIABLE[pathlib.Path(a).name] for a in argv
                     if pathlib.Path(a).name in ADDRESS_VARIABLE]
            assert len(names) == 1, "a stand-in command of the README names no known " \
                "scenarios file (%s): %s" % (", ".join(ADDRESS_VARIABLE), shlex.join(argv))
            log = open(log_dir / ("STANDIN-%s.log" % names[0]), "w")
            proc = start_standin(env, argv, stderr=log)
            started.append((proc, log))
            port = proc.stdout.readline().decode().strip()
            assert port.isdigit(), "the stand-in did not start: %s" % shlex.join(argv)
            found[names[0]] = "127.0.0.1:" + port
        assert sorted(found) == sorted(ADDRESS_VARIABLE.values()), found
        found_logs.append(log_dir)
        yield found
    finally:
        for proc, log in started:
            proc.terminate()
            proc.wait(60)
            proc.stdout.close()
            log.close()


def run_program(args, addresses, directory, path_first=None):
    """Runs the interpreter with args in an empty directory of its own, with a home of its own,
    the module under test and the stand-ins' addresses; the finished process."""
    home, work = directory / "program-home", directory / "program-work"
    home.mkdir()
    work.mkdir()
    # None of the caller's client settings: only what the README tells the reader to set.
    env = {k: v for k, v in os.environ.items() if not k.startswith("Z8") and k != "PWD"}
    env.update(addresses, HOME=str(home), PYTHONPATH="%s:%s" % (BUILD / "python", ROOT / "python"))
    if path_first:
        env["PATH"] = str(path_first) + os.pathsep + env["PATH"]
    # Ctrl-C at its default, whatever the shell that started the tests did with it.
    return subprocess.run([sys.executable] + args, cwd=work, env=env, capture_output=True,
                          text=True, timeout=120,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


@pytest.mark.parametrize("line, code, expected", [
    pytest.param(*block, id="line%d" % block[0]) for block in python_blocks()])
def test_readme_block_runs_as_written(addresses, tmp_path, line, code, expected):
    # The personal-server blocks need a z8d on the path: the tests' stand-in.
    out = run_program(["-c", code], addresses, tmp_path,
                      path_first=FAKES if "dvcs_" in code else None)
    where = "README.md line %d:\n%s\n-- exit status %d\n-- stdout:\n%s\n-- stderr:\n%s\n" \
        "-- the stand-ins' traces: %s" % (line, code, out.returncode, out.stdout, out.stderr,
                                         found_logs[-1])
    assert out.returncode == 0, where
    if expected is not None:
        checker = doctest.OutputChecker()
        assert checker.check_output(expected, out.stdout, doctest.ELLIPSIS), \
            "%s\n-- printed, where the README shows:\n%s" % (where, expected)


def test_the_demo_runs_twice_against_one_server(addresses, tmp_path):
    for run in (tmp_path / "first", tmp_path / "second"):
        run.mkdir()
        out = run_program([str(ROOT / "examples" / "demo.py"), addresses["Z8PORT"]], addresses,
                          run)
        assert out.returncode == 0, out.stdout + out.stderr
        assert "disconnected" in out.stdout


def test_the_stand_in_started_by_hand_stops_quietly_on_ctrl_c():
    for env, argv in server_commands():
        proc = start_standin(env, argv, stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        assert proc.stdout.readline().strip().isdigit()
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        assert (proc.returncode, err) == (130, b""), shlex.join(argv)
