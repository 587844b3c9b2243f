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
# one, an X server of its own (Xvfb, 1280x720) shows it and a short tour runs by itself (the
# first-run window, live television, the channel menu, the guide, the record list): each
# step's screenshot is build/run/shots/NN-step.png, printed with what it shows; the run ends
# with the application's quit (status 0).
#
# With a transport stream (or ZEPH_RUN_PLAY=1): tuner-sim serves it (or ten seconds of a
# generated 1080i MPEG-2 + AAC service) and zeph-play plays it through the stream graph for
# ZEPH_PLAY_SECONDS (20), printing what it showed and heard.
#
#   ZEPH_STATIONS=light|broadcast  the stations' profile
#   ZEPH_STATIONS_DIR=DIR          stations of one's own: DIR/<frequency in Hz>.ts
#   ZEPH_RUN_NO_BUILD=1            neither set up nor build (a built tree)
#   ZEPH_RUN_BUILD_DIR, ZEPH_RUN_DIR  the build folder (build) and the run's folder (build/run)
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
  ZEPH_BUILD_TARGET=$targets bash scripts/build.sh "$build"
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
export XDG_CONFIG_HOME=$run/config XDG_DATA_HOME=$run/data XDG_CACHE_HOME=$run/cache
# The application's pages are served on 127.0.0.1:51000: another program there (another
# zeph-mobile) leaves its pages without answers. Waits a minute for it to go.
port_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", 51000))
except OSError:
    sys.exit(1)' 2>/dev/null
}
if ! port_free; then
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
  "$bin/zeph-mobile" --tuner-sim-port "$port" || status=$?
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
"$bin/zeph-mobile" --tuner-sim-port "$port" >"$run/zeph-mobile.log" 2>&1 &
app=$!
started $app zeph-mobile
shots=$run/shots
rm -rf "$shots"
mkdir -p "$shots"

alive() {
  kill -0 "$app" 2>/dev/null || {
    echo "run: zeph-mobile ended during the tour (see $run/zeph-mobile.log)" >&2
    exit 1
  }
}
# The visible window with that title, waited for; sets X Y WIDTH HEIGHT.
window() {
  local w=
  for _ in $(seq 150); do
    alive
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && break
    sleep 0.2
  done
  [ -n "$w" ] || {
    echo "run: no window \"$1\" appeared; shown:" >&2
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      echo "  \"$(xdotool getwindowname "$w")\"" >&2
    done
    import -window root "$shots/failed.png" && echo "run: the screen: $shots/failed.png" >&2
    exit 1
  }
  eval "$(xdotool getwindowgeometry --shell "$w")"
}
step=0
shot() {
  alive
  sleep "${2:-1}"
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")
  import -window root "$file"
  echo "$file: $3"
}

# The colour of a screen point, "R G B" (0-255).
colour() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | tail -n 1
}
# Waits (seconds at most) until the test on "R G B" of a screen point holds.
await_colour() {
  local x=$1 y=$2 limit=$3 test=$4 r g b
  for _ in $(seq $((limit * 4))); do
    alive
    read -r r g b <<<"$(colour "$x" "$y")" || true
    if [ -n "$b" ] && eval "$test"; then return 0; fi
    # The pointer moved a little over the point, as a waiting user's hand does.
    xdotool mousemove "$x" "$((y - (${step_y:-0} % 2)))"
    step_y=$((${step_y:-0} + 1))
    sleep 0.25
  done
  echo "run: the screen at $x,$y did not change as expected within ${limit}s" >&2
  import -window root "$shots/failed.png" && echo "run: the screen: $shots/failed.png" >&2
  exit 1
}
count=$((${#stations[@]} / 2))

# The first-run window: its initial-setting page, step by step with the keyboard (the
# pointer on the window gives it the keys). The page's dark background once it is loaded.
window かんたん接続設定
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20))
await_colour $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) 60 '[ "$r" -lt 60 ] && [ "$b" -lt 80 ]'
shot first-run 1 "the first-run window: the initial-setting page asks for consent to send usage"
xdotool key Tab Down Tab Return
sleep 1
# The region (the third, Kanto), which brings Tokyo and its area.
xdotool key Tab Home Down Down Tab
shot area 1 "the area chosen: Kanto, Tokyo, all of Tokyo"
xdotool key Tab Tab Tab Return
sleep 1
xdotool key Tab Return
# The scan ends when its Next button lights up.
await_colour $((X + 744)) $((Y + 389)) 300 '[ "$b" -gt 200 ] && [ "$r" -lt 140 ]'
shot scan 1 "the channel scan, finished"
xdotool key Tab Tab Return
shot channels 1 "the channels the scan found: the stations' full-segment and one-segment services"
for _ in $(seq $((2 * count + 2))); do xdotool key Tab; done
xdotool key Return
sleep 1
xdotool key Tab space
shot reception-mode 1 "the reception mode: automatic changes between full and one segment"
xdotool key Tab Tab Return
shot finish 1 "the last step names the first channel"
xdotool key Tab Tab Return

window "Zeph Mobile"
shot live 5 "the main window on the first channel"
# The channel menu (its title's place in the menu bar), its terrestrial channels.
xdotool mousemove $((X + 160)) $((Y + 10)) click 1
sleep 0.5
xdotool key Down Right
shot channel-menu 1 "the channel menu's terrestrial channels: the stations' full-segment and one-segment services"
xdotool key Down Return
shot second-channel 5 "the main window after the second channel was chosen in the menu"
# The player page's other windows (its last button on the right), the guide, then the record
# list; both in the management window.
xdotool mousemove $((X + WIDTH - 104)) $((Y + 438)) click 1
sleep 0.7
xdotool mousemove $((X + WIDTH - 384)) $((Y + 108)) click 1
window 番組表・録画リスト
shot guide 3 "the management window's guide: the stations' programmes of today"
window "Zeph Mobile"
xdotool windowraise "$(xdotool search --onlyvisible --name '^Zeph Mobile$' | head -n 1)"
xdotool mousemove $((X + WIDTH - 104)) $((Y + 438)) click 1
sleep 0.7
xdotool mousemove $((X + WIDTH - 384)) $((Y + 158)) click 1
window 番組表・録画リスト
shot record-list 3 "the management window's record list (no recordings yet)"
window "Zeph Mobile"
xdotool windowraise "$(xdotool search --onlyvisible --name '^Zeph Mobile$' | head -n 1)"
# Ctrl+Q quits; the application ends with status 0.
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key ctrl+q
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  echo "run: zeph-mobile did not quit within 10 s of Ctrl+Q" >&2
  exit 1
fi
status=0
wait "$app" || status=$?
echo "run: zeph-mobile quit with status $status; its log: $run/zeph-mobile.log"
exit "$status"
