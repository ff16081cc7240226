# Entry points. Each target installs the Debian packages it is missing (when run as root):
# `make demo` only what the demo needs, the others the test tools too (scripts/install-deps.sh).
#   make demo    build scatter-bake and bake the default pass (examples/passes/default.json)
#   make test    every test: native, sanitizers, emulated processors, Windows under wine
#   make bench   the benchmarks
#   make fuzz    every fuzz target for FUZZ_SECONDS (default 60) each, or only FUZZ_TARGETS
.PHONY: deps deps-demo demo test bench fuzz clean

deps:
	@bash scripts/install-deps.sh test

deps-demo:
	@bash scripts/install-deps.sh demo

demo: deps-demo
	cmake --preset dev >/dev/null
	cmake --build --preset dev --target scatter-bake
	./build/dev/bin/scatter-bake examples/passes/default.json --out build/demo

# One configuration a preset: configure, build, run its tests.
# fuzz: every fuzz target for about 10 s from its corpus (clang, ASan + UBSan).
TEST_PRESETS := dev asan tsan windows fuzz

test: deps $(addprefix test-,$(TEST_PRESETS))

test-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $*
	ctest --preset $* --no-tests=error

bench: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	bash scripts/run-benchmarks.sh build/dev/bin

# New inputs go to build/fuzz/fuzz-work/<target>/new; copy the ones worth keeping (a finding's
# regression case, a new path) into fuzz/corpus/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	@status=0; for t in $(FUZZ_TARGETS); do \
	  bash fuzz/run-fuzzer.sh build/fuzz/bin/fuzz_$$t fuzz/corpus/$$t build/fuzz/fuzz-work/$$t \
	    $(FUZZ_SECONDS) || status=1; \
	done; exit $$status

clean:
	rm -rf build
