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
#
# Each run grows its corpus in a scratch folder; afterwards the inputs of it
# that reach code the seed corpus does not are merged into tests/fuzz/corpus/NAME
# (libFuzzer's -merge=1: only those that add coverage, the smallest of equals),
# in the working tree. Committing that folder makes the next run start where
# this one ended; a fresh clone (CI) starts from what the repository holds.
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
  local fuzzer=("build-fuzz/tests/fuzz/$target" -timeout=20 -rss_limit_mb=2048
    -artifact_prefix="build-fuzz/artifacts/$name-")
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  if ! "${fuzzer[@]}" -seed=1 -max_total_time="$seconds" -entropic=0 -print_final_stats=1 \
    "${inputs[@]}" >"build-fuzz/runs/$name.log" 2>&1; then
    echo "$target FAILED; its log:" >&2
    tail -n 60 "build-fuzz/runs/$name.log" >&2
    return 1
  fi
  local corpus=tests/fuzz/corpus/$name before
  mkdir -p "$corpus"
  before=$(find "$corpus" -type f | wc -l)
  if ! "${fuzzer[@]}" -merge=1 -merge_control_file="build-fuzz/runs/$name.merge" "$corpus" "$work" \
    >"build-fuzz/runs/$name.merge.log" 2>&1; then
    echo "$target FAILED while merging its corpus; the log:" >&2
    tail -n 60 "build-fuzz/runs/$name.merge.log" >&2
    return 1
  fi
  echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/runs/$name.log" | grep -o '[0-9]*$') executions, no failure; $(($(find "$corpus" -type f | wc -l) - before)) inputs added to $corpus"
}
export -f run
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'
if [ -n "$(git status --porcelain -- tests/fuzz/corpus 2>/dev/null)" ]; then
  echo "The seed corpus grew; to keep it: git add tests/fuzz/corpus && git commit -m 'Fuzz corpus: inputs of a longer run'"
fi
