#!/usr/bin/env bash
# Sets up, builds the library and the cuemark tool, saves the sample timeline,
# shows its tree and draws it. CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUEMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"
tool=build/tools/cuemark/cuemark
out=build/demo
mkdir -p "$out"
"$tool" demo "$out/programme.cue"
"$tool" show "$out/programme.cue"
"$tool" svg "$out/programme.cue" -o "$out/programme.svg"
picture="$(pwd)/$out/programme.svg"
if command -v rsvg-convert >/dev/null 2>&1; then
  rsvg-convert "$out/programme.svg" -o "$out/programme.png"
  picture="$picture (and $(pwd)/$out/programme.png)"
fi
echo "run-main: built the library and the tool, saved and showed the sample timeline; picture: $picture"
