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
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
