#!/usr/bin/env bash
# A Debug build under the address and undefined-behaviour sanitizers (leaks on, UBSan
# halting on error), and every CTest test in it.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCUEMARK_BUILD_TESTS=ON \
  -DCUEMARK_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# intercept_tls_get_addr=0: this compiler's leak checker guesses the bounds of a
# dlopen'd module's thread-local block from a C library header whenever the
# block lies 16 bytes into a page; with the sanitizer's own allocator that
# header is garbage and the checker crashes at exit ("Tracer caught signal 11").
# Without the guess a pointer held only in such a block would show as a leak,
# never hide one.
ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
