# What a client extension's script cannot do to the Python program that runs it: load a binary
# chunk.
import os
import textwrap

import pytest

import Z8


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
