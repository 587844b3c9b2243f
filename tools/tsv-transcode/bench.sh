#!/usr/bin/env bash
# bench.sh IN.ts THREADS PAIRS: tsv-transcode beside ffmpeg (same x264 preset, rate, key-frame
# interval, B-frames without pyramid, threads) on the same input, both pinned to the same
# cores, in alternating pairs. Prints each pair's times, peak memory and the median ratio.
set -euo pipefail
in=$1
threads=${2:-1}
pairs=${3:-5}
bin=$(cd "$(dirname "$0")/../.." && pwd)/build/bin/tsv-transcode
cores=$(seq -s, 2 $((1 + threads)))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ratios=()
for i in $(seq "$pairs"); do
  a=$( { /usr/bin/time -f "%e %M" taskset -c "$cores" "$bin" --threads "$threads" "$in" "$out/t.ts" 2>&1 >/dev/null; } | tail -1)
  b=$( { /usr/bin/time -f "%e %M" taskset -c "$cores" ffmpeg -v error -nostdin -i "$in" \
        -vf scale=720:540 -c:v libx264 -preset veryfast -b:v 3900k -g 15 -bf 3 -b-pyramid none \
        -threads "$threads" -c:a copy -y "$out/f.ts" 2>&1 >/dev/null; } | tail -1)
  r=$(python3 -c "print(${a%% *} / ${b%% *})")
  echo "pair $i: tsv-transcode ${a%% *} s ${a##* } KB, ffmpeg ${b%% *} s ${b##* } KB, ratio $r"
  ratios+=("$r")
done
python3 -c "import statistics,sys; print('median ratio', statistics.median(map(float, sys.argv[1:])))" "${ratios[@]}"
