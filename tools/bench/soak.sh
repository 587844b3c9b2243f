#!/usr/bin/env bash
# A soak of the application: zeph-mobile on an X server of the script's own (Xvfb) playing the
# broadcast-profile stations (make_station.py --set) from a tuner-sim with the live clock, its
# sound in a PulseAudio null sink, the channel changed every 30 s by keys (Ctrl+Up, round the
# three stations) for MINUTES. Each minute: the resident memory of zeph-mobile and the
# proportional memory of its web processes. In each 30 s window, from 6 s after the change
# (once the programme banner over the bar code has gone), a 10 s ffmpeg capture of the
# picture's top (x11grab, 60 a second) and the sink's monitor on one clock, read by
# soak_capture.py: the pictures shown against those broadcast (their bar codes) and each flash's
# offset against its beep. The anchor, in the same run: zeph-play mode 1 on the same stations
# through the same display and sink, the station changed every 30 s, measured the same way; then
# ffplay on the stations' files in a 960x540 window, likewise (the capture's own bias: with the
# capture on the same two processors ffplay showed 0.39 of the pictures at -393 ms).
#
# Prints the memory growth after the first 5 minutes (after the first in a shorter run; MiB an
# hour and the last/first ratio), shown/broadcast pictures and the median A/V offset (beep less
# flash: below 0 the sound comes first) and the 95th percentile of the offsets' sizes, each
# beside the anchors'. A benchmark, not a test.
#
# usage: soak.sh [-m MINUTES (60)] [-a ANCHOR_MINUTES (5)] [-b BUILD_DIR] [-p light|broadcast]
#                [-w WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/lib/servers.sh"
minutes=60
anchor=5
build=$top/build
profile=broadcast
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
while getopts "m:a:b:p:w:" opt; do
  case $opt in
  m) minutes=$OPTARG ;;
  a) anchor=$OPTARG ;;
  b) build=$OPTARG ;;
  p) profile=$OPTARG ;;
  w) work=$OPTARG ;;
  *) sed -n '2,18p' "$0" >&2 && exit 2 ;;
  esac
done
bin=$build/bin
stations=$work/soak-stations-$profile
mkdir -p "$work"
tmp=$(mktemp -d)
pids=()
stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "soak: making the $profile stations in $stations (kept for the hour)" >&2
python3 "$top/tools/tsgen/make_station.py" --set "$stations" --profile "$profile" >&2
mapfile -t hz < <(python3 -c 'import json, sys
for s in json.load(open(sys.argv[1]))["stations"]: print(s["frequency"])' "$stations/stations.json")
bitrate=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["bitrate"])' \
  "$stations/stations.json")
station_args=()
for f in "${hz[@]}"; do station_args+=(--station "$f=$stations/$f.ts"); done

export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime HOME=$tmp/home LANG=C.UTF-8
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/runtime/no-bus
unset LC_ALL LC_MESSAGES WAYLAND_DISPLAY PULSE_SERVER
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"

# The stations scanned into settings of the script's own (as the first-run window stores them).
"$bin/model-run" "${station_args[@]}" connect scanlist 1 23 term >/dev/null
"$bin/ud" set-integer UDKeyForAreaCode 23
"$bin/ud" set-bool EasySettingIsDone YES

start_xvfb 1280x720 "$tmp/display"
pids+=("$xvfb_pid")
DISPLAY=$(await_display "$tmp/display") || {
  echo "soak: the X server did not start" >&2
  exit 1
}
export DISPLAY
pulseaudio -n --daemonize=no --disable-shm=yes --exit-idle-time=-1 --use-pid-file=no \
  -L module-native-protocol-unix -L "module-null-sink sink_name=soak rate=48000" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-sink soak

: >"$tmp/sim"
"$bin/tuner-sim" --port 0 --keep --live-clock --bitrate "$bitrate" "${station_args[@]}" \
  >"$tmp/sim" &
pids+=($!)
port=$(await_port "$tmp/sim") || {
  echo "soak: tuner-sim did not start" >&2
  exit 1
}

# The picture's area on the screen: the bounding box of the station colours' pixels.
picture_box() {
  import -window root "$tmp/screen.png"
  python3 - "$tmp/screen.png" "$stations/stations.json" <<'EOF'
import json, re, subprocess, sys
data = subprocess.run(["convert", sys.argv[1], "-depth", "8", "ppm:-"], capture_output=True).stdout
m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
w, h, px = int(m.group(1)), int(m.group(2)), data[m.end():]
colours = [tuple(int(c, 16) >> s & 255 for s in (16, 8, 0))
           for st in json.load(open(sys.argv[2]))["stations"] for c in st["colours"]]
box = None
for y in range(0, h, 4):
    for x in range(0, w, 4):
        p = px[3 * (y * w + x):3 * (y * w + x) + 3]
        if any(all(abs(a - b) < 48 for a, b in zip(p, c)) for c in colours):
            box = [x, y, x, y] if box is None else [min(box[0], x), min(box[1], y),
                                                    max(box[2], x), max(box[3], y)]
print(*box) if box else print("")
EOF
}

# A 10 s capture of the picture's top (the bar code band and a strip below it) and the sink.
capture() {
  local out=$1 x0 y0 x1 y1
  read -r x0 y0 x1 y1 <<<"$(picture_box)" || return 0
  [ -n "${y1:-}" ] || return 0
  local top=$((y0 - 24))
  [ "$top" -ge 0 ] || top=0
  local width=$(((x1 - x0 + 4) / 2 * 2)) height=$(((y0 - top + 40) / 2 * 2))
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate 60 -video_size "${width}x$height" \
    -i "$DISPLAY+$x0,$top" -f pulse -i soak.monitor -t 10 -c:v ffv1 -c:a pcm_s16le "$out" ||
    return 0
  python3 "$top_dir/tools/bench/soak_capture.py" "$out" 8 >>"$2" || true
  rm -f "$out"
}
top_dir=$top

# Memory: zeph-mobile's resident set and its web processes' (its descendants') proportional
# sets, in KiB.
descendants() {
  local c
  for c in $(pgrep -P "$1"); do
    echo "$c"
    descendants "$c"
  done
}
memory() {
  local app=$1 rss pss=0 p
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$app/status" 2>/dev/null || echo 0)
  for p in $(descendants "$app"); do
    pss=$((pss + $(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$rss $pss"
}

# A player changed channel every 30 s by the given command, measured the same way.
soak_run() {
  local name=$1 minutes=$2 change=$3 app=$4
  local start end next=0 window=0 t
  start=$(date +%s)
  end=$((start + minutes * 60))
  : >"$tmp/$name.captures"
  : >"$tmp/$name.memory"
  local minute=0
  while [ "$(date +%s)" -lt "$end" ]; do
    kill -0 "$app" 2>/dev/null || {
      echo "soak: $name ended early" >&2
      break
    }
    t=$(($(date +%s) - start))
    if [ "$t" -ge $((minute * 60)) ]; then
      echo "$minute $(memory "$app")" >>"$tmp/$name.memory"
      minute=$((minute + 1))
    fi
    if [ "$t" -ge "$next" ]; then
      $change
      window=$((window + 1))
      next=$((next + 30))
      sleep 6
      capture "$tmp/capture.mkv" "$tmp/$name.captures"
    fi
    sleep 1
  done
}

app_change() { xdotool mousemove 300 300 key ctrl+Up; }
"$bin/zeph-mobile" --tuner-sim-port "$port" >"$tmp/app.log" 2>&1 &
app=$!
pids+=($app)
for _ in $(seq 300); do
  xdotool search --onlyvisible --name "^Zeph Mobile$" >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 5
echo "soak: zeph-mobile for $minutes minutes (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
soak_run app "$minutes" app_change "$app"
kill -TERM "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true

# The anchor: zeph-play on each station in turn for 30 s.
echo "soak: the anchor, zeph-play, for $anchor minutes" >&2
: >"$tmp/anchor.captures"
: >"$tmp/anchor.memory"
rounds=$((anchor * 2))
for ((i = 0; i < rounds; i++)); do
  f=${hz[$((i % ${#hz[@]}))]}
  "$bin/zeph-play" --mode 1 --port "$port" --frequency "$f" --alsa default --seconds 30 \
    >"$tmp/play.log" 2>&1 &
  play=$!
  sleep 6
  capture "$tmp/capture.mkv" "$tmp/anchor.captures"
  wait "$play" 2>/dev/null || true
done

# The capture's own anchor: ffplay on the same stations, display and sink, measured the same
# way. The capture shares the players' processors and its sound and picture clocks differ, so
# a player's figures are read beside ffplay's (a lean player that keeps its sound and picture
# together), not against 1.0 and 0 ms.
echo "soak: ffplay for $anchor minutes" >&2
: >"$tmp/ffplay.captures"
for ((i = 0; i < rounds; i++)); do
  f=${hz[$((i % ${#hz[@]}))]}
  SDL_AUDIODRIVER=pulseaudio ffplay -loglevel error -autoexit -t 30 -x 960 -y 540 \
    "$stations/$f.ts" >"$tmp/ffplay.log" 2>&1 &
  play=$!
  sleep 6
  capture "$tmp/capture.mkv" "$tmp/ffplay.captures"
  wait "$play" 2>/dev/null || true
done

python3 - "$tmp" "$minutes" <<'EOF'
import json, os, statistics, sys
tmp, minutes = sys.argv[1], int(sys.argv[2])
def captures(name):
    rows = [json.loads(l) for l in open(os.path.join(tmp, name + ".captures")) if l.strip()]
    shown = sum(r["shown"] for r in rows)
    broadcast = sum(r["broadcast"] for r in rows)
    offsets = sorted(o for r in rows for o in r["offsets_ms"])
    # The 95th percentile of the offsets' sizes (sound ahead or behind alike).
    sizes = sorted(abs(o) for o in offsets)
    p95 = sizes[min(len(sizes) - 1, int(0.95 * len(sizes)))] if sizes else float("nan")
    return (len(rows), shown / broadcast if broadcast else float("nan"),
            statistics.median(offsets) if offsets else float("nan"), p95, len(offsets))
mem = [list(map(int, l.split())) for l in open(os.path.join(tmp, "app.memory")) if l.strip()]
print("memory, KiB (minute, zeph-mobile RSS, web processes PSS):")
for m in mem:
    print("  %3d %8d %8d" % tuple(m))
# After the first five minutes; in a shorter run after the first (start-up) minute.
after = [m for m in mem if m[0] >= 5]
if len(after) < 2:
    after = [m for m in mem if m[0] >= 1]
if len(after) >= 2:
    first, last = after[0][1] + after[0][2], after[-1][1] + after[-1][2]
    hours = (after[-1][0] - after[0][0]) / 60
    print("memory growth after minute %d: %.1f MiB an hour, last/first %.3f"
          % (after[0][0], (last - first) / 1024 / hours if hours else 0.0, last / first))
else:
    print("memory growth: too short a run (fewer than two minutes' figures)")
a, z, f = captures("app"), captures("anchor"), captures("ffplay")
print("%-12s %8s %16s %14s %14s %8s" % ("", "windows", "shown/broadcast", "median A/V ms",
                                          "95th |A/V| ms", "offsets"))
for name, c in (("zeph-mobile", a), ("zeph-play", z), ("ffplay", f)):
    print("%-12s %8d %16.3f %14.1f %14.1f %8d" % ((name,) + c))
EOF
