#!/usr/bin/env bash
# Wall time of ts-demux beside ffmpeg's stream copy on a 60-second 17 Mbit/s stream, both
# pinned to one core, in alternating pairs; prints each ratio and the median.
# usage: bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
pairs=${2:-5}
core=${BENCH_CORE:-2}
work=${BENCH_DIR:-/dev/shm/ts-demux-bench}
mkdir -p "$work"
in=$work/bench17m.ts
if [ ! -s "$in" ]; then
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=30:allf=t" \
    -f lavfi -i "sine=frequency=997:sample_rate=48000" -t 60 \
    -c:v mpeg2video -b:v 16.5M -minrate 16.5M -maxrate 16.5M -bufsize 4M -g 15 -bf 2 \
    -c:a aac -b:a 192k -aac_pns 0 -f mpegts -muxrate 17M \
    -mpegts_pmt_start_pid 0x1f0 -streamid 0:0x111 -streamid 1:0x112 "$in"
fi
echo "input: $(stat -c %s "$in") bytes"
now() { date +%s.%N; }
ratios=()
for i in $(seq "$pairs"); do
  rm -rf "$work/out"
  t0=$(now)
  taskset -c "$core" "$build/bin/ts-demux" "$in" "$work/out"
  t1=$(now)
  taskset -c "$core" ffmpeg -hide_banner -loglevel error -i "$in" -map 0 -c copy -f null -
  t2=$(now)
  r=$(echo "($t1 - $t0) / ($t2 - $t1)" | bc -l)
  printf "pair %d: ts-demux %.3f s, ffmpeg %.3f s, ratio %.3f\n" "$i" \
    "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)" "$r"
  ratios+=("$r")
done
printf "%s\n" "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {printf "median ratio %.3f\n", a[int((NR+1)/2)]}'
/usr/bin/time -f "ts-demux peak resident %M KiB" taskset -c "$core" "$build/bin/ts-demux" "$in" "$work/out" 2>&1 | tail -1
