#!/usr/bin/env bash
# Sets up, builds everything and runs every test stage of tools/ci/ in the order of
# their numbers; each stage installs what it needs and fails the run if it fails.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

passed=()
for stage in tools/ci/[0-9][0-9]-*.sh; do
  name=$(basename "$stage" .sh)
  name=${name#[0-9][0-9]-}
  echo "== stage: $name"
  start=$SECONDS
  bash "$stage"
  passed+=("$name")
  echo "== stage $name passed in $((SECONDS - start)) s"
done
echo "All ${#passed[@]} test stages passed: ${passed[*]}"
