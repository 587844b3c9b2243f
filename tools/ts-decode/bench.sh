#!/bin/bash
# Wall time of ts-decode beside ffmpeg on the same input, both pinned to one core, in
# alternating pairs; prints each pair's ratio and the median.
#   bench.sh video IN.ts [PAIRS]   MPEG-2: ffmpeg -threads 1 ... -vf field=top -f null -
#   bench.sh audio IN.ts [PAIRS]   AAC:    ffmpeg ... -map 0:a -f s16le -
set -euo pipefail
kind=$1
in=$2
pairs=${3:-5}
here=$(cd "$(dirname "$0")/../.." && pwd)
decode=${TS_DECODE:-$here/build/bin/ts-decode}
core=${CORE:-3}
if [ "$kind" = video ]; then
  peer=(ffmpeg -v error -threads 1 -i "$in" -vf field=top -f null -)
else
  peer=(ffmpeg -v error -i "$in" -map 0:a -f s16le -)
fi
seconds() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ratios=()
for ((i = 0; i < pairs; i++)); do
  ours=$(seconds "$decode" "$in")
  theirs=$(seconds "${peer[@]}")
  ratio=$(echo "$ours / $theirs" | bc -l)
  printf 'pair %d: ts-decode %.3f s, ffmpeg %.3f s, ratio %.3f\n' "$i" "$ours" "$theirs" "$ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {printf "median ratio %.3f\n", a[int((NR+1)/2)]}'
