# Entry points. Each target installs the Debian packages it is missing (when run as root).
#   make demo    build and run scatter-demo
#   make test    every test: native, sanitizers, emulated processors, Windows under wine
#   make bench   the benchmarks
.PHONY: deps demo test bench clean

deps:
	@bash scripts/install-deps.sh

demo: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev --target scatter-demo
	./build/dev/bin/scatter-demo

# One configuration a preset: configure, build, run its tests.
TEST_PRESETS := dev asan tsan windows

test: deps $(addprefix test-,$(TEST_PRESETS))

test-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $*
	ctest --preset $*

bench: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	bash scripts/run-benchmarks.sh build/dev/bin

clean:
	rm -rf build
