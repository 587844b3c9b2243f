#!/usr/bin/env bash
# Sets up, builds what it runs and starts the application, zeph-mobile, on the simulated tuner
# stick serving generated stations.
#
# usage: scripts/run.sh [--fresh] [TS [zeph-play options...]]
#
# The stations: tools/tsgen/make_station.py --set, three stations of the Tokyo area, each a
# full-segment and a one-segment service (broadcast profile, 1440x1080i at 17 Mbit/s, with four
# or more processors, else the light one), made again each hour so that their programme guide
# starts now. tuner-sim serves them on a free loopback port with the wall clock in their TOTs
# and zeph-mobile runs on it with settings and recordings of its own under build/run (the
# user's own are not touched); --fresh forgets them and starts again at the first-run window.
# tuner-sim stops with the application, also on Ctrl-C and when the application crashes.
#
# With a display (DISPLAY or WAYLAND_DISPLAY) the window is the user's until it quits. Without
# one, an X server of its own (Xvfb, 1280x720) shows it and a short tour runs by itself
# (tools/e2e/tour.py: the first-run window, or with settings of an earlier run the main window
# at once; live television, the channel menu, the guide, the record list): each step waits for
# what it shows, read from the page or the screen, and its screenshot is
# build/run/shots/NN-step.png, printed with what it shows (a step that does not come fails the
# run with build/run/shots/failed.png); the run ends with the application's quit (status 0).
#
# With a transport stream (or ZEPH_RUN_PLAY=1): tuner-sim serves it (or ten seconds of a
# generated 1080i MPEG-2 + AAC service) and zeph-play plays it through the stream graph for
# ZEPH_PLAY_SECONDS (20), printing what it showed and heard.
#
#   ZEPH_STATIONS=light|broadcast  the stations' profile
#   ZEPH_STATIONS_DIR=DIR          stations of one's own: DIR/<frequency in Hz>.ts
#   ZEPH_RUN_NO_BUILD=1            neither set up nor build (a built tree)
#   ZEPH_RUN_BUILD_DIR, ZEPH_RUN_DIR  the build folder (build) and the run's folder (build/run)
#   ZEPH_RUN_PAGE_PORT=P           the application's pages on 127.0.0.1:P (0: a free port)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/lib/servers.sh
fresh=
if [ "${1:-}" = --fresh ]; then
  fresh=1
  shift
fi
build=${ZEPH_RUN_BUILD_DIR:-build}
run=${ZEPH_RUN_DIR:-$build/run}
mkdir -p "$run"
run=$(cd "$run" && pwd)
play=
if [ $# -gt 0 ] || [ -n "${ZEPH_RUN_PLAY:-}" ]; then play=1; fi

if [ -z "${ZEPH_RUN_NO_BUILD:-}" ]; then
  bash scripts/setup.sh
  # Only what runs: never the test and fuzz programs.
  if [ -n "$play" ]; then
    targets="tuner-sim zeph-play"
  else
    targets="zeph-mobile caption_tones tuner-sim"
  fi
  # A new build folder compiles eight sources to a unit (a fifth to a third less processor
  # time) with little debug information; a folder configured before keeps its settings.
  options=()
  if [ ! -e "$build/CMakeCache.txt" ]; then
    options=(-DCMAKE_UNITY_BUILD=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
  fi
  ZEPH_BUILD_TARGET=$targets bash scripts/build.sh "$build" "${options[@]}"
fi
bin=$top/$build/bin
[ -d "$bin" ] || bin=$build/bin

# Every process the run starts, stopped (in reverse order) when it ends, however it ends.
pids=()
names=()
stop_all() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "run: ${names[i]} did not stop; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
started() {
  pids+=("$1")
  names+=("$2")
  echo "run: $2 is process $1"
}

# Starts tuner-sim with the given arguments on a free port and sets port.
start_tuner_sim() {
  local out=$run/tuner-sim.out
  : >"$out"
  "$bin/tuner-sim" --port 0 "$@" >"$out" &
  started $! tuner-sim
  port=$(await_port "$out") || {
    echo "run: the simulated tuner stick did not start" >&2
    exit 1
  }
}

if [ -n "$play" ]; then
  ts=${1:-}
  [ $# -gt 0 ] && shift
  if [ -z "$ts" ]; then
    # Ten seconds of a test picture with a white flash and a 1 kHz beep at each second, as
    # broadcast: 1440x1080 interlaced MPEG-2 (29.97 pictures a second, each woven from two of
    # a 59.94 Hz source) and AAC at 17 Mbit/s.
    ts=$build/broadcast-1080i30.ts
    if [ ! -s "$ts" ]; then
      ffmpeg -v error -y \
        -f lavfi -i "testsrc2=s=1440x1080:r=60000/1001:d=10,drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='lt(mod(t,1),0.03)'" \
        -f lavfi -i "sine=f=1000:r=48000:d=10,volume=volume=0:enable='gte(mod(t,1),0.1)'" \
        -vf "interlace=scan=tff:lowpass=0" -c:v mpeg2video -b:v 15M -maxrate 15M -bufsize 9781248 \
        -g 15 -bf 2 -flags +ildct+ilme -top 1 -c:a aac -b:a 128k -aac_pns 0 -muxrate 17000000 -f mpegts "$ts"
    fi
  fi
  start_tuner_sim --file "$ts" --bitrate 17000000
  "$bin/zeph-play" --mode 1 --port "$port" --seconds "${ZEPH_PLAY_SECONDS:-20}" "$@"
  exit
fi

# The stations.
if [ -n "${ZEPH_STATIONS_DIR:-}" ]; then
  stations_dir=$ZEPH_STATIONS_DIR
else
  profile=${ZEPH_STATIONS:-}
  if [ -z "$profile" ]; then
    if [ "$(nproc)" -ge 4 ]; then profile=broadcast; else profile=light; fi
  fi
  stations_dir=$build/stations-$profile
  echo "run: making the $profile stations in $stations_dir (kept for the hour)"
  python3 tools/tsgen/make_station.py --set "$stations_dir" --profile "$profile"
fi
stations=()
for f in "$stations_dir"/*.ts; do
  hz=$(basename "$f" .ts)
  [[ $hz =~ ^[0-9]+$ ]] && stations+=(--station "$hz=$f")
done
[ ${#stations[@]} -gt 0 ] || {
  echo "run: no stations (<frequency>.ts) in $stations_dir" >&2
  exit 1
}
bitrate=$(python3 -c 'import json, sys
try:
    print(json.load(open(sys.argv[1]))["bitrate"])
except (OSError, ValueError, KeyError):
    print(17000000)' "$stations_dir/stations.json")

# The run's own settings, recordings and runtime folders.
if [ -n "$fresh" ]; then rm -rf "$run/config" "$run/data" "$run/cache" "$run/shots"; fi
mkdir -p "$run/config" "$run/data" "$run/cache" "$run/runtime"
chmod 700 "$run/runtime"
# Settings of an earlier run whose first-run window was finished: the application starts at
# the main window.
configured=
if python3 -c 'import json, sys
sys.exit(0 if json.load(open(sys.argv[1])).get("EasySettingIsDone") is True else 1)' \
  "$run/config/zeph-mobile/settings.json" 2>/dev/null; then
  configured=1
  echo "run: settings of an earlier run in $run/config: the application starts at the main" \
    "window (--fresh starts again at the first-run window)"
fi
export XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache
# The application's pages are served on 127.0.0.1:51000 (ZEPH_RUN_PAGE_PORT: another port, 0 a
# free one, as tests run it): another program there (another zeph-mobile) keeps the application
# from starting. Waits a minute for it to go.
page_port=${ZEPH_RUN_PAGE_PORT:-}
port_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", 51000))
except OSError:
    sys.exit(1)' 2>/dev/null
}
if [ -z "$page_port" ] && ! port_free; then
  echo "run: 127.0.0.1:51000, the application's pages' port, is in use; waiting for it" >&2
  for _ in $(seq 120); do
    port_free && break
    sleep 0.5
  done
  port_free || {
    echo "run: 127.0.0.1:51000 is still in use (another zeph-mobile?)" >&2
    exit 1
  }
fi

start_tuner_sim --keep --live-clock --bitrate "$bitrate" "${stations[@]}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: zeph-mobile on tuner-sim port $port; settings and recordings in $run"
  status=0
  "$bin/zeph-mobile" --tuner-sim-port "$port" ${page_port:+--page-port "$page_port"} || status=$?
  exit "$status"
fi

# No display: an X server of the run's own and the tour.
start_xvfb 1280x720 "$run/xvfb.display" "$run/xvfb.log"
started "$xvfb_pid" Xvfb
DISPLAY=$(await_display "$run/xvfb.display") || {
  echo "run: the X server did not start (see $run/xvfb.log)" >&2
  exit 1
}
export DISPLAY
export XDG_RUNTIME_DIR=$run/runtime QT_QPA_PLATFORM=xcb LANG=C.UTF-8
unset LC_ALL LC_MESSAGES WAYLAND_DISPLAY
# No session bus of the user's: the run's application inhibits and announces nothing there.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$run/runtime/no-bus
# The tour reads the pages through Qt WebEngine's remote debugging, on a free loopback port.
devtools=$(python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$devtools "$bin/zeph-mobile" --tuner-sim-port "$port" \
  ${page_port:+--page-port "$page_port"} >"$run/zeph-mobile.log" 2>&1 &
app=$!
started $app zeph-mobile
shots=$run/shots
rm -rf "$shots"
mkdir -p "$shots"

tour=(--app "$app" --devtools "$devtools" --stations "$stations_dir" --shots "$shots")
if [ -n "$configured" ]; then tour+=(--configured); fi
if ! python3 tools/e2e/tour.py "${tour[@]}"; then
  kill -0 "$app" 2>/dev/null || echo "run: zeph-mobile ended during the tour (see $run/zeph-mobile.log)" >&2
  exit 1
fi

# Ctrl+Q in the main window quits; the application ends with status 0.
main=$(xdotool search --onlyvisible --name '^Zeph Mobile$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool windowraise "$main" windowfocus "$main" mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key ctrl+q
for _ in $(seq 300); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  echo "run: zeph-mobile did not quit within 30 s of Ctrl+Q" >&2
  exit 1
fi
status=0
wait "$app" || status=$?
echo "run: zeph-mobile quit with status $status; its log: $run/zeph-mobile.log"
exit "$status"
