#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs every one of them.
# Arguments go to each program, for example --benchmark_filter='/100000$'.
# CUEMARK_BENCH_BUDGET sets the seconds a build may take before it stops
# early (default 60); CUEMARK_BENCH_CPUS pins each program to those cores
# (taskset -c, for example 13,14).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCUEMARK_BUILD_TESTS=OFF \
  -DCUEMARK_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs"
pin=()
if [[ -n ${CUEMARK_BENCH_CPUS:-} ]]; then
  pin=(taskset -c "$CUEMARK_BENCH_CPUS")
fi
for program in build-bench/bench/*_bench; do
  echo "== ${program##*/}"
  "${pin[@]}" "$program" "$@"
done
