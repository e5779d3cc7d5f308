#!/usr/bin/env bash
# The installed cuemark tool: a release build installed into a temporary prefix,
# where the tool finds the module beside it, saves the sample timeline, reads it
# back, converts it to JSON, OpenTimelineIO and an EDL and back, writes its cue
# list, which ffmpeg must read, and draws it; the picture must render.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/prereqs.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCUEMARK_BUILD_TESTS=OFF >/dev/null
cmake --build build-package -j "$jobs"
cmake --install build-package --prefix "$work/prefix" >/dev/null

tool="$work/prefix/bin/cuemark"
"$tool" --version
"$tool" demo "$work/programme.cue"
"$tool" check "$work/programme.cue"
[ "$("$tool" show "$work/programme.cue" | wc -l)" -eq 23 ] || { echo "show did not print 23 cuemarks" >&2; exit 1; }
"$tool" json "$work/programme.cue" -o "$work/programme.json"
"$tool" import "$work/programme.json" "$work/from-json.cue"
"$tool" otio "$work/programme.cue" -o "$work/programme.otio"
"$tool" import --otio "$work/programme.otio" "$work/from-otio.cue"
ids() { sed -E 's/[0-9]{6,}/ID/g'; }
for copy in from-json from-otio; do
  diff <("$tool" show "$work/programme.cue" | ids) <("$tool" show "$work/$copy.cue" | ids) >/dev/null ||
    { echo "the tree came back changed through ${copy#from-}" >&2; exit 1; }
done
"$tool" edl "$work/programme.cue" --track 2 -o "$work/scenes.edl"
"$tool" import --edl "$work/scenes.edl" "$work/from-edl.cue"
[ "$("$tool" show "$work/from-edl.cue" | grep -c 'Scene ')" -eq 3 ] || { echo "the EDL lost its scenes" >&2; exit 1; }
"$tool" vtt "$work/programme.cue" -o "$work/programme.vtt"
[ "$(ffmpeg -v error -i "$work/programme.vtt" -f srt - | grep -c -- ' --> ')" -eq "$(grep -c -- ' --> ' "$work/programme.vtt")" ] ||
  { echo "ffmpeg read other cues than the tool wrote" >&2; exit 1; }
"$tool" svg "$work/programme.cue" -o "$work/programme.svg"
rsvg-convert "$work/programme.svg" -o "$work/programme.png"
echo "60-tool: the installed cuemark saved, read, converted, listed and drew the sample timeline"
