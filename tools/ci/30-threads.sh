#!/usr/bin/env bash
# A build under gcc's ThreadSanitizer (which, unlike clang's, instruments the
# shared libraries too) and the tests that use the module from many threads at
# once: the concurrency tests of the platform layer and the module stress test.
# Any data race reported fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DCUEMARK_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build-tsan -j "$jobs" --target win32_concurrency_test reliability_stress_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(Concurrency|ModuleStress)\.'
