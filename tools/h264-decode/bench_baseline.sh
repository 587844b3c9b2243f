#!/usr/bin/env bash
# Times the baseline decode driver against ffmpeg on a one-segment-like
# stream (320x240, 15 fps, 900 frames) in one run and prints the ratio.
# usage: bench_baseline.sh [BUILD_DIR]
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=15" -frames:v 900 -pix_fmt yuv420p \
  "$work/src.y4m"
x264 --quiet --profile baseline --level 1.3 --ref 3 --slices 4 --keyint 30 --bitrate 300 \
  -o "$work/bench.264" "$work/src.y4m" 2>/dev/null

seconds() { # runs a command; prints user and system CPU seconds and wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -o "$work/time" -f "%U %S" "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$(cat "$work/time") $(echo "$t1 - $t0" | bc)"
}
ours=$(seconds "$build/bin/h264-decode" --baseline "$work/bench.264" "$work/ours.yuv")
ref=$(seconds sh -c "ffmpeg -v error -threads 1 -i '$work/bench.264' -f rawvideo -pix_fmt yuv420p - > '$work/ref.yuv'")
cmp -s "$work/ours.yuv" "$work/ref.yuv" && same=identical || same=DIFFERENT
read -r ou os ow <<<"$ours"
read -r ru rs rw <<<"$ref"
echo "output: $same"
echo "h264-decode: cpu $(echo "$ou + $os" | bc) s, wall $ow s"
echo "ffmpeg:      cpu $(echo "$ru + $rs" | bc) s, wall $rw s"
echo "ratio (cpu): $(echo "scale=2; ($ou + $os) / ($ru + $rs)" | bc)"
echo "ratio (wall): $(echo "scale=2; $ow / $rw" | bc)"
