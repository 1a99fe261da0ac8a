# Module initialisation: the companion package's required names, each case in a fresh
# interpreter with a stand-in package first on the path.
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD, SANITIZER_ENV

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
