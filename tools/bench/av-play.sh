#!/usr/bin/env bash
# Times av-play on a 1080i MPEG-2 + AAC broadcast (30 s, 17 Mbit/s, drawn offscreen on
# llvmpipe with LP_NUM_THREADS rasteriser threads, 2 unless set) beside single-threaded ffmpeg
# decoding the same stream: whole processes, both pinned to the same processor, in alternating
# pairs, the median of the pairs' ratios of processor seconds per second of content.
#
# usage: av-play.sh [-b BUILD_DIR] [-n PAIRS] [-c CPU] [-w WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
while getopts "b:n:c:w:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  w) work=$OPTARG ;;
  *) sed -n '2,7p' "$0" >&2 && exit 2 ;;
  esac
done
bin=$build/bin
mkdir -p "$work"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}

# Thirty seconds of 1440x1080 interlaced MPEG-2 (29.97 pictures a second) and AAC, long enough
# that start-up (loading Mesa, building the shaders) weighs little.
ts=$work/av-play-1080i30-30s.ts
if [ ! -s "$ts" ]; then
  echo "making the 1080i broadcast" >&2
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1440x1080:r=60000/1001:d=30" \
    -f lavfi -i "sine=f=1000:r=48000:d=30" \
    -vf "interlace=scan=tff:lowpass=0" -c:v mpeg2video -b:v 15M -maxrate 15M -bufsize 9781248 \
    -g 15 -bf 2 -flags +ildct+ilme -top 1 -c:a aac -b:a 128k -muxrate 17000000 \
    -f mpegts "$ts"
fi
content=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$ts")

# Processor seconds per second of content of one pinned process.
timed() {
  /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" "$@" >/dev/null 2>&1 || true
  awk -v c="$content" '{printf "%.4f\n", ($1 + $2) / c}' "$tmp/t"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$tmp/o" && : >"$tmp/p" && : >"$tmp/r"
for i in $(seq "$pairs"); do
  o=$(timed "$bin/av-play" "$ts")
  p=$(timed ffmpeg -v error -threads 1 -i "$ts" -f null -)
  echo "$o" >>"$tmp/o"
  echo "$p" >>"$tmp/p"
  awk -v o="$o" -v p="$p" 'BEGIN {printf "%.4f\n", (p > 0 ? o / p : 0)}' >>"$tmp/r"
  printf 'pair %d: ours %s s/s, ffmpeg %s s/s\n' "$i" "$o" "$p"
done
printf 'av-play: ours %s s/s  ffmpeg %s s/s  ratio %s  (median of %d pairs, cpu %s, LP_NUM_THREADS %s)\n' \
  "$(median <"$tmp/o")" "$(median <"$tmp/p")" "$(median <"$tmp/r")" "$pairs" "$cpu" \
  "$LP_NUM_THREADS"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
