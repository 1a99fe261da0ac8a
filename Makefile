# make check: install what is missing, check the formatting, build with the sanitizers, and run
#             every test (native and Python) and the fuzz corpus.
# make demo:  install, build the module, and run the example program against the stand-in server.
# make fuzz:  build the fuzz targets with clang and run each for FUZZ_SECONDS from its corpus.
PYTHON ?= /usr/bin/python3
# The headers of the interpreter that runs the module (another Python on PATH must not be found).
PYTHON_INCLUDE = $(shell $(PYTHON) -c 'import sysconfig; print(sysconfig.get_paths()["include"])' 2>/dev/null)
JOBS   ?= $(shell nproc)
CMAKE_FLAGS ?=
CLANG_FORMAT ?= clang-format-14
CONFIGURE = cmake -G Ninja -DPython3_EXECUTABLE=$(PYTHON) -DPython3_INCLUDE_DIR=$(PYTHON_INCLUDE) $(CMAKE_FLAGS)

# Sanitizer settings shared by the native and the Python runs: a finding ends the process with
# a failure; an impossible allocation fails as it does without the sanitizer.
ASAN_OPTIONS_BASE  = allocator_may_return_null=1:abort_on_error=0
UBSAN_OPTIONS_BASE = print_stacktrace=1:halt_on_error=1
# The runtimes the ASan build's module needs loaded first in the interpreter that imports it.
SANITIZER_RUNTIMES = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libubsan.so)
SANITIZER_LOGS = $(CURDIR)/build-asan/sanitizer-logs

# ThreadSanitizer runs: a test binary, or binary=gtest-filter for some of its tests. Only the
# binaries listed here are built in build-tsan. The Ctrl-C tests fork a process that already has
# threads (the interrupt watcher starts with the library), and the sanitizer delivers no signal
# in such a child, so they stay out.
TSAN_TESTS = net_test rpc_test \
	support_test=InterruptHandlersTest.*:PipeChannelTest.*:CommandRunnerTest.*:WorkInterrupt.*-InterruptHandlersTest.CtrlCInASubprocess \
	script_test=LuaUsertypeThreads.*

# The libFuzzer targets of fuzz/, built with clang in build-fuzz. make fuzz runs each for
# FUZZ_SECONDS and grows its corpus under build-fuzz; make check replays the committed corpus and
# fuzzes from it for FUZZ_CHECK_SECONDS per target, then runs the same check on each target's
# planted slow input, which must fail it by the target's CPU watchdog.
FUZZ_TARGETS = rpc forms maps ignore diff certs merge views
FUZZ_CHECK_TARGETS ?= $(FUZZ_TARGETS)
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 10

.PHONY: all deps build build-module build-asan build-tsan build-fuzz test test-asan test-tsan \
	test-python test-python-asan test-standin test-fuzz test-install format format-check check demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

# The plain tree holds everything the README's commands run: the libraries, the module, the
# native tests and the benchmarks.
CONFIGURE_PLAIN = $(CONFIGURE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ8_BENCH=ON >/dev/null

build: deps
	@$(CONFIGURE_PLAIN)
	@cmake --build build -j $(JOBS)

# The module alone in the plain tree: what the Python tests and the demo load.
build-module: deps
	@$(CONFIGURE_PLAIN)
	@cmake --build build -j $(JOBS) --target Z8API

build-asan: deps
	@$(CONFIGURE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZ8_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)

build-tsan: deps
	@$(CONFIGURE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZ8_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(foreach t,$(TSAN_TESTS),$(firstword $(subst =, ,$(t))))

build-fuzz: deps
	@cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DZ8_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz: build-fuzz
	@fuzz/run $(FUZZ_SECONDS) $(FUZZ_TARGETS)

test-fuzz: build-fuzz
	@fuzz/run --check -j $(JOBS) $(FUZZ_CHECK_SECONDS) $(FUZZ_CHECK_TARGETS)
	@fuzz/run --planted -j $(JOBS) $(FUZZ_CHECK_SECONDS) $(FUZZ_CHECK_TARGETS)

test: build
	@cd build && ctest --output-on-failure -j $(JOBS)

# The sanitizer tree's native tests run a binary at a time, JOBS binaries at once, each with all
# its tests in one process: a process per test (as ctest runs them) spent more time starting the
# sanitizer runtimes and checking for leaks at exit than in the tests. A binary that fails prints
# its whole output; `cd build-asan && ctest` still runs them one by one.
test-asan: build-asan
	@cd build-asan/tests && ls *_test | \
	ASAN_OPTIONS=detect_leaks=1:$(ASAN_OPTIONS_BASE) UBSAN_OPTIONS=$(UBSAN_OPTIONS_BASE) \
		xargs -P $(JOBS) -I{} sh -c 'if timeout -k 10 1800 ./{} --gtest_brief=1 >{}.log 2>&1; \
			then echo "test-asan: {}: $$(grep -h "PASSED" {}.log | tail -1)"; \
			else cat {}.log; echo "test-asan: {} failed"; exit 1; fi'

# The Python tests against the ASan build's module. The interpreter's own allocations go through
# the sanitizer too (PYTHONMALLOC=malloc), so an overrun into a Python object is seen; leaks are
# not looked for (the interpreter keeps much until exit). Reports go to files, so that a finding
# in any process, a child's included, fails the run; a warning alone (an allocation a test makes
# fail on purpose) does not.
test-python-asan: build-asan
	@rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	@status=0; \
	LD_PRELOAD="$(SANITIZER_RUNTIMES)" PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:$(ASAN_OPTIONS_BASE):log_path=$(SANITIZER_LOGS)/asan \
	UBSAN_OPTIONS=$(UBSAN_OPTIONS_BASE):log_path=$(SANITIZER_LOGS)/ubsan \
	Z8_BUILD_DIR=$(CURDIR)/build-asan $(PYTHON) -m pytest -q -p no:cacheprovider tests/python || status=$$?; \
	found=$$(grep -lE 'ERROR: |runtime error:' $(SANITIZER_LOGS)/* 2>/dev/null); \
	if [ -n "$$found" ]; then \
		cat $$found; echo "test-python-asan: sanitizer findings (above)"; exit 1; \
	fi; exit $$status

test-tsan: build-tsan
	@set -f; failed=""; for t in $(TSAN_TESTS); do \
		bin=$${t%%=*}; filter=$${t#*=}; [ "$$filter" = "$$t" ] && filter='*'; \
		echo "test-tsan: $$bin --gtest_filter=$$filter"; \
		TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0 \
			build-tsan/tests/$$bin --gtest_brief=1 --gtest_filter="$$filter" || failed="$$failed $$bin"; \
	done; \
	if [ -n "$$failed" ]; then echo "test-tsan: failed:$$failed"; exit 1; fi

test-python: build-module test-standin
	@Z8_BUILD_DIR=$(CURDIR)/build $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# The stand-in server's own tests: plain Python, no module.
test-standin: deps
	@$(PYTHON) -m pytest -q -p no:cacheprovider tests/standin

# Every tracked C++ file must be as the committed .clang-format writes it.
format-check: deps
	@git ls-files -z '*.cc' '*.h' | xargs -0 -n 16 -P $(JOBS) $(CLANG_FORMAT) --dry-run --Werror \
		|| { echo "format-check: run 'make format' and commit the result"; exit 1; }

format: deps
	@git ls-files -z '*.cc' '*.h' | xargs -0 -n 16 -P $(JOBS) $(CLANG_FORMAT) -i

# pip install as the README gives it, into a virtual environment that sees Debian's setuptools,
# then an import of both from outside the tree; then the same with pip install -e, into a copy
# of the tracked files (so that the working tree stays as it was). Each time the module must
# have loaded the thread-local anchor from its own directory. pip builds the module in the plain
# tree, which make check has built already, instead of compiling everything again in a Release
# tree.
INSTALL_PIP = JOBS=$(JOBS) Z8_CMAKE_BUILD_DIR=$(CURDIR)/build \
	$(CURDIR)/build-install/venv/bin/pip install -q --no-build-isolation --no-index
INSTALL_IMPORT = import os, Z8, Z8API; \
	here = os.path.dirname(os.path.realpath(Z8API.__file__)); \
	anchor = os.path.join(here, "z8tlsanchor.so"); \
	assert " " + anchor + "\n" in open("/proc/self/maps").read(), anchor + " is not loaded"; \
	print("test-install:", Z8API.__file__)
test-install: build
	@rm -rf build-install && $(PYTHON) -m venv --system-site-packages build-install/venv
	@$(INSTALL_PIP) . >build-install/pip.log 2>&1 || { cat build-install/pip.log; exit 1; }
	@cd build-install && venv/bin/python -c '$(INSTALL_IMPORT)'
	@mkdir build-install/src && git ls-files -z | xargs -0 cp -P --parents -t build-install/src
	@cd build-install/src && $(INSTALL_PIP) -e . >../pip-editable.log 2>&1 \
		|| { cat ../pip-editable.log; exit 1; }
	@cd build-install && venv/bin/python -c '$(INSTALL_IMPORT)'

# Every test runs once, against the sanitizer builds: nothing is built twice for it. The plain
# tree and a pip installation are built too, so that a README command that would not build
# fails here. make test and make test-python run the native and Python tests against the
# plain build.
check: format-check build test-asan test-python-asan test-standin test-tsan test-fuzz test-install

demo: build-module
	@Z8_BUILD_DIR=$(CURDIR)/build PYTHON=$(PYTHON) scripts/run-demo

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && Z8_BUILD_DIR=$(CURDIR)/build PYTHON=$(PYTHON) "$$b"; done
	@Z8_BUILD_DIR=$(CURDIR)/build $(PYTHON) bench/python_bench.py
	@Z8_BUILD_DIR=$(CURDIR)/build $(PYTHON) bench/map_views.py

clean:
	rm -rf build build-asan build-tsan build-fuzz build-install
