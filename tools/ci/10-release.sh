#!/usr/bin/env bash
# The release build with tests and benchmarks, and every CTest test in it.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUEMARK_BUILD_TESTS=ON \
  -DCUEMARK_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
