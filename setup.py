# Builds the Z8API extension with CMake and installs it beside the pure-Python Z8 package.
import os
import pathlib
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
# The thread-local anchor the module loads from its own directory.
ANCHOR = "z8tlsanchor.so"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


def build_jobs():
    """The number of compile jobs: CMAKE_BUILD_PARALLEL_LEVEL or JOBS (as make takes it) when
    set, else one per core this process may run on, at most eight."""
    for name in ("CMAKE_BUILD_PARALLEL_LEVEL", "JOBS"):
        value = os.environ.get(name, "").strip()
        if value:
            if not value.isdigit() or int(value) < 1:
                sys.exit("%s must be a number of jobs (1 or more), not %r" % (name, value))
            return value
    return str(min(len(os.sched_getaffinity(0)), 8))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        jobs = build_jobs()
        # Z8_CMAKE_BUILD_DIR names a configured tree to build the module in as it stands (make
        # test-install gives make build's, whose libraries are built already); else pip makes a
        # Release tree of its own.
        existing = os.environ.get("Z8_CMAKE_BUILD_DIR", "").strip()
        if existing:
            build = pathlib.Path(existing).resolve()
            if not (build / "CMakeCache.txt").is_file():
                sys.exit("Z8_CMAKE_BUILD_DIR must name a configured CMake tree, not %r" % existing)
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            build.mkdir(parents=True, exist_ok=True)
            # No -Werror here: an installation must not fail over a warning a newer compiler
            # adds.
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", "-DZ8_TESTS=OFF", "-DZ8_WERROR=OFF",
                            "-DPython3_EXECUTABLE=" + sys.executable,
                            "-DPython3_INCLUDE_DIR=" + sysconfig.get_paths()["include"]],
                           check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "Z8API", "-j", jobs],
                       check=True)
        built = next((build / "python").glob("Z8API*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))
        # The module loads this from its own directory at its start (python/tlsanchor/).
        anchor = build / "python" / ANCHOR
        self.copy_file(str(anchor), str(target.parent / ANCHOR))

    def get_outputs(self):
        outputs = super().get_outputs()
        if self.inplace:
            return outputs  # the keys of get_output_mapping, which names the anchor
        return outputs + [beside(o, ANCHOR) for o in outputs if is_module(o)]

    # An editable install (pip install -e) builds into the build tree, then copies the module
    # into the source tree's python/: the anchor goes with it.
    def copy_extensions_to_source(self):
        super().copy_extensions_to_source()
        for ext in self.extensions:
            regular = os.path.join(self.build_lib,
                                   self.get_ext_filename(self.get_ext_fullname(ext.name)))
            self.copy_file(beside(regular, ANCHOR),
                           beside(self.get_ext_fullpath(ext.name), ANCHOR))

    def get_output_mapping(self):
        mapping = dict(getattr(super(), "get_output_mapping", dict)())
        for regular, inplace in list(mapping.items()):
            if is_module(regular):
                mapping[beside(regular, ANCHOR)] = beside(inplace, ANCHOR)
        return mapping


def beside(path, name):
    return os.path.join(os.path.dirname(path), name)


def is_module(path):
    return os.path.basename(path).startswith("Z8API") and path.endswith(".so")


setup(
    packages=["Z8"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("Z8API")],
    cmdclass={"build_ext": CMakeBuild},
)
