#!/usr/bin/env bash
# The Windows DLLs: CUEMARK.dll for x86_64 and i686 cross-built with mingw-w64,
# and the whole test suite of each (the host test with regsvr32 included) run
# under Wine through CTest. The host test also loads the Windows file with the
# Linux build's host. 32-bit Wine needs the i386 architecture; when it cannot
# be had, the 32-bit DLL is still built and the stage says loudly that its
# tests did not run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

packages=()
while read -r p _; do
  [ -n "$p" ] && [ "${p#\#}" = "$p" ] && packages+=("$p")
done < tools/ci/packages/windows-stage.list
tools/prereqs.sh "${packages[@]}"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
wine32=yes
if ! installed wine32:i386; then
  if [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386 && apt-get update -qq &&
     DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386
  then :; else wine32=no; fi
fi

# The Linux build's host, which loads the files that Windows saves.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUEMARK_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$jobs" --target cuemark-host cuemark

# Wine headless, in a prefix of its own that goes at the end.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wineboot --init >/dev/null 2>&1
wineserver -w
# A running wineserver and its services, before CTest reads the tests' output
# pipes, so that they do not hold those pipes open.
wineserver -p
wine cmd /c exit

# Under load Wine itself now and then dies of a signal in a test process, most
# often the 32-bit one (CTest says SEGFAULT, or the build's listing of the
# tests says "Subprocess killed"); the program has no part in it, since its own
# faults reach it as Windows exceptions and end it with a Windows status. Such
# runs are made once more, and named; a test that fails by its own result is not.
wine_crashed=()

# Runs CTest in dir, output in log; its closing line decides.
run_tests() {
  local dir=$1 log=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tr -d '\r' | tee "$log" || true
  grep -qE '^100% tests passed, 0 tests failed out of [0-9]+' "$log"
}

# Builds one target; runs its tests unless told not to. Windows output loses its
# \r; a run counts only by its closing line, since a program that Wine cannot
# start may print nothing and exit 0.
build_and_test() {
  local arch=$1 run=$2 dir=$root/build-windows-$1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCUEMARK_BUILD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch-w64-mingw32.cmake" \
    -DCUEMARK_LINUX_HOST="$root/build/tests/host/cuemark-host" >/dev/null
  if [ "$run" = no ]; then
    # Without a Wine to run them the tests cannot be listed either: the DLL only.
    cmake --build "$dir" -j "$jobs" --target cuemark
    return
  fi
  # One DLL finds another in this folder.
  WINEPATH=$(winepath -w "$dir" | tr -d '\r') || return 1
  export WINEPATH
  local canary
  canary=$(cmake --build "$dir" -j "$jobs" --target cuemark-host >/dev/null &&
           wine "$dir/cuemark-host.exe" registry 2>&1 | tr -d '\r' | tail -n 1)
  if [ "$canary" != "cuemark-host: ok" ]; then
    echo "Wine does not run the $arch programs (closing line: '$canary')" >&2
    return 1
  fi
  local build_log=$work/build-$arch.log
  if ! cmake --build "$dir" -j "$jobs" 2>&1 | tr -d '\r' | tee "$build_log"; then
    grep -q 'Subprocess killed' "$build_log" || return 1
    wine_crashed+=("$arch: listing the tests")
    cmake --build "$dir" -j "$jobs" 2>&1 | tr -d '\r'
  fi
  local log=$work/ctest-$arch.log
  if ! run_tests "$dir" "$log"; then
    local failed=$dir/Testing/Temporary/LastTestsFailed.log
    # Every failure a signal of Wine's, or the run does not count.
    if grep -qE '\((Failed|Timeout|Not Run)\)' "$log" || [ ! -s "$failed" ] ||
       ! grep -q 'SEGFAULT\|Exception: SegFault\|(Subprocess killed)' "$log"; then
      echo "the $arch tests did not all pass" >&2
      return 1
    fi
    while IFS=: read -r _ name; do wine_crashed+=("$arch: $name"); done <"$failed"
    run_tests "$dir" "$log.rerun" --rerun-failed ||
      { echo "the $arch tests that Wine crashed failed again" >&2; return 1; }
    # The count of the whole run, which the first closing line gave.
    sed -i "s/^[0-9]*% tests passed, [0-9]* tests failed out of /100% tests passed, 0 tests failed out of /" "$log"
  fi
  local closing
  closing=$(grep -E '^100% tests passed, 0 tests failed out of [0-9]+' "$log" | tail -n 1)
  tests_run[$arch]=${closing##* }
}

declare -A tests_run
build_and_test x86_64 yes
build_and_test i686 "$wine32"

if [ "$wine32" = no ]; then
  for _ in 1 2 3; do
    echo "!!!!! 32-bit Wine (wine32:i386) could not be installed: the 32-bit CUEMARK.dll was" \
         "built, but its tests did NOT run !!!!!"
  done
elif [ "${tests_run[i686]}" != "${tests_run[x86_64]}" ]; then
  echo "the i686 run counted ${tests_run[i686]} tests, the x86_64 run ${tests_run[x86_64]}" >&2
  exit 1
fi
if [ ${#wine_crashed[@]} -gt 0 ]; then
  echo "Wine died of a signal in ${#wine_crashed[@]} run(s), which passed when made again:"
  printf '  %s\n' "${wine_crashed[@]}"
fi
echo "Windows: CUEMARK.dll built for x86_64 and i686; tests passed under Wine:" \
     "x86_64 ${tests_run[x86_64]}, i686 ${tests_run[i686]:-not run}"
