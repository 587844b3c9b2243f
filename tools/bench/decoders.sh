#!/usr/bin/env bash
# Times the MPEG-2, H.264 baseline, H.264 high-profile and AAC decode drivers beside ffmpeg on
# long streams made here: whole processes, in alternating pairs (ours, ffmpeg, ours, ...), the
# median of the pairs' ratios per path, printed with the path's aim. Single-threaded paths run
# both pinned to one processor and compare processor time; hp4 runs the high-profile decoder
# with 4 workers beside ffmpeg with 4 threads, both pinned to the same 4 processors, and
# compares wall time. Then a profile of our side per path (perf where the kernel allows it,
# else callgrind on a shorter run).
#
# usage: decoders.sh [-b BUILD_DIR] [-n PAIRS] [-c CPU] [-C CPUS] [-w WORK_DIR]
#                    [-p none|perf|callgrind] [PATH ...]
#        PATH: h264 mpeg2 mpeg2-half hp1 hp4 aac (default: all six); CPUS: the 4 processors
#        of hp4 (default: the last four)
# Streams are kept in WORK_DIR (default: a cache folder) and made only once.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
cpus=$(($(nproc) > 4 ? $(nproc) - 4 : 0))-$(($(nproc) - 1))
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
profiler=auto
while getopts "b:n:c:C:w:p:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  C) cpus=$OPTARG ;;
  w) work=$OPTARG ;;
  p) profiler=$OPTARG ;;
  *) sed -n '2,14p' "$0" >&2 && exit 2 ;;
  esac
done
shift $((OPTIND - 1))
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(h264 mpeg2 mpeg2-half hp1 hp4 aac)
bin=$build/bin
mkdir -p "$work"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Streams (deterministic encoders; the lengths make start-up negligible).
make_streams() {
  if [ ! -s "$work/bl.264" ]; then
    echo "making 1800 pictures of 320x240 H.264 baseline" >&2
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=15" -frames:v 1800 \
      -pix_fmt yuv420p "$tmp/src240.y4m"
    x264 --quiet --profile baseline --level 1.3 --ref 3 --slices 4 --keyint 30 \
      -o "$work/bl.264" "$tmp/src240.y4m" 2>/dev/null
    rm -f "$tmp/src240.y4m"
  fi
  if [ ! -s "$work/m2.m2v" ]; then
    echo "making 300 pictures of 1440x1080i MPEG-2 at 18 Mbit/s" >&2
    ffmpeg -v error -y -f lavfi \
      -i "testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t" \
      -vf "interlace=scan=tff:lowpass=0" -frames:v 300 -pix_fmt yuv420p -f yuv4mpegpipe - |
      ffmpeg -v error -y -i - -c:v mpeg2video -b:v 18M -maxrate 20M -bufsize 9781248 -g 15 \
        -bf 2 -flags +ildct+ilme -top 1 -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 \
        -qmax 28 "$work/m2.m2v"
  fi
  if [ ! -s "$work/hp.264" ]; then
    echo "making 240 pictures of 1440x1080i high-profile H.264 (MBAFF, CABAC, B-pyramid, weighted P)" >&2
    ffmpeg -v error -y -f lavfi \
      -i "testsrc2=size=1440x1080:rate=60000/1001,noise=alls=8:allf=t" \
      -vf "interlace=scan=tff:lowpass=0" -frames:v 240 -pix_fmt yuv420p "$tmp/src1080i.y4m"
    x264 --quiet --level 4.0 --keyint 12 --bframes 3 --b-pyramid normal --ref 4 --weightp 2 \
      --slices 4 --aud --tff -o "$work/hp.264" "$tmp/src1080i.y4m" 2>/dev/null
    rm -f "$tmp/src1080i.y4m"
  fi
  if [ ! -s "$work/st48.aac" ]; then
    echo "making 10 minutes of 48 kHz stereo AAC LC at 192 kbit/s" >&2
    ffmpeg -v error -y -f lavfi -i "sine=frequency=997:sample_rate=48000:duration=600" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" \
      -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" \
      -c:a aac -b:a 192k -aac_pns 0 -f adts "$work/st48.aac"
  fi
}

# The commands of one path: ours and ffmpeg's, each writing to /dev/null.
ours_cmd() {
  case $1 in
  h264) echo "$bin/h264-decode --baseline $work/bl.264 /dev/null" ;;
  mpeg2) echo "$bin/mpeg2-decode $work/m2.m2v /dev/null" ;;
  mpeg2-half) echo "$bin/mpeg2-decode --half $work/m2.m2v /dev/null" ;;
  hp1) echo "$bin/h264-decode --workers 1 $work/hp.264 /dev/null" ;;
  hp4) echo "$bin/h264-decode --workers 4 $work/hp.264 /dev/null" ;;
  aac) echo "$bin/aac-decode $work/st48.aac /dev/null" ;;
  esac
}
peer_cmd() {
  case $1 in
  h264) echo "ffmpeg -v error -threads 1 -i $work/bl.264 -fps_mode passthrough -f rawvideo" \
    "-pix_fmt yuv420p -y /dev/null" ;;
  mpeg2 | mpeg2-half) echo "ffmpeg -v error -threads 1 -i $work/m2.m2v -f null -" ;;
  hp1 | hp4) echo "ffmpeg -v error -threads ${1#hp} -i $work/hp.264 -fps_mode passthrough" \
    "-f rawvideo -pix_fmt yuv420p -y /dev/null" ;;
  aac) echo "ffmpeg -v error -threads 1 -i $work/st48.aac -f s16le -y /dev/null" ;;
  esac
}

# What each path aims at, as the largest ratio to ffmpeg.
aim_of() {
  case $1 in
  hp4) echo 1.2 ;;
  *) echo 1.0 ;;
  esac
}

# Seconds of one pinned run: processor time (user + system), or with a third argument "wall"
# the elapsed time; pinned to the processors given second.
cpu_seconds() {
  # shellcheck disable=SC2086
  /usr/bin/time -o "$tmp/t" -f "%U %S %e" taskset -c "$2" $1 >/dev/null 2>&1
  if [ "${3:-cpu}" = wall ]; then
    awk '{printf "%.3f\n", $3}' "$tmp/t"
  else
    awk '{printf "%.3f\n", $1 + $2}' "$tmp/t"
  fi
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

measure() {
  local path=$1 ours peer o p where=$cpu kind=cpu ratio aim
  ours=$(ours_cmd "$path")
  peer=$(peer_cmd "$path")
  if [ "$path" = hp4 ]; then
    where=$cpus
    kind=wall
  fi
  cpu_seconds "$ours" "$where" "$kind" >/dev/null # warm-up of both, not counted
  cpu_seconds "$peer" "$where" "$kind" >/dev/null
  : >"$tmp/o" && : >"$tmp/p" && : >"$tmp/r"
  for _ in $(seq "$pairs"); do
    o=$(cpu_seconds "$ours" "$where" "$kind")
    p=$(cpu_seconds "$peer" "$where" "$kind")
    echo "$o" >>"$tmp/o"
    echo "$p" >>"$tmp/p"
    awk -v o="$o" -v p="$p" 'BEGIN {printf "%.4f\n", (p > 0 ? o / p : 0)}' >>"$tmp/r"
  done
  ratio=$(median <"$tmp/r")
  aim=$(aim_of "$path")
  printf '%-11s ours %7.3f s  ffmpeg %7.3f s  %s ratio %s  aim %s: %s  (median of %d pairs, cpu %s)\n' \
    "$path" "$(median <"$tmp/o")" "$(median <"$tmp/p")" "$kind" "$ratio" "$aim" \
    "$(awk -v r="$ratio" -v a="$aim" 'BEGIN {print (r <= a ? "met" : "NOT met")}')" "$pairs" "$where"
}

profile() {
  local path=$1 ours
  ours=$(ours_cmd "$path")
  echo "-- profile of ours: $path (top functions, share of samples)"
  if [ "$profiler" != callgrind ] &&
    perf record -q -o "$tmp/perf.data" -F 999 -- taskset -c "$cpu" $ours >/dev/null 2>&1; then
    perf report -q -i "$tmp/perf.data" --no-children --sort symbol 2>/dev/null |
      awk 'NF {printf "  %s", $1; for (i = 3; i <= NF && $i != "-"; ++i) printf " %s", $i; print ""}' |
      head -8
  else
    # callgrind on the same command; slow, so only for a profile, never for the ratio.
    # shellcheck disable=SC2086
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" $ours >/dev/null 2>&1
    callgrind_annotate "$tmp/cg.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | head -9 | tail -8
  fi
}

for tool in ffmpeg x264 taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "decoders.sh: $tool is missing" >&2
    exit 1
  }
done
make_streams
# The high-profile decoder's output against ffmpeg's, with 1 and 4 workers.
if [[ " ${paths[*]} " == *" hp1 "* || " ${paths[*]} " == *" hp4 "* ]]; then
  ref=$(ffmpeg -v error -threads 1 -i "$work/hp.264" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv420p - | md5sum)
  for n in 1 4; do
    if [ "$("$bin/h264-decode" --workers $n "$work/hp.264" /dev/stdout 2>/dev/null | md5sum)" = "$ref" ]; then
      echo "hp output with $n workers: identical to ffmpeg's"
    else
      echo "hp output with $n workers: DIFFERS from ffmpeg's"
    fi
  done
fi
if [[ " ${paths[*]} " == *" h264 "* ]]; then
  "$bin/h264-decode" --baseline "$work/bl.264" "$tmp/ours.yuv" 2>/dev/null
  ffmpeg -v error -threads 1 -i "$work/bl.264" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv420p -y "$tmp/ref.yuv"
  cmp -s "$tmp/ours.yuv" "$tmp/ref.yuv" && echo "h264 output: identical to ffmpeg's" ||
    echo "h264 output: DIFFERS from ffmpeg's"
  rm -f "$tmp/ours.yuv" "$tmp/ref.yuv"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for path in "${paths[@]}"; do measure "$path"; done
if [ "$profiler" != none ]; then
  for path in "${paths[@]}"; do profile "$path"; done
fi
