#!/usr/bin/env bash
# Times the caption view's drawing of every field of the real caption streams (caption-draw,
# the processor seconds of drawing alone) beside Pillow drawing the same fields from
# caption-dump --detail (tools/bench/caption_draw_pil.py, the same rules and font), both pinned to
# the same processor, in alternating pairs; prints each pair and the median ratio (ours / Pillow).
#
# usage: caption-draw.sh [-b BUILD_DIR] [-n PAIRS] [-c CPU] [-r REPEAT]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
repeat=4
while getopts "b:n:c:r:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  r) repeat=$OPTARG ;;
  *) sed -n '2,7p' "$0" >&2 && exit 2 ;;
  esac
done
bin=$build/bin
font=$build/share/zeph-mobile/CaptionFont.ttf
data=${ZEPH_SHARED_DIR:-$top/../shared}/testdata/captions
python=/usr/bin/python3
[ -x "$python" ] || python=python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
streams="aijin.es detective_conan_846.es"
for s in $streams; do
  "$bin/caption-dump" "$data/$s" --detail >"$tmp/$s.txt"
done
seconds() { sed -n 's/.*seconds \([0-9.]*\).*/\1/p'; }
ratios=()
for p in $(seq "$pairs"); do
  ours=0 theirs=0
  for s in $streams; do
    o=$(taskset -c "$cpu" "$bin/caption-draw" "$data/$s" --repeat "$repeat" | seconds)
    t=$(taskset -c "$cpu" "$python" "$top/tools/bench/caption_draw_pil.py" "$tmp/$s.txt" "$font" "$repeat" | seconds)
    ours=$(awk "BEGIN {print $ours + $o}")
    theirs=$(awk "BEGIN {print $theirs + $t}")
  done
  r=$(awk "BEGIN {print $ours / $theirs}")
  ratios+=("$r")
  printf "pair %d: caption-draw %.3f s, Pillow %.3f s, ratio %.3f\n" "$p" "$ours" "$theirs" "$r"
done
median=$(printf "%s\n" "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf "median ratio (caption-draw / Pillow): %.3f\n" "$median"
