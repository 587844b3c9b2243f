#!/usr/bin/env bash
# Times zeph-play in mode 1, live from tuner-sim at 17 Mbit/s on the 1080i broadcast with flash
# and beep marks, beside two anchors on the same stream: single-threaded ffmpeg decoding it, and
# ffplay playing it as a user would instead (SDL's offscreen video, drawn through Mesa as ours
# is, and dummy audio: decoding, colour conversion and drawing). Whole processes pinned to the
# same processors (tuner-sim on another), in alternating rounds, the median of the rounds'
# ratios of processor seconds per second of broadcast: against ffmpeg with zeph-play's own figure
# from tuning on, against ffplay with both whole processes (start-up included on both sides).
# SDL's offscreen video shades only its surface of 640 x 480 whatever the window's size; with -W
# ffplay is also timed in a window of the 1280 x 720 frame zeph-play draws, on an Xvfb server of
# the script's own. Also prints, per run of ours, the time from tuning to the first picture less
# the GOP length, and the marks' spread.
#
# usage: live.sh [-b BUILD_DIR] [-n ROUNDS] [-c CPUS] [-s SIM_CPU] [-t SECONDS] [-w WORK_DIR] [-W]
#   CPUS: one processor or a list for taskset (6,7); SECONDS: of broadcast per run of ours
#   (ffplay plays the ten-second broadcast that many seconds, rounded to whole passes).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/lib/servers.sh"
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
sim_cpu=$(($(nproc) - 2))
seconds=20
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
windowed=
while getopts "b:n:c:s:t:w:W" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  s) sim_cpu=$OPTARG ;;
  t) seconds=$OPTARG ;;
  w) work=$OPTARG ;;
  W) windowed=1 ;;
  *) sed -n '2,17p' "$0" >&2 && exit 2 ;;
  esac
done
bin=$build/bin
mkdir -p "$work"
tmp=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
if [ -n "$windowed" ]; then
  start_xvfb 1920x1080 "$tmp/display"
  xvfb=$xvfb_pid
  display=$(await_display "$tmp/display") || {
    echo "live: the X server did not start" >&2
    exit 1
  }
fi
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
passes=$(awk -v s="$seconds" -v c="$content" 'BEGIN {n = int(s / c + 0.5); print (n < 1 ? 1 : n)}')

# Ours, offscreen: processor seconds per second played, zeph-play's own figure from tuning on
# and the whole process's; first picture less GOP; the marks' spread.
ours() {
  taskset -c "$sim_cpu" "$bin/tuner-sim" --port 0 --file "$ts" --bitrate 17000000 >"$tmp/sim" &
  local sim=$! port=
  port=$(await_port "$tmp/sim") || true
  env -u DISPLAY /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" "$bin/zeph-play" \
    --mode 1 --port "$port" --seconds "$seconds" >"$tmp/out" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  awk -v gop="$gop" -v whole="$(awk '{print $1 + $2}' "$tmp/t")" '
    $1 == "cpu" {rate = $4; played = $3}
    $1 == "first-picture" {first = $3}
    $1 == "mark" && ($4 < 0 ? -$4 : $4) < 500 {if (n++ == 0 || $4 < lo) lo = $4; if (n == 1 || $4 > hi) hi = $4}
    END {printf "%.4f %.4f %.3f %.1f %.1f\n", rate, (played > 0 ? whole / played : 0), first - gop, lo, hi}' "$tmp/out"
}
# ffmpeg: processor seconds per second of content.
peer() {
  /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" ffmpeg -v error -threads 1 -i "$ts" \
    -f null - >/dev/null 2>&1
  awk -v c="$content" '{printf "%.4f\n", ($1 + $2) / c}' "$tmp/t"
}
# ffplay: processor seconds per second played, the broadcast played `passes` times in real time.
player() {
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /usr/bin/time -o "$tmp/t" -f "%U %S" \
    taskset -c "$cpu" ffplay -v error -nostats -autoexit -loop "$passes" "$ts" \
    >/dev/null 2>&1 </dev/null || true
  awk -v c="$content" -v n="$passes" '{printf "%.4f\n", ($1 + $2) / (c * n)}' "$tmp/t"
}
# ffplay in a window of zeph-play's frame size on the Xvfb server.
windowed_player() {
  DISPLAY=$display SDL_AUDIODRIVER=dummy /usr/bin/time -o "$tmp/t" -f "%U %S" \
    taskset -c "$cpu" ffplay -v error -nostats -autoexit -x 1280 -y 720 -loop "$passes" "$ts" \
    >/dev/null 2>&1 </dev/null || true
  awk -v c="$content" -v n="$passes" '{printf "%.4f\n", ($1 + $2) / (c * n)}' "$tmp/t"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f\n", (b > 0 ? a / b : 0)}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in o w p q r s f x y; do : >"$tmp/$f"; done
for i in $(seq "$pairs"); do
  read -r o w first lo hi < <(ours)
  p=$(peer)
  q=$(player)
  echo "$o" >>"$tmp/o"
  echo "$w" >>"$tmp/w"
  echo "$p" >>"$tmp/p"
  echo "$q" >>"$tmp/q"
  echo "$first" >>"$tmp/f"
  ratio "$o" "$p" >>"$tmp/r"
  ratio "$w" "$q" >>"$tmp/s"
  x=-
  if [ -n "$windowed" ]; then
    x=$(windowed_player)
    echo "$x" >>"$tmp/x"
    ratio "$w" "$x" >>"$tmp/y"
  fi
  printf 'round %d: ours %s s/s (whole process %s), ffmpeg %s s/s, ffplay %s s/s (1280x720 window %s), first picture - GOP %s s, marks %s .. %s ms, load %s\n' \
    "$i" "$o" "$w" "$p" "$q" "$x" "$first" "$lo" "$hi" "$(cut -d' ' -f1 /proc/loadavg)"
done
printf 'live mode 1: ours %s s/s  ffmpeg %s s/s  ratio %s  |  ours (whole process) %s s/s  ffplay %s s/s  ratio %s  |  first picture - GOP %s s  (median of %d rounds, cpu %s, sim cpu %s)\n' \
  "$(median <"$tmp/o")" "$(median <"$tmp/p")" "$(median <"$tmp/r")" "$(median <"$tmp/w")" \
  "$(median <"$tmp/q")" "$(median <"$tmp/s")" "$(median <"$tmp/f")" "$pairs" "$cpu" "$sim_cpu"
if [ -n "$windowed" ]; then
  printf 'ffplay in a 1280x720 window: %s s/s  ratio ours (whole process) / it %s\n' \
    "$(median <"$tmp/x")" "$(median <"$tmp/y")"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
