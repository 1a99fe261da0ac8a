# What a client extension's script cannot do to the Python program that runs it: load a binary
# chunk, require a module from the current directory, run on through Ctrl-C, keep the memory it
# piled up before it failed, or fail the connection by calling os.exit while it loads.
import os
import subprocess
import sys
import textwrap

import pytest

import Z8
from conftest import BUILD, ROOT, SANITIZER_ENV


@pytest.fixture
def script(ws, monkeypatch):
    """Writes the extension script ws/ext.53.lua, named by Z8EXTENSIONS; its path."""
    monkeypatch.setenv("Z8EXTENSIONS", "ext")
    path = ws / "ext.53.lua"

    def write(text):
        path.write_text(textwrap.dedent(text))
        os.chmod(path, 0o644)
        return str(path)
    return write


def adapter(server, ws):
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    a.enable_extensions()
    a.exception_level = 0
    a.connect()
    return a


def shown(path, *texts):
    return ["Client Extension message (%s): %s" % (path, t) for t in texts]


def run_child(code, *args, **env):
    """Runs code in a child interpreter with the module on its path; its output lines."""
    env = dict(os.environ, PYTHONPATH="%s:%s" % (BUILD / "python", ROOT / "python"), **env)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_scripts_load_text_chunks_only(server, ws, script):
    # A binary chunk is not verified when it loads: a damaged one could crash the program.
    dumped, text = ws / "dumped.bin", ws / "text.lua"
    text.write_text("return ... or 'text'\n")
    path = script("""
        local C = Varnok.Core.Client
        local function try(name, fn, ...)
          local ok, chunk, why = pcall(fn, ...)
          if not ok then return name .. ' raised ' .. chunk end
          return name .. (chunk and ' loaded' or ' refused: ' .. why)
        end
        function preCommand()
          local dumped, text = table.unpack(C.GetVar('argv'))
          local bin = string.dump(function(a) return a + 1 end)
          local out = io.open(dumped, 'wb') out:write(bin) out:close()
          local pieces = {bin:sub(1, 5), bin:sub(6)}
          for _, r in ipairs({
            try('load', load, bin),
            try('load b', load, bin, 'x', 'b'),
            try('load bt', load, bin, 'x', 'bt'),
            try('load reader', load, function() return table.remove(pieces, 1) end),
            try('load text b', load, 'return 1', 'x', 'b'),
            try('load number', load, 5),
            try('loadfile', loadfile, dumped),
            try('loadfile b', loadfile, dumped, 'b'),
            try('loadfile table', loadfile, {}),
            try('dofile', dofile, dumped),
          }) do C.ClientMsg(r) end
          -- Text chunks load as before, with an environment too.
          C.ClientMsg(load('return x', 'x', 't', {x = 'load'})() .. ' ' ..
                      loadfile(text)('loadfile') .. ' ' .. loadfile(text, 'bt', {})() .. ' ' ..
                      dofile(text))
          return C.Action.REPLACE
        end
        """)
    a = adapter(server, ws)
    binary = "attempt to load a binary chunk (mode is 't')"
    assert a.run("info", str(dumped), str(text)) == shown(
        path,
        "load refused: " + binary,
        "load b refused: attempt to load a binary chunk (mode is '')",
        "load bt refused: " + binary,
        "load reader refused: " + binary,
        "load text b refused: attempt to load a text chunk (mode is '')",
        "load number raised bad argument #1 to 'load' (function expected, got number)",
        "loadfile refused: " + binary,
        "loadfile b refused: attempt to load a binary chunk (mode is '')",
        "loadfile table raised bad argument #1 to 'loadfile' (string expected, got table)",
        "dofile raised " + binary,
        "load loadfile text text",
    )
    assert a.errors == []
    a.disconnect()


def test_modules_load_from_absolute_places_as_text_only(server, ws, script, tmp_path,
                                                        monkeypatch):
    # The server writes files into the workspace, which is the current directory here: no module
    # may come from there, whatever form the relative template has or where it was set.
    mods = tmp_path / "mods"
    mods.mkdir()
    (mods / "mine.lua").write_text("return 'mine'\n")
    monkeypatch.delenv("LUA_PATH_5_3", raising=False)
    monkeypatch.delenv("LUA_CPATH_5_3", raising=False)
    monkeypatch.setenv("LUA_PATH", "./?.lua;?.lua;lib/?.lua;../ws/?.lua;%s/?.lua;;" % mods)
    monkeypatch.setenv("LUA_CPATH", "./?.so;lib/?.so;;")
    monkeypatch.chdir(ws)
    (ws / "lib").mkdir()
    for name in ("cURL.lua", "helper.lua", "lib/helper.lua", "argparse.lua"):
        (ws / name).write_text("return 'from the workspace'\n")
    (ws / "native.so").write_bytes(b"\x7fELF from the workspace")
    path = script("""
        local C = Varnok.Core.Client
        function preCommand()
          -- A binary chunk on the search path, which Lua would not verify.
          local out = io.open(C.GetVar('argv')[1] .. '/dumped.lua', 'wb')
          out:write(string.dump(function() return 'binary' end))
          out:close()
          for _, name in ipairs({'cURL', 'argparse', 'mine', 'helper', 'native', 'dumped'}) do
            local ok, m = pcall(require, name)
            C.ClientMsg(name .. ' ' .. (type(m) == 'string' and m or 'compiled-in ' .. type(m)))
          end
          C.ClientMsg(package.path .. ';' .. package.cpath)
          return C.Action.REPLACE
        end
        """)
    a = adapter(server, ws)
    out = a.run("info", str(mods))
    assert out[:3] == shown(path, "cURL compiled-in table", "argparse compiled-in table",
                            "mine mine")
    for line, name in zip(out[3:5], ("helper", "native")):
        assert line.startswith(shown(path, "%s module '%s' not found:" % (name, name))[0])
        assert "'./" not in line and "'lib/" not in line and "'%s." % name not in line
    assert out[5].startswith(shown(path, "dumped error loading module 'dumped' from file '%s/"
                                         "dumped.lua':\n\t" % mods)[0])
    assert out[5].endswith("attempt to load a binary chunk (mode is 't')")
    templates = out[6].split(": ", 1)[1].split(";")
    assert templates[0] == "%s/?.lua" % mods
    assert [t for t in templates if not t.startswith("/")] == []
    assert "/usr/share/lua/5.3/?.lua" in templates and any(t.endswith(".so") for t in templates)
    assert len(out) == 7 and a.errors == []
    a.disconnect()


# Sends itself SIGINT, as Ctrl-C on the terminal does, while the script loops or waits: at
# connect when the script loops at load, else in each command named on the command line. A run
# after them shows that the program and its scripts go on.
CTRL_C_CHILD = """
    import os, signal, sys, threading, time
    import Z8

    def interrupted(call, *args):
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            call(*args)
            return "finished"
        except KeyboardInterrupt:
            # At most a second or two, with room for a loaded machine and the sanitizer build.
            return "interrupted" if time.monotonic() - start < 20 else "interrupted late"

    a = Z8.Z8(port=sys.argv[1], user="tester", client="tester-ws", cwd=sys.argv[2])
    a.enable_extensions()
    a.exception_level = 0
    if os.environ.get("SPIN_AT_LOAD"):
        print("connect", interrupted(a.connect), a.connected())
        sys.exit(0)
    a.connect()
    for command in sys.argv[3:]:
        print(command, interrupted(a.run, command))
    print(a.run("info", "after"))
"""

SPINNING = """
    local C = Varnok.Core.Client
    local function spin() while true do end end
    if os.getenv('SPIN_AT_LOAD') then spin() end
    function preCommand()
      local f = C.GetVar('func')
      if f == 'spins' then spin() end
      -- The error object's text is asked for while the error is being reported.
      if f == 'describes' then error(setmetatable({}, {__tostring = spin})) end
      if f == 'catches' then while true do pcall(spin) end end
      if f == 'resumes' then while true do coroutine.resume(coroutine.create(spin)) end end
      -- Waiting for a shell command; the second shell ignores SIGTERM.
      if f == 'executes' then os.execute('exec sleep 60') end
      if f == 'ignores' then
        pcall(os.execute, [[trap '' TERM; echo $$ > "$SHELL_PID"; exec sleep 60]])
        while true do end
      end
      C.ClientMsg('pre')
      return C.Action.PASS
    end
"""


def test_ctrl_c_stops_a_looping_script(server, ws, script):
    path = script(SPINNING)
    commands = ["spins", "describes", "catches", "resumes", "executes", "ignores"]
    lines = run_child(CTRL_C_CHILD, server.address, str(ws), *commands, Z8EXTENSIONS="ext",
                      SHELL_PID=str(ws / "shell.pid"))
    assert lines[:-1] == [c + " interrupted" for c in commands]
    # The shell that ignored SIGTERM was killed.
    with pytest.raises(ProcessLookupError):
        os.kill(int((ws / "shell.pid").read_text()), 0)
    # Each interrupted command's connection was replaced, and the scripts loaded again in place
    # of the earlier connection's: the hook runs once.
    assert lines[-1] == repr(shown(path, "pre") + ["after"])

    lines = run_child(CTRL_C_CHILD, server.address, str(ws), Z8EXTENSIONS="ext",
                      SPIN_AT_LOAD="1")
    assert lines == ["connect interrupted False"]


# Lets the address space grow by only 64 MiB, then runs each command named on the command line:
# its hook piles up memory until Lua runs out. How much more the process holds afterwards, in
# MiB, and the hook's error follow each command.
MEMORY_CHILD = """
    import resource, sys
    import Z8

    def status(field):
        for line in open("/proc/self/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

    a = Z8.Z8(port=sys.argv[1], user="tester", client="tester-ws", cwd=sys.argv[2])
    a.enable_extensions()
    a.exception_level = 0
    a.connect()
    resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + (64 << 20),
                                            resource.getrlimit(resource.RLIMIT_AS)[1]))
    for command in sys.argv[3:]:
        before = status("VmRSS")
        a.run(command)
        print(command, (status("VmRSS") - before) >> 20, a.errors[0].split("\\n")[-1])
"""


@pytest.mark.skipif("asan" in SANITIZER_ENV.get("LD_PRELOAD", ""),
                    reason="the sanitizer's allocator keeps freed memory, and its shadow "
                           "memory does not fit under an address-space limit")
def test_a_failed_script_gives_its_memory_back(server, ws, script):
    script("""
        local C = Varnok.Core.Client
        function preCommand()
          local t = {}
          if C.GetVar('func') == 'strings' then
            for i = 1, math.maxinteger do t[i] = ('x'):rep(1000) .. i end
          else
            for i = 1, math.maxinteger do t[i] = coroutine.create(print) end
          end
        end
        """)
    lines = run_child(MEMORY_CHILD, server.address, str(ws), "strings", "coroutines",
                      Z8EXTENSIONS="ext")
    assert [line.split(" ", 1)[0] for line in lines] == ["strings", "coroutines"]
    for line in lines:
        command, grown, why = line.split(" ", 2)
        assert why == "Lua runtime error:  not enough memory."
        assert int(grown) < 8, line


EXITS = """
    local C = Varnok.Core.Client
    function preCommand()
      if C.GetVar('func') == 'fails' then error('failing hook') end
      C.ClientMsg('pre ' .. tostring(caught))
      return C.Action.PASS
    end
    %s
    function postCommand() C.ClientMsg('post') return C.Action.PASS end
"""


def test_os_exit_while_loading_keeps_the_extension(server, ws, script):
    # Uncaught, os.exit ends the loading quietly: what was defined before it stays.
    path = script(EXITS % "os.exit(1)")
    a = adapter(server, ws)
    assert a.connected() is True
    assert a.run("info", "x") == shown(path, "pre nil") + ["x"]
    assert a.errors == []
    a.disconnect()

    # Caught, the loading goes on; the message waits for the first hook that fails.
    path = script(EXITS % "caught = select(2, pcall(os.exit, 0))")
    a = adapter(server, ws)
    assert a.connected() is True
    pre = shown(path, "pre The os_exit() function is unavailable.")
    assert a.run("info", "x") == pre + ["x"] + shown(path, "post")
    assert a.run("fails") == []
    assert a.errors == ["Client Extension (%s) failed:  The Lua os.execute() function was "
                        "called.\n\nThe Lua os.execute() function was called." % path]
    assert sorted(a.run("info", "y")) == sorted(pre + ["y"] + shown(path, "post"))
    a.disconnect()
