# Entry points. Each target installs the Debian packages it is missing (when run as root).
#   make demo    build and run scatter-demo
#   make test    every test: native, sanitizers, emulated processors, Windows under wine
#   make bench   the benchmarks
.PHONY: deps demo test test-dev test-asan test-tsan test-windows bench clean

deps:
	@bash scripts/install-deps.sh

demo: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev --target scatter-demo
	./build/dev/bin/scatter-demo

test: deps test-dev test-asan test-tsan test-windows

test-dev:
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	ctest --preset dev

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

test-windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows
	ctest --preset windows

bench: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev
	bash scripts/run-benchmarks.sh build/dev/bin

clean:
	rm -rf build
