#!/usr/bin/env bash
# The package for hosts: installs a release build into a temporary prefix, builds
# both examples against it with find_package(cuemark) and runs them, builds the
# README's host against it with pkg-config, and builds and runs the README's host
# with its build line exactly as the README writes them (also without the module
# present, where it must fail with a message, not crash), and imports the
# installed Python module from the prefix and runs the README's Python example,
# and builds the Python package with pip and imports it from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
top=$PWD
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCUEMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build-package -j "$jobs"
cmake --install build-package --prefix "$work/prefix" >/dev/null

# The examples, each from its own CMakeLists.txt.
for example in build_timeline walk_file; do
  cmake -S "examples/$example" -B "$work/$example" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/$example" -j "$jobs"
done
"$work/build_timeline/build_timeline" "$work/programme.cue"
"$work/walk_file/walk_file" "$work/programme.cue" | tee "$work/walk.txt"
for pattern in '^-?[0-9]+ Evening programme ' '^  -?[0-9]+ Scene 1 .*linked to Scene 3$' \
  '^    -?[0-9]+ Shot 3\.3  150\.000 s to 162\.500 s$'; do
  grep -qE -- "$pattern" "$work/walk.txt" || { echo "walk_file printed no line like $pattern" >&2; exit 1; }
done
[ "$(grep -c " Shot " "$work/walk.txt")" -eq 9 ] || { echo "walk_file did not walk 9 shots" >&2; exit 1; }

# The Python module installed into the prefix, imported from there (where it
# finds libcuemark.so in the prefix's library folder): the README's example,
# then the file it saved walked by the C++ example.
site="$work/prefix/$(/usr/bin/python3 -c "import sys; print(f'lib/python3.{sys.version_info.minor}/dist-packages')")"
[ -f "$site/cuemark/__init__.pyi" ] || { echo "the Python module is not installed in $site" >&2; exit 1; }
awk '/^## / { section = ($0 == "## Python") } section && /^```/ { if (code) exit; code = ($0 == "```python"); next }
  section && code' README.md >"$work/example.py"
[ -s "$work/example.py" ] || { echo "README.md has no Python example under \"## Python\"" >&2; exit 1; }
(cd "$work" && env -u CUEMARK_MODULE PYTHONPATH="$site" /usr/bin/python3 -c "
import cuemark, os, sys
assert cuemark.module_path.startswith(sys.argv[1] + '/'), cuemark.module_path
exec(open('example.py').read())" "$work/prefix/lib") | tee "$work/python.txt"
grep -q "Shot 1.1" "$work/python.txt" || { echo "the README's Python example printed no shot" >&2; exit 1; }
[ "$("$work/walk_file/walk_file" "$work/programme.cue" | grep -c " Shot ")" -eq 6 ] ||
  { echo "walk_file did not walk the 6 shots of the file that Python saved" >&2; exit 1; }

# pip builds the same package with the project's CMake (offline, with Debian's
# setuptools): a wheel that holds both libraries, imported from where pip put it.
(CMAKE_BUILD_PARALLEL_LEVEL=$jobs /usr/bin/python3 -m pip wheel --no-build-isolation --no-deps \
  --no-index -q -w "$work/wheel" .) >"$work/pip.txt" 2>&1 || { cat "$work/pip.txt" >&2; exit 1; }
/usr/bin/python3 -m pip install --no-index --no-deps -q --root-user-action=ignore --target "$work/from-wheel" "$work"/wheel/cuemark-*.whl
(cd "$work" && env -u CUEMARK_MODULE PYTHONPATH="$work/from-wheel" /usr/bin/python3 -c "
import cuemark, sys
assert cuemark.module_path == sys.argv[1] + '/cuemark/libcuemark.so.1', cuemark.module_path
assert cuemark.load('programme.cue').sub_events[1].name == 'Scene 2'" "$work/from-wheel")

# The README's host and its build line, taken from the section "A host".
section() { awk '/^## A host/ { on = 1; next } on && /^## / { exit } on' README.md; }
block() { section | awk -v lang="$1" '$0 == "```" lang { on = 1; next } on && /^```/ { exit } on'; }
block cpp >"$work/host.cpp"
block sh >"$work/build-host.sh"
[ -s "$work/host.cpp" ] && [ -s "$work/build-host.sh" ] || {
  echo "README.md has no host example with a build line under \"## A host\"" >&2
  exit 1
}

# Against the installed package, through pkg-config.
libdir=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --variable=libdir cuemark)
c++ -std=c++17 "$work/host.cpp" -o "$work/host-pc" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs cuemark) -ldl \
  -Wl,-rpath,"$libdir"
[ "$("$work/host-pc")" = "Opening titles" ] || { echo "the README host built with pkg-config failed" >&2; exit 1; }

# In the source tree, exactly as written, after the README's build by hand.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs"
mkdir "$work/tree"
ln -s "$top/include" "$top/platform" "$top/build" "$work/tree/"
cp "$work/host.cpp" "$work/tree/"
(cd "$work/tree" && bash -e "$work/build-host.sh") | tee "$work/host.txt"
[ "$(cat "$work/host.txt")" = "Opening titles" ] || { echo "the README host printed something else" >&2; exit 1; }

# Where the module cannot be found, the host says so and fails.
mkdir -p "$work/nomodule/build"
ln -s "$top/include" "$top/platform" "$work/nomodule/"
ln -s "$top/build/platform" "$work/nomodule/build/platform"
cp "$work/host.cpp" "$work/nomodule/"
status=0
(cd "$work/nomodule" && bash -e "$work/build-host.sh") 2>"$work/nomodule.txt" || status=$?
if [ "$status" -ne 1 ] || ! grep -q "libcuemark.so" "$work/nomodule.txt"; then
  echo "without the module the README host gave status $status:" >&2
  cat "$work/nomodule.txt" >&2
  exit 1
fi
echo "package: installed, both examples, the README host and the Python module built and run"
