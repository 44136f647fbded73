# Front door. The two commands of the README:
#   make demo   the driver talking to simulated PLCs (make demo-win32: the same under Wine)
#   make test   every test of both targets (installs what is missing first)
# and for the inner loop, make check: the native suites under the sanitizers,
# one test job per core, without the long tests (labels long-*, tests/CMakeLists.txt).
.PHONY: demo demo-win32 test check native win32 dist deps fuzz soak bench

# Compiler jobs for the builds below, and make check's test jobs; the test
# command keeps its presets' own.
JOBS ?= $(shell nproc)

demo: deps
	scripts/demo

demo-win32: deps
	scripts/demo --win32

test:
	scripts/test

check: deps
	cmake --preset native-asan && cmake --build --preset native-asan -j $(JOBS) && ctest --preset native-asan -j $(JOBS) -LE '^long-'

deps:
	scripts/install-deps

# The driver, the host library stand-in and the tools; no test programs.
native: deps
	cmake --preset native && cmake --build --preset native-product -j $(JOBS)

win32: deps
	cmake --preset win32 && cmake --build --preset win32-product -j $(JOBS)

# The Windows release: build/win32/dist/orxTIP-<version>-win32.zip (docs/install.md).
dist: deps
	cmake --preset win32 && cmake --build --preset dist -j $(JOBS)

# Longer runs, not part of the test command:
#   make fuzz FUZZ_SECONDS=1800, make soak OPERATIONS=50000 SEED=1, make bench
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

soak: deps
	scripts/soak $(OPERATIONS) $(SEED)

bench: deps
	scripts/bench
