#!/usr/bin/env bash
# The main thread's longest stall during channel and segment changes: ui-run's main window on an
# X server of the script's own (1920x1080, openbox; Mesa's software renderer draws the video
# view) over two stations of make_station.py's set (the broadcast profile: 1440x1080 interlaced
# MPEG-2 at 17 Mbit/s, with a one-segment service each), streamed at their rate. Each round
# measures the longest gap of a 5 ms timer of the main thread for 8 s of playing alone and for
# 8 channel changes each followed by a receiver's segment change request, half a second apart,
# first with the window shown, then minimised (nothing drawn: what remains is the changes' own
# work). Prints each figure's median and maximum and the receiver requests the main thread
# waited on (main_stall.py does the driving; MAIN_STALL_PERF=FILE records the main thread with
# perf meanwhile). The aim is under 50 ms.
#
# usage: main-stall.sh [-b BUILD_DIR] [-n ROUNDS] [-p broadcast|light] [-w WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/lib/servers.sh"
build=$top/build
rounds=3
profile=broadcast
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
while getopts "b:n:p:w:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) rounds=$OPTARG ;;
  p) profile=$OPTARG ;;
  w) work=$OPTARG ;;
  *) sed -n '2,13p' "$0" >&2 && exit 2 ;;
  esac
done
for tool in ffmpeg Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || {
    echo "main-stall: needs $tool" >&2
    exit 1
  }
done
[ -x "$build/bin/ui-run" ] || {
  echo "main-stall: build ui-run first (ZEPH_BUILD_TARGET=ui-run scripts/build.sh)" >&2
  exit 1
}
stations=$work/stall-stations-$profile
mkdir -p "$stations"
echo "main-stall: the $profile stations in $stations (kept for the hour)" >&2
python3 "$top/tools/tsgen/make_station.py" --set "$stations" --profile "$profile" --count 2 >/dev/null

tmp=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
start_xvfb 1920x1080 "$tmp/display"
display=$(await_display "$tmp/display") || {
  echo "main-stall: the X server did not start" >&2
  exit 1
}
DISPLAY=$display python3 "$top/tools/bench/main_stall.py" "$build" "$stations/stations.json" \
  "$tmp" "$rounds"
