# Module initialisation: the companion package's required names, each case in a fresh
# interpreter with a stand-in package first on the path; the thread-local anchor the module
# loads from its own directory.
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD, ROOT, SANITIZER_ENV, module_path

CASES = [
    # (package body, expected output of the probe)
    ("class Z8Exception(Exception): pass\nclass OutputHandler: pass\n",
     "Error: Could not find Z8.Progress."),
    ("class Z8Exception(Exception): pass\n", "Error: Could not find Z8.OutputHandler."),
    ("", "Error: Could not find Z8.Z8Exception."),
    ("raise ImportError('package broken')\n", "ImportError: package broken"),
]

PROBE = textwrap.dedent("""
    import sys
    try:
        import Z8API
    except Exception as e:
        print("%s: %s" % (type(e).__name__, e))
    else:
        print("loaded", hasattr(Z8API, "Error"))
""")


@pytest.mark.parametrize("body,want", CASES)
def test_missing_package_names(tmp_path, body, want):
    pkg = tmp_path / "Z8"
    pkg.mkdir()
    (pkg / "__init__.py").write_text(body)
    env = {"PYTHONPATH": "%s:%s" % (tmp_path, BUILD / "python"), "PATH": "/usr/bin:/bin",
           **SANITIZER_ENV}
    out = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.stdout.strip() == want, out.stderr


def test_module_namespace():
    import Z8
    import Z8API
    assert not hasattr(Z8API, "Error")
    for name in ("Z8Adapter", "Z8MergeData", "Z8ActionMergeData", "Z8Map", "Z8Message"):
        assert getattr(Z8API, name).__module__ == "Z8API"
    assert issubclass(Z8.Z8, Z8API.Z8Adapter)
    for cls in (Z8API.Z8MergeData, Z8API.Z8ActionMergeData):
        with pytest.raises(TypeError):
            cls()
    class A(Z8API.Z8Map):  # noqa: E306
        pass
    for cls in (Z8API.Z8MergeData, Z8API.Z8ActionMergeData, Z8API.Z8Message):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    text = Z8API.identify()
    assert "LINUXX64" in text and text.endswith(").\n")


# Connects with debug 1, tracing to standard error, and prints the path of the anchor the
# process has loaded ("none" when it has not).
ANCHOR_PROBE = textwrap.dedent("""
    import sys
    import Z8
    a = Z8.Z8(port=sys.argv[1])
    a.debug = 1
    a.connect()
    a.disconnect()
    loaded = [line.split()[-1] for line in open("/proc/self/maps") if "z8tlsanchor" in line]
    print(loaded[0] if loaded else "none")
""")


@pytest.mark.parametrize("beside", [True, False], ids=["anchor beside", "anchor missing"])
def test_the_anchor_is_loaded_from_beside_the_module_or_traced(server, tmp_path, beside):
    module = tmp_path / module_path().name
    shutil.copy(module_path(), module)
    if beside:
        shutil.copy(BUILD / "python" / "z8tlsanchor.so", tmp_path)
    env = dict(os.environ, PYTHONPATH="%s:%s" % (tmp_path, ROOT / "python"))
    out = subprocess.run([sys.executable, "-c", ANCHOR_PROBE, server.address], env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    trace = [line for line in out.stderr.splitlines() if "z8tlsanchor" in line]
    if beside:
        assert (out.stdout.strip(), trace) == (str((tmp_path / "z8tlsanchor.so").resolve()), [])
    else:
        assert out.stdout.strip() == "none"
        assert trace == ["[Z8] z8tlsanchor.so is not loaded: %s: cannot open shared object "
                         "file: No such file or directory" % (tmp_path / "z8tlsanchor.so")]
