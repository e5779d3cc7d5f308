#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz with clang (address and
# undefined-behaviour sanitizers, coverage over the module, the class library
# and the platform layer) and runs each for a bounded time with a fixed seed,
# starting from its seed corpus and its regressions. A crash, a leak, a
# sanitizer report, a timeout or an out-of-memory fails the stage; the input is
# left in build-fuzz/artifacts/ and belongs in tests/fuzz/regressions/NAME/.
# FUZZ_SECONDS sets the time per target (60). The entropic schedule is off: with
# the coverage of three instrumented libraries, its bookkeeping costs the
# targets ten times their executions.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
seconds=${FUZZ_SECONDS:-60}

targets=()
for source in tests/fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCUEMARK_BUILD_TESTS=ON -DCUEMARK_FUZZ=ON -DCUEMARK_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

rm -rf build-fuzz/artifacts build-fuzz/runs
mkdir -p build-fuzz/artifacts build-fuzz/runs
run() {
  local target=$1 name=${1#fuzz_}
  # The corpus grows in a scratch folder; the committed seeds stay as they are.
  local work=build-fuzz/runs/$name
  mkdir -p "$work"
  local inputs=("$work")
  for folder in tests/fuzz/corpus/$name tests/fuzz/regressions/$name; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/tests/fuzz/$target" -seed=1 -max_total_time="$seconds" -timeout=20 -entropic=0 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
    "${inputs[@]}" >"build-fuzz/runs/$name.log" 2>&1; then
    echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/runs/$name.log" | grep -o '[0-9]*$') executions, no failure"
  else
    echo "$target FAILED; its log:" >&2
    tail -n 60 "build-fuzz/runs/$name.log" >&2
    return 1
  fi
}
export -f run
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'
