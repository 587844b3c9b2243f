#!/usr/bin/env bash
# Times the high-profile decoder (h264-decode through KvlH264HPDec_) against
# ffmpeg on a 1440x1080 interlaced MBAFF CABAC stream of 150 pictures, as whole
# processes writing the same raw output, each pinned to one core, in
# alternating pairs; prints the median time ratio and whether the outputs are
# identical. With N processors it then compares --workers N with ffmpeg
# -threads N. PROGRESSIVE=1 uses a progressive stream of the same size
# (B pyramid, weighted prediction) instead; PAIRS sets the number of pairs.
# usage: bench_hp.sh [BUILD_DIR]
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build}
pairs=${PAIRS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${PROGRESSIVE:-0}" = 1 ]; then
  ffmpeg -v error -f lavfi -i "testsrc2=size=1440x1080:rate=30000/1001,noise=alls=8:allf=t" \
    -frames:v 150 -pix_fmt yuv420p "$work/src.y4m"
  x264 --quiet --level 4.0 --keyint 12 --bframes 3 --b-pyramid normal --ref 4 --weightp 2 \
    --slices 4 --aud -o "$work/bench.264" "$work/src.y4m" 2>/dev/null
else
  ffmpeg -v error -f lavfi -i "testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t" \
    -vf "interlace=scan=tff:lowpass=0" -frames:v 150 -pix_fmt yuv420p "$work/src.y4m"
  x264 --quiet --level 4.0 --keyint 12 --bframes 3 --b-pyramid normal --ref 4 --weightp 2 \
    --slices 4 --aud --tff -o "$work/bench.264" "$work/src.y4m" 2>/dev/null
fi

wall() { # runs a command pinned to the cores given first; prints wall seconds
  local cores=$1 t0 t1
  shift
  t0=$(date +%s.%N)
  taskset -c "$cores" "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

compare() { # compare THREADS CORES
  local n=$1 cores=$2 ratios=() i o r
  for ((i = 0; i < pairs; i++)); do
    o=$(wall "$cores" "$build/bin/h264-decode" --workers "$n" "$work/bench.264" "$work/ours.yuv")
    r=$(wall "$cores" ffmpeg -v error -threads "$n" -i "$work/bench.264" -fps_mode passthrough \
      -f rawvideo -pix_fmt yuv420p -y "$work/ref.yuv")
    ratios+=("$(echo "scale=4; $o / $r" | bc)")
    echo "  pair $i: h264-decode $o s, ffmpeg $r s"
  done
  cmp -s "$work/ours.yuv" "$work/ref.yuv" && same=identical || same=DIFFERENT
  echo "threads $n: median ratio $(printf '%s\n' "${ratios[@]}" | median), output $same"
}

compare 1 0
n=$(nproc)
if [ "$n" -gt 1 ]; then compare "$n" "0-$((n - 1))"; fi
