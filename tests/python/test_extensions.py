# Client extensions from Python: a connection that enables them loads the scripts Z8EXTENSIONS
# names and runs their hooks around each command, and hands single sign-on to the script that
# Z8LOGINSSO names; a failing script ends its hook with an error, never the Python program, and
# Ctrl-C in a script's map work ends the script and the call with KeyboardInterrupt.
import importlib.util
import os
import pathlib

import pytest

import Z8
from conftest import command_vars
from test_ctrl_c import ctrl_c_when

HOOKS = r"""
local C = Varnok.Core.Client
function preCommand()
  local f = C.GetVar('func')
  if f == 'refused' then return C.Action.FAIL end
  if f == 'replaced' then C.ClientMsg('done by the script') return C.Action.REPLACE end
  if f == 'broken' then error('broken hook') end
  if f == 'exits' then os.exit(3) end
  C.ClientMsg('pre ' .. f .. ' ' .. C.GetVar('argc') .. ' ' .. table.concat(C.GetVar('argv'), ','))
  return C.Action.PASS
end
function postCommand()
  C.ClientMsg('post ' .. C.GetVar('func') .. ' as ' .. C.GetVar('user'))
  return C.Action.PASS
end
"""


def install(ws, monkeypatch, name, text):
    """A script in the workspace, named by Z8EXTENSIONS; its path."""
    path = ws / (name + ".53.lua")
    path.write_text(text)
    os.chmod(path, 0o644)
    monkeypatch.setenv("Z8EXTENSIONS", name)
    return str(path)


@pytest.fixture
def hooks(ws, monkeypatch):
    """The hook script; its path."""
    return install(ws, monkeypatch, "hooks", HOOKS)


def shown(path, *texts):
    return ["Client Extension message (%s): %s" % (path, t) for t in texts]


def adapter(server, ws, enable=True, connect=True):
    a = Z8.Z8(port=server.address, user="tester", client="tester-ws", cwd=str(ws))
    if enable:
        a.enable_extensions()
    if connect:
        a.connect()
    a.exception_level = 0
    return a


def commands(server):
    return [m.func for m in server.commands() if m.func.startswith("user-")]


def test_hooks_run_around_commands(server, ws, hooks):
    a = adapter(server, ws)
    pre, post = shown(hooks, "pre info 2 x,y", "post info as tester")
    assert a.run("info", "x", "y") == [pre, "x", "y", post]
    assert command_vars(server, "info").args == [b"x", b"y"]

    # A refused command is not sent and fails; a replaced one is not sent either and the
    # script's message is its whole output.
    assert a.run("refused") == []
    assert a.errors == ["Command rejected in 'preCommand' by client Extension (%s)." % hooks]
    assert a.run("replaced") == shown(hooks, "done by the script")
    assert a.errors == []
    assert commands(server) == ["user-discover", "user-info"]

    a.exception_level = 2
    with pytest.raises(Z8.Z8Exception) as e:
        a.run("refused")
    assert "Command rejected in 'preCommand'" in str(e.value)
    # Like any fatal error raised from run, it ends the connection.
    assert a.connected() is False


def test_each_connection_loads_the_scripts_once(server, ws, hooks):
    # A reconnect of the same adapter loads the scripts in place of those the earlier connection
    # loaded, so each hook still runs once per command.
    a = adapter(server, ws)
    for _ in range(3):
        a.disconnect()
        a.connect()
    assert a.run("info", "x") == shown(hooks, "pre info 1 x") + ["x"] + shown(
        hooks, "post info as tester")
    a.disconnect()


def test_a_connection_that_loads_no_scripts_runs_none(server, standin_factory, ws, hooks):
    # The scripts an earlier connection of the adapter loaded stay behind neither when the next
    # server turns extensions off nor when the adapter turns them off itself.
    refusing = standin_factory(protocol={"extensionsEnabled": "0"})
    refusing.register_module(__import__("pyscenarios"))
    a = adapter(server, ws)
    a.disconnect()
    a.port = refusing.address
    a.connect()
    assert a.run("info", "x") == ["x"]
    a.disconnect()

    a.port = server.address
    a.connect()
    a.disconnect()
    a.disable_extensions()
    a.connect()
    a.enable_extensions()
    assert a.run("info", "y") == ["y"]
    a.disconnect()


@pytest.mark.parametrize("command,why", [
    ("broken", "hooks.53.lua:7: broken hook\nstack traceback:"),
    ("exits", "The Lua os.execute() function was called."),
])
def test_a_failing_script_fails_only_its_hook(server, ws, hooks, command, why):
    a = adapter(server, ws)
    assert a.run(command) == []
    assert len(a.errors) == 1
    assert a.errors[0].startswith("Client Extension (%s) failed:  " % hooks)
    assert why in a.errors[0]
    # The program and the connection go on.
    pre, post = shown(hooks, "pre info 1 z", "post info as tester")
    assert a.run("info", "z") == [pre, "z", post]
    assert commands(server) == ["user-discover", "user-info"]
    a.disconnect()


def test_single_sign_on_goes_to_the_script(server, ws, tmp_path, monkeypatch):
    path = pathlib.Path(__file__).resolve().parents[1] / "script" / "extension_scen.py"
    spec = importlib.util.spec_from_file_location("extension_scen", path)
    scenarios = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(scenarios)
    server.register_module(scenarios)
    script = tmp_path / "sso" / "login.53.lua"
    script.parent.mkdir()
    script.write_text("function loginSSO(argc, argv, vars, data)\n"
                      "  return true, argv[1] .. ' ' .. vars.ssoArgs .. ' ' .. data\nend\n")
    os.chmod(script, 0o644)
    monkeypatch.delenv("Z8EXTENSIONS", raising=False)
    monkeypatch.setenv("Z8LOGINSSO", str(tmp_path / "sso" / "login") + " word")
    a = adapter(server, ws)
    assert a.run("sso", "DATA") == ["sso pass 'word server-args DATA'"]
    a.disconnect()


def test_no_hooks_unless_enabled_and_allowed(server, standin_factory, ws, hooks):
    a = adapter(server, ws, enable=False)
    assert a.run("info", "x") == ["x"]
    a.disconnect()

    refusing = standin_factory(protocol={"extensionsEnabled": "0"})
    refusing.register_module(__import__("pyscenarios"))
    a = adapter(refusing, ws)
    assert a.run("info", "x") == ["x"]
    a.disconnect()

    # Enabled, then disabled before the command.
    a = adapter(server, ws)
    a.disable_extensions()
    assert a.run("info", "x") == ["x"]
    a.disconnect()


# Costly translations (500 overlays that a 4 KB path meets late), each held in pcall, at load
# or in a hook; each one done adds a line to the file MAP_PROGRESS names.
MAP_LOOP = r"""
local C = Varnok.Core.Client
local m = Z8.Map.new()
m:insert('//a/... //b/...')
for _ = 1, 500 do m:insert('+//a/...y' .. string.rep('...x', 9) .. string.rep('*x', 9) .. '*z') end
local path = '//a/' .. string.rep('x', 4090) .. 'z'
local function translations()
  for i = 1, 200 do
    pcall(function() return m:translate(path) end)
    local f = io.open(os.getenv('MAP_PROGRESS'), 'a') f:write(i, '\n') f:close()
  end
end
if os.getenv('MAP_AT_LOAD') then translations() end
function preCommand() translations() return C.Action.PASS end
"""


@pytest.mark.parametrize("at_load", [True, False], ids=["connect", "run"])
def test_ctrl_c_ends_a_script_that_holds_its_map_work_in_pcall(server, ws, tmp_path, monkeypatch,
                                                                 at_load):
    # Ctrl-C during one of the translations ends the script there (pcall holds up nothing), and
    # connect() or run() raises KeyboardInterrupt, not the script's failure as Z8Exception.
    install(ws, monkeypatch, "maps", MAP_LOOP)
    progress = tmp_path / "progress"
    monkeypatch.setenv("MAP_PROGRESS", str(progress))
    if at_load:
        monkeypatch.setenv("MAP_AT_LOAD", "1")
        a = adapter(server, ws, connect=False)
    else:
        a = adapter(server, ws)
    a.exception_level = 2

    def done():
        return len(progress.read_text().split()) if progress.exists() else 0

    # The call releases the interpreter lock: a thread presses Ctrl-C after two translations.
    pressed = ctrl_c_when(lambda: done() >= 2 and done())
    try:
        with pytest.raises(KeyboardInterrupt):
            a.connect() if at_load else a.run("info")
    finally:
        if a.connected():
            a.disconnect()
    # The translation under way is the last (one more when the signal came between two).
    assert pressed and done() <= pressed[0] + 1, (pressed, done())
