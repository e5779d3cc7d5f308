#!/bin/sh
# The module in a real COM runtime, under Wine:
#   host_test.sh WINE BUILD_DIR SOURCE_DIR [LINUX_HOST]
# regsvr32 registers CUEMARK.dll of BUILD_DIR; cuemark-host.exe builds a tree
# through CoCreateInstance and saves it into a compound file of the system's
# structured storage; a second process loads it and prints the same tree;
# olefile reads the "Cuemark Data" stream; a loaded tree saved again holds the
# same bytes each time (a first save differs from it only in the lists' loaded
# marks). With LINUX_HOST (the host of the Linux build), the Linux build loads
# the Windows file to the same tree and saves the same bytes as Windows, and
# Windows loads the Linux file. regsvr32 /u leaves none of the
# module's keys behind. Every Windows run is judged by its closing line: a
# 32-bit program under a Wine without 32-bit support prints nothing and exits 0.
set -u
wine=$1
bin=$2
source=$3
linux_host=${4:-}
check_stream="/usr/bin/python3 $source/tests/host/check_stream.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
    echo "host test: $*" >&2
    exit 1
}

# Runs the Windows host with the given arguments; its output, without \r, in
# the file named first. Fails unless the output ends with the closing line.
host() {
    out=$1
    shift
    "$wine" "$bin/cuemark-host.exe" "$@" 2>host.err | tr -d '\r' >"$out"
    if [ "$(tail -n 1 "$out")" != "cuemark-host: ok" ]; then
        cat "$out" host.err >&2
        fail "cuemark-host.exe $* did not finish"
    fi
}

# The tree lines of a host's output: without the stream size and closing line.
tree() {
    grep -v -e '^stream bytes ' -e '^cuemark-host: ok$' "$1"
}

# regsvr32 is given the name beside it: the 32-bit one, started by the 64-bit
# one, would not find a path of this machine.
regsvr32() {
    (cd "$bin" && "$wine" regsvr32 /s "$@" CUEMARK.dll)
}

regsvr32 || fail "regsvr32 failed"
host registered.txt registry
for key in "Velk Cuemark Engine" "Velk Timeline Engine Enumerator" \
    'CLSID\{C3E1A7D2-5B40-4E8A-9F16-2D7B04C9E5A1}' 'CLSID\{C3E1A7D3-5B40-4E8A-9F16-2D7B04C9E5A1}'; do
    grep -qxF "key $key: present" registered.txt || fail "regsvr32 did not write $key"
done
grep -q 'D2-5B40-4E8A-9F16-2D7B04C9E5A1}\\InprocServer32: ".*CUEMARK.dll" ThreadingModel "Both"$' \
    registered.txt || fail "the cuemark's server key is not as registered: $(cat registered.txt)"
grep -q 'D3-5B40-4E8A-9F16-2D7B04C9E5A1}\\InprocServer32: ".*CUEMARK.dll" ThreadingModel -$' \
    registered.txt || fail "the enumerator's server key is not as registered: $(cat registered.txt)"

host saved.txt save windows.cmk
host loaded.txt load windows.cmk
tree saved.txt >saved.tree
tree loaded.txt >loaded.tree
[ "$(wc -l <saved.tree)" -eq 5 ] || fail "the tree has not the five cuemarks: $(cat saved.tree)"
cmp -s saved.tree loaded.tree || fail "the loaded tree differs: $(diff saved.tree loaded.tree)"

root_id=$(sed -n '1s/^id \([-0-9]*\) .*/\1/p' saved.txt)
size=$(sed -n 's/^stream bytes //p' saved.txt)
$check_stream windows.cmk "$root_id" "$size" || fail "olefile does not read windows.cmk"

host resaved.txt resave windows.cmk windows-again.cmk
host resaved-again.txt resave windows-again.cmk windows-third.cmk
for resaved in resaved.txt resaved-again.txt; do
    tree $resaved >resaved.tree
    cmp -s saved.tree resaved.tree || fail "$resaved shows another tree: $(diff saved.tree resaved.tree)"
done
$check_stream windows-again.cmk windows-third.cmk || fail "saving a loaded tree changes its bytes"

if [ -n "$linux_host" ]; then
    "$linux_host" load windows.cmk >linux-loaded.txt 2>&1 || fail "the Linux build cannot load windows.cmk: $(cat linux-loaded.txt)"
    tree linux-loaded.txt >linux-loaded.tree
    cmp -s saved.tree linux-loaded.tree ||
        fail "the Linux build loads another tree: $(diff saved.tree linux-loaded.tree)"
    "$linux_host" resave windows.cmk linux.cmk >linux-resaved.txt 2>&1 || fail "the Linux build cannot save: $(cat linux-resaved.txt)"
    $check_stream windows-again.cmk linux.cmk || fail "the Linux build saves other bytes"
    host windows-from-linux.txt load linux.cmk
    tree windows-from-linux.txt >windows-from-linux.tree
    cmp -s saved.tree windows-from-linux.tree || fail "Windows loads another tree from linux.cmk"
    echo "host test: the Linux build reads and writes the same file"
else
    echo "host test: no Linux host given, the file was not tried on Linux"
fi

regsvr32 /u || fail "regsvr32 /u failed"
host unregistered.txt registry
if grep -q -e ': present$' -e '"' unregistered.txt; then
    fail "regsvr32 /u left keys behind: $(cat unregistered.txt)"
fi
echo "host test: ok"
