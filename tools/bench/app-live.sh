#!/usr/bin/env bash
# Times the application playing live: zeph-mobile on an Xvfb server of the script's own (Mesa's
# software renderer draws the video view) and a tuner-sim serving live.sh's broadcast (1440x1080
# interlaced MPEG-2 and AAC at 17 Mbit/s) as a station (app_live_station.py: make_station.py's
# tables; scanned once into settings of the script's own), beside single-threaded ffmpeg
# decoding the same stream. Each round starts the application, chooses the first channel (Ctrl+Up, as a user would), lets it
# play SECONDS and ends it with SIGTERM; its processor seconds (with its descendants) per second
# played include start-up, as ffplay's do in live.sh. The application runs pinned to CPUS,
# tuner-sim and Xvfb to SIM_CPU; Xvfb's processor seconds a second are printed beside. Each
# round is followed by ffplay playing the same stream for SECONDS in a window of the
# application's video size (its window's width, 16:9) on the same X server and processors, the
# anchor: the median of zeph-mobile's ratios to it is printed (the aim is at most 1.0), and
# single-threaded ffmpeg decoding the stream beside, as the engine's floor. Last,
# ui-run's main window plays the station on the same processors and its video view's pictures
# published and paints a second are printed beside the broadcast's frames and fields.
#
# The whole-run figure divides the application's start-up (some 5 processor seconds) by SECONDS
# too, so a short round mostly measures starting. Each round therefore also prints the steady
# playing cost of both players, measured the same way: the processor time of the process and
# its descendants (utime + stime, with that of children they reaped, from /proc) sampled WARM-UP
# seconds after playing starts (the channel chosen; ffplay's start) and again at the round's end,
# the difference over the time between the samples. The median of the steady ratios is printed
# after the whole-run one.
#
# usage: app-live.sh [-b BUILD_DIR] [-n ROUNDS] [-c CPUS] [-s SIM_CPU] [-t SECONDS] [-w WORK_DIR]
#                    [-u WARM-UP (8)] [-g SHOT.png]
#   SECONDS must exceed WARM-UP; SHOT.png: the screen halfway through the last round (to see
#   that the picture plays).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/lib/servers.sh"
build=$top/build
pairs=5
cpu=$(($(nproc) - 1))
sim_cpu=$(($(nproc) - 2))
seconds=20
warmup=8
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench
shot=
while getopts "b:n:c:s:t:w:u:g:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) pairs=$OPTARG ;;
  c) cpu=$OPTARG ;;
  s) sim_cpu=$OPTARG ;;
  t) seconds=$OPTARG ;;
  w) work=$OPTARG ;;
  u) warmup=$OPTARG ;;
  g) shot=$OPTARG ;;
  *) sed -n '2,29p' "$0" >&2 && exit 2 ;;
  esac
done
awk -v s="$seconds" -v w="$warmup" 'BEGIN {exit !(s > w)}' || {
  echo "app-live: SECONDS ($seconds) must exceed the warm-up ($warmup)" >&2
  exit 2
}
bin=$build/bin
mkdir -p "$work"
tmp=$(mktemp -d)
xvfb=
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT

# live.sh's broadcast as a station with its tables (made anew each hour: its clock and
# programme start at the hour of making).
hz=521142857
ts=$work/app-live-1080i30-$(TZ=Asia/Tokyo date +%Y%m%d%H).ts
if [ ! -s "$ts" ]; then
  echo "making the 1080i broadcast station" >&2
  python3 "$top/tools/bench/app_live_station.py" "$ts"
fi
content=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$ts")

# Settings of the script's own with the station scanned.
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$bin/model-run" --station "$hz=$ts" connect scanlist 1 23 term >/dev/null
"$bin/ud" set-integer UDKeyForAreaCode 23
"$bin/ud" set-bool EasySettingIsDone YES

start_xvfb 1920x1080 "$tmp/display" /dev/null taskset -c "$sim_cpu"
xvfb=$xvfb_pid
display=$(await_display "$tmp/display") || {
  echo "app-live: the X server did not start" >&2
  exit 1
}
export LIBGL_ALWAYS_SOFTWARE=1

# Processor seconds of a process so far (utime + stime).
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
# Processor seconds so far of a process and its descendants, with those of the children they
# reaped (cutime + cstime), and the moment read: "SECONDS UPTIME". One reading of every
# process's stat; the name field may hold spaces, so the fields are counted after the last ") ".
tree_cpu() {
  {
    cat /proc/uptime
    # Processes that end meanwhile are missed (their time is in their parent's).
    cat /proc/[0-9]*/stat 2>/dev/null || true
  } | awk -v root="$1" -v hz="$(getconf CLK_TCK)" '
    NR == 1 { now = $1; next }
    {
      pid = $1
      n = split($0, part, ") ")
      split(part[n], f, " ")
      parent[pid] = f[2]
      ticks[pid] = f[12] + f[13] + f[14] + f[15]
    }
    END {
      sum = 0
      for (pid in ticks) {
        # Walk up to the root (or to the top of the tree, not under it).
        for (p = pid; p != "" && p != root && p != 0; p = parent[p]) {}
        if (p == root) sum += ticks[pid]
      }
      printf "%.2f %.2f\n", sum / hz, now
    }'
}
# Steady processor seconds a second between two tree_cpu readings.
steady() {
  echo "$1 $2" | awk '{printf "%.4f\n", ($4 - $2 > 0 ? ($3 - $1) / ($4 - $2) : 0)}'
}
# Sleeps until OFFSET seconds after the uptime T0.
sleep_until() {
  local left
  left=$(awk -v t0="$1" -v o="$2" '{l = t0 + o - $1; printf "%.2f\n", (l > 0 ? l : 0)}' \
    /proc/uptime)
  sleep "$left"
}

# Ours: processor seconds a second played, Xvfb's meanwhile and the steady cost from WARM-UP
# seconds after the channel is chosen to the end. Run in a subshell, which ends its own
# tuner-sim and application whatever happens.
ours() {
  local app=
  trap '[ -n "${app:-}" ] && kill $(pgrep -P "$app") "$app" 2>/dev/null; [ -n "$sim" ] && kill "$sim" 2>/dev/null' EXIT
  : >"$tmp/sim"
  taskset -c "$sim_cpu" "$bin/tuner-sim" --port 0 --keep --bitrate 17000000 \
    --station "$hz=$ts" >"$tmp/sim" &
  sim=$!
  local port=
  port=$(await_port "$tmp/sim") || true
  local x0
  x0=$(cpu_of "$xvfb")
  DISPLAY=$display /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" \
    "$bin/zeph-mobile" --tuner-sim-port "$port" >"$tmp/app" 2>&1 &
  app=$!
  # The main window once the session is up, then the first channel.
  local window=
  : >"$tmp/width"
  for _ in $(seq 300); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name "Zeph Mobile" 2>/dev/null |
      head -n 1 || true)
    [ -n "$window" ] && grep -q "running (Qt" "$tmp/app" && break
    sleep 0.1
  done
  sleep 3
  DISPLAY=$display xdotool getwindowgeometry --shell "$window" 2>/dev/null |
    sed -n 's/^WIDTH=//p' >"$tmp/width" || true
  DISPLAY=$display xdotool windowactivate --sync "$window" key ctrl+Up 2>/dev/null ||
    DISPLAY=$display xdotool windowfocus --sync "$window" key ctrl+Up 2>/dev/null || true
  local t0 c0 c1 shooter=''
  t0=$(cut -d' ' -f1 /proc/uptime)
  if [ -n "$shot" ]; then
    (
      sleep_until "$t0" "$(awk -v s="$seconds" 'BEGIN {print s / 2}')"
      DISPLAY=$display import -window root "$shot" 2>/dev/null || true
    ) &
    shooter=$!
  fi
  sleep_until "$t0" "$warmup"
  c0=$(tree_cpu "$app")
  sleep_until "$t0" "$seconds"
  c1=$(tree_cpu "$app")
  [ -z "$shooter" ] || wait "$shooter" || true
  kill -TERM $(pgrep -P "$app") 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
  local x1
  x1=$(cpu_of "$xvfb")
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=
  awk -v s="$seconds" -v x="$(awk -v a="$x0" -v b="$x1" 'BEGIN {print b - a}')" \
    -v y="$(steady "$c0" "$c1")" '{printf "%.4f %.4f %s\n", ($1 + $2) / s, x / s, y}' "$tmp/t"
}
# ffmpeg: processor seconds per second of content.
peer() {
  /usr/bin/time -o "$tmp/t" -f "%U %S" taskset -c "$cpu" ffmpeg -v error -threads 1 -i "$ts" \
    -f null - >/dev/null 2>&1
  awk -v c="$content" '{printf "%.4f\n", ($1 + $2) / c}' "$tmp/t"
}
# ffplay in a window of the application's video size on the same display and processors:
# processor seconds per second played (the stream looped, ended after SECONDS; the last line of
# time's output, after its note of the signal) and the steady cost from WARM-UP seconds after
# its start to the end, as ours. Run in a subshell, which ends its ffplay whatever happens.
anchor() {
  local w h t0 c0 c1 play=''
  trap '[ -n "${play:-}" ] && kill $(pgrep -P "$play") "$play" 2>/dev/null' EXIT
  w=$(cat "$tmp/width" 2>/dev/null)
  [ -n "$w" ] || w=960
  h=$((w * 9 / 16))
  printf '%sx%s\n' "$w" "$h" >"$tmp/size"
  t0=$(cut -d' ' -f1 /proc/uptime)
  DISPLAY=$display SDL_AUDIODRIVER=dummy /usr/bin/time -o "$tmp/t" -f "%U %S" \
    timeout -s TERM "$((${seconds%.*} + 30))" taskset -c "$cpu" ffplay -v error -nostats \
    -loop 0 -x "$w" -y "$h" -window_title anchor "$ts" >/dev/null 2>&1 &
  play=$!
  sleep_until "$t0" "$warmup"
  c0=$(tree_cpu "$play")
  sleep_until "$t0" "$seconds"
  c1=$(tree_cpu "$play")
  # timeout passes the signal on to ffplay.
  kill -TERM $(pgrep -P "$play") 2>/dev/null || true
  wait "$play" 2>/dev/null || true
  play=
  tail -n 1 "$tmp/t" | awk -v s="$seconds" -v y="$(steady "$c0" "$c1")" \
    '{printf "%.4f %s\n", ($1 + $2) / s, y}'
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f\n", (b > 0 ? a / b : 0)}'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in o x p r a ra so sa rs; do : >"$tmp/$f"; done
for i in $(seq "$pairs"); do
  read -r o x so < <(ours)
  read -r a sa < <(anchor)
  p=$(peer)
  echo "$o" >>"$tmp/o"
  echo "$x" >>"$tmp/x"
  echo "$a" >>"$tmp/a"
  echo "$p" >>"$tmp/p"
  echo "$so" >>"$tmp/so"
  echo "$sa" >>"$tmp/sa"
  ratio "$o" "$a" >>"$tmp/ra"
  ratio "$o" "$p" >>"$tmp/r"
  ratio "$so" "$sa" >>"$tmp/rs"
  printf 'round %d: zeph-mobile %s s/s (Xvfb %s s/s), ffplay %s %s s/s, ffmpeg %s s/s, load %s\n' \
    "$i" "$o" "$x" "$(cat "$tmp/size")" "$a" "$p" "$(cut -d' ' -f1 /proc/loadavg)"
  printf 'round %d steady (from %s s after playing starts): zeph-mobile %s s/s, ffplay %s s/s, ratio %s\n' \
    "$i" "$warmup" "$so" "$sa" "$(ratio "$so" "$sa")"
done
# Pictures and paints a second of the video view: ui-run's main window on the same stick and
# server, its stats from the fourth second of playing on (in a subshell, as ours).
stats() {
  trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null' EXIT
  : >"$tmp/sim"
  taskset -c "$sim_cpu" "$bin/tuner-sim" --port 0 --keep --bitrate 17000000 \
    --station "$hz=$ts" >"$tmp/sim" &
  sim=$!
  local port=
  port=$(await_port "$tmp/sim") || true
  printf 'play live 32736 1024\nadvance %s\nquit\n' "$((seconds + 3))" |
    DISPLAY=$display taskset -c "$cpu" "$bin/ui-run" --window main --tuner-sim-port "$port" \
      --config-home "$XDG_CONFIG_HOME" --stats 2>/dev/null >"$tmp/stats" || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=
  python3 - "$tmp/stats" <<'PY'
import json, sys
rows = []
for line in open(sys.argv[1], errors="replace"):
    try:
        j = json.loads(line)
    except ValueError:
        continue
    if "stats" in j:
        rows.append((j["ms"] / 1000.0, j["stats"]["pictures"], j["stats"]["paints"]))
rows = [r for r in rows if r[0] >= rows[0][0] + 3] if rows else []
if len(rows) < 2:
    print("- -")
else:
    (t0, p0, d0), (t1, p1, d1) = rows[0], rows[-1]
    print("%.2f %.2f" % ((p1 - p0) / (t1 - t0), (d1 - d0) / (t1 - t0)))
PY
}
read -r pictures paints < <(stats)

printf 'app live: zeph-mobile %s s/s  ffplay in a %s window %s s/s  ratio %s (aim <= 1.0)  |  ffmpeg %s s/s  ratio %s  |  Xvfb %s s/s  (median of %d rounds of %s s, cpu %s, sim and Xvfb cpu %s)\n' \
  "$(median <"$tmp/o")" "$(cat "$tmp/size")" "$(median <"$tmp/a")" "$(median <"$tmp/ra")" \
  "$(median <"$tmp/p")" "$(median <"$tmp/r")" "$(median <"$tmp/x")" \
  "$pairs" "$seconds" "$cpu" "$sim_cpu"
printf 'app live steady (from %s s after playing starts to the end): zeph-mobile %s s/s  ffplay %s s/s  ratio %s (aim <= 1.0)  |  whole run: zeph-mobile %s s/s  ffplay %s s/s  ratio %s  (medians of %d rounds)\n' \
  "$warmup" "$(median <"$tmp/so")" "$(median <"$tmp/sa")" "$(median <"$tmp/rs")" \
  "$(median <"$tmp/o")" "$(median <"$tmp/a")" "$(median <"$tmp/ra")" "$pairs"
printf 'video view (ui-run --stats, same cpu): %s pictures/s published, %s paints/s (the broadcast: 29.97 frames, 59.94 fields)\n' \
  "$pictures" "$paints"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
