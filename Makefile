# Front door. The two commands of the README:
#   make demo   the driver talking to simulated PLCs (make demo-win32: the same under Wine)
#   make test   every test of both targets (installs what is missing first)
.PHONY: demo demo-win32 test native win32 deps fuzz soak bench

demo: deps
	scripts/demo

demo-win32: deps
	scripts/demo --win32

test:
	scripts/test

deps:
	scripts/install-deps

native: deps
	cmake --preset native && cmake --build --preset native

win32: deps
	cmake --preset win32 && cmake --build --preset win32

# Longer runs, not part of the test command:
#   make fuzz FUZZ_SECONDS=1800, make soak OPERATIONS=50000 SEED=1, make bench
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS)

soak: deps
	scripts/soak $(OPERATIONS) $(SEED)

bench: deps
	scripts/bench
