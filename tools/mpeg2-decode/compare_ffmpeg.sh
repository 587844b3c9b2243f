#!/usr/bin/env bash
# Times the decode driver beside single-threaded ffmpeg on the same stream, in one run.
# compare_ffmpeg.sh STREAM [BIN_DIR] [RUNS]   (medians of RUNS wall-clock times, in seconds)
set -euo pipefail
stream=$1
bin=${2:-$(dirname "$0")/../../build/bin}
runs=${3:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

wall() {  # prints the wall-clock seconds of a command
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # label, command...
  local label=$1
  shift
  local m
  m=$(for _ in $(seq "$runs"); do wall "$@"; done | median)
  printf '%-34s %8.3f\n' "$label" "$m"
  eval "T_${label//[^a-zA-Z0-9]/_}=$m"
}

measure ffmpeg_null ffmpeg -v error -threads 1 -i "$stream" -f null -
measure ffmpeg_raw ffmpeg -v error -y -threads 1 -i "$stream" -f rawvideo -pix_fmt yuv420p "$tmp/ff.yuv"
measure ours_full_null "$bin/mpeg2-decode" "$stream" /dev/null
measure ours_full_raw "$bin/mpeg2-decode" "$stream" "$tmp/ours.yuv"
measure ours_half_null "$bin/mpeg2-decode" --half "$stream" /dev/null
measure ours_half_raw "$bin/mpeg2-decode" --half "$stream" "$tmp/half.yuv"
"$bin/mpeg2-decode" "$stream" /dev/null
"$bin/mpeg2-decode" --half "$stream" /dev/null
echo "ratios (ours / ffmpeg, below 1 is faster):"
printf 'full vs ffmpeg -f null      %.2f\n' "$(echo "$T_ours_full_null / $T_ffmpeg_null" | bc -l)"
printf 'full raw vs ffmpeg raw      %.2f\n' "$(echo "$T_ours_full_raw / $T_ffmpeg_raw" | bc -l)"
printf 'half vs ffmpeg -f null      %.2f\n' "$(echo "$T_ours_half_null / $T_ffmpeg_null" | bc -l)"
printf 'half raw vs ffmpeg raw      %.2f\n' "$(echo "$T_ours_half_raw / $T_ffmpeg_raw" | bc -l)"
