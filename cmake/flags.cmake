# Compiler flags shared by the library, the host, the tests and the tools.

# Floating point identical in every build: no contraction, no fast-math.
set(SCATTER_FP_FLAGS -ffp-contract=off -fno-math-errno)

# The library is freestanding: no runtime, no exceptions, no hidden start-up code. -O3 for
# the vectoriser's full cost model: at -O2 it leaves loops with a remainder scalar.
set(SCATTER_LIBRARY_FLAGS
    -O3 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-stack-clash-protection
    -fvisibility=hidden -fvisibility-inlines-hidden
    ${SCATTER_FP_FLAGS}
    -Wall -Wextra -Wno-unused-parameter)
if(NOT WIN32)
  list(APPEND SCATTER_LIBRARY_FLAGS -fPIC -fno-plt)
endif()

set(SCATTER_BASELINE_FLAGS -march=x86-64 -mtune=generic)
set(SCATTER_WIDE_FLAGS -march=x86-64 -mavx2 -mfma -mf16c -mpopcnt -mtune=haswell)

set(SCATTER_SANITIZER_FLAGS "")
if(SCATTER_SANITIZE STREQUAL "address")
  set(SCATTER_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                              -fno-omit-frame-pointer)
elseif(SCATTER_SANITIZE STREQUAL "fuzzer")
  # The fuzz build (clang): coverage for libFuzzer everywhere, its driver only in the targets.
  set(SCATTER_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                              -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(SCATTER_SANITIZE STREQUAL "thread")
  set(SCATTER_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# Ordinary C++ (host, tests, tools).
set(SCATTER_HOST_WARNINGS -Wall -Wextra)
set(SCATTER_HOST_FLAGS ${SCATTER_FP_FLAGS} ${SCATTER_SANITIZER_FLAGS})
set(SCATTER_HOST_LINK_FLAGS ${SCATTER_SANITIZER_FLAGS})
if(WIN32)
  list(APPEND SCATTER_HOST_LINK_FLAGS -static)
endif()

# The same as an interface target: host, support library, tests, benchmarks and the demo
# link it and get the warnings, the floating-point rules and the sanitizer of the preset.
# Installed with the host (cmake/install.cmake): a tool built against the installed copy gets
# the floating-point rules, the sanitizer and the link options, but keeps its own warnings.
add_library(scatter_host_options INTERFACE)
target_compile_options(scatter_host_options INTERFACE
                       "$<BUILD_INTERFACE:${SCATTER_HOST_WARNINGS}>" ${SCATTER_HOST_FLAGS})
target_link_options(scatter_host_options INTERFACE ${SCATTER_HOST_LINK_FLAGS})
