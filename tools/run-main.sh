#!/usr/bin/env bash
# Sets up, builds the library and runs the demo host against libcuemark.so.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUEMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"
build/tools/demo/cuemark-demo build/libcuemark.so
