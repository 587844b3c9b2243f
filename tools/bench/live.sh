#!/usr/bin/env bash
# Times zeph-play in mode 1, live from tuner-sim at 17 Mbit/s on the 1080i broadcast with flash
# and beep marks, beside single-threaded ffmpeg decoding the same stream: whole processes, both
# pinned to the same processor (tuner-sim on another), in alternating pairs, the median of the
# pairs' ratios of processor seconds per second of broadcast. Also prints, per run of ours, the
# time from tuning to the first picture less the GOP length, and the marks' spread.
#
# usage: live.sh [-b BUILD_DIR] [-n PAIRS] [-c CPU] [-s SIM_CPU] [-t SECONDS] [-w WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
sim_cpu=$(($(nproc) - 2))
seconds=20
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
while getopts "b:n:c:s:t:w:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  s) sim_cpu=$OPTARG ;;
  t) seconds=$OPTARG ;;
  w) work=$OPTARG ;;
  *) sed -n '2,8p' "$0" >&2 && exit 2 ;;
  esac
done
bin=$build/bin
mkdir -p "$work"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gop=$(awk 'BEGIN {printf "%.3f", 15 * 1001 / 30000}')

# Ten seconds of 1440x1080 interlaced MPEG-2 (29.97 pictures a second) and AAC at 17 Mbit/s.
ts=$work/live-1080i30.ts
if [ ! -s "$ts" ]; then
  echo "making the 1080i broadcast" >&2
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=s=1440x1080:r=60000/1001:d=10,drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='lt(mod(t,1),0.03)'" \
    -f lavfi -i "sine=f=1000:r=48000:d=10,volume=volume=0:enable='gte(mod(t,1),0.1)'" \
    -vf "interlace=scan=tff:lowpass=0" -c:v mpeg2video -b:v 15M -maxrate 15M -bufsize 9781248 \
    -g 15 -bf 2 -flags +ildct+ilme -top 1 -c:a aac -b:a 128k -aac_pns 0 -muxrate 17000000 \
    -f mpegts "$ts"
fi
content=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$ts")

# Ours: processor seconds per second played (zeph-play's own figure); first picture less GOP.
ours() {
  taskset -c "$sim_cpu" "$bin/tuner-sim" --port 0 --file "$ts" --bitrate 17000000 >"$tmp/sim" &
  local sim=$! port=
  for _ in $(seq 100); do
    port=$(head -n 1 "$tmp/sim" | sed -n 's/.*:\([0-9][0-9]*\)[^0-9]*$/\1/p')
    [ -n "$port" ] && break
    sleep 0.1
  done
  taskset -c "$cpu" "$bin/zeph-play" --mode 1 --port "$port" --seconds "$seconds" \
    >"$tmp/out" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  awk -v gop="$gop" '
    $1 == "cpu" {rate = $4}
    $1 == "first-picture" {first = $3}
    $1 == "mark" && ($4 < 0 ? -$4 : $4) < 500 {if (n++ == 0 || $4 < lo) lo = $4; if (n == 1 || $4 > hi) hi = $4}
    END {printf "%.4f %.3f %.1f %.1f\n", rate, first - gop, lo, hi}' "$tmp/out"
}
# ffmpeg: processor seconds per second of content.
peer() {
  /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" ffmpeg -v error -threads 1 -i "$ts" \
    -f null - >/dev/null 2>&1
  awk -v c="$content" '{printf "%.4f\n", ($1 + $2) / c}' "$tmp/t"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$tmp/o" && : >"$tmp/p" && : >"$tmp/r" && : >"$tmp/f"
for i in $(seq "$pairs"); do
  read -r o first lo hi < <(ours)
  p=$(peer)
  echo "$o" >>"$tmp/o"
  echo "$p" >>"$tmp/p"
  echo "$first" >>"$tmp/f"
  awk -v o="$o" -v p="$p" 'BEGIN {printf "%.4f\n", (p > 0 ? o / p : 0)}' >>"$tmp/r"
  printf 'pair %d: ours %s s/s, ffmpeg %s s/s, first picture - GOP %s s, marks %s .. %s ms\n' \
    "$i" "$o" "$p" "$first" "$lo" "$hi"
done
printf 'live mode 1: ours %s s/s  ffmpeg %s s/s  ratio %s  first picture - GOP %s s  (median of %d pairs, cpu %s, sim cpu %s)\n' \
  "$(median <"$tmp/o")" "$(median <"$tmp/p")" "$(median <"$tmp/r")" "$(median <"$tmp/f")" \
  "$pairs" "$cpu" "$sim_cpu"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
