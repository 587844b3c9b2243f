#!/usr/bin/env bash
# Sets everything up, builds the system and runs it on the simulated tuner stick.
#
# With a display (DISPLAY or WAYLAND_DISPLAY) and no arguments: two generated stations (a
# general one with a one-segment service and captions, and an educational one) are scanned
# once into the run's own settings (build/run-home), tuner-sim serves them on the loopback
# bridge and the application, zeph-mobile, runs on it until its window is closed.
#
# Otherwise: tuner-sim serves a transport stream (the one given, or a generated 1080i MPEG-2 +
# AAC service) and zeph-play tunes it through the stream graph, shows it in a window where a
# display exists, else offscreen, and prints what it showed and heard.
#
# usage: scripts/run.sh [TS [zeph-play options...]]
#   ZEPH_PLAY_SECONDS   how long zeph-play plays (default 20)
#   ZEPH_RUN_PLAY=1     zeph-play even with a display
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build

# Starts tuner-sim with the given arguments and sets sim (its process) and port.
start_tuner_sim() {
  sim_out=$(mktemp)
  build/bin/tuner-sim --port 0 "$@" >"$sim_out" &
  sim=$!
  trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
  port=
  for _ in $(seq 100); do
    port=$(head -n 1 "$sim_out" | sed -n 's/.*:\([0-9][0-9]*\)[^0-9]*$/\1/p')
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "run: the simulated tuner stick did not start" >&2; exit 1; }
}

if [ $# -eq 0 ] && [ -z "${ZEPH_RUN_PLAY:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  home=build/run-home
  mkdir -p "$home/stations"
  general=(521142857 "$home/stations/general.ts" --ts-id 32736 --service-id 1024 --name ゼフ総合
    --ts-name ゼフ総合 --remote-key 1 --colour darkred --tone 1000 --oneseg-id 1048
    --oneseg-name ゼフ総合ワンセグ --oneseg-tone 440 --event "ニュース|今日の出来事"
    --event "天気予報" --schedule --caption "字幕の試験です")
  education=(557142857 "$home/stations/education.ts" --ts-id 32744 --service-id 1032
    --name ゼフ教育 --ts-name ゼフ教育 --remote-key 2 --colour navy --tone 440
    --event "子ども番組|歌と体操" --event "語学" --schedule)
  # Made anew each run: the stations' clock is now and their programmes start at this hour
  # (Japan time), so the present one is on air.
  now=$(TZ=Asia/Tokyo date +%Y-%m-%dT%H:%M:%S)
  stations=()
  for spec in general education; do
    declare -n s=$spec
    python3 tools/tsgen/make_station.py "${s[1]}" "${s[@]:2}" --seconds 30 --tot "$now"
    stations+=(--station "${s[0]}=${s[1]}")
    unset -n s
  done
  export XDG_CONFIG_HOME=$top/$home/config XDG_DATA_HOME=$top/$home/data
  if [ "$(build/bin/ud get-bool EasySettingIsDone)" != YES ]; then
    # The first-run window is a stand-in without a scan: the run scans the area once.
    build/bin/model-run "${stations[@]}" connect scanlist 1 23 term >/dev/null
    build/bin/ud set-integer UDKeyForAreaCode 23
    build/bin/ud set-bool EasySettingIsDone YES
  fi
  start_tuner_sim --keep "${stations[@]}"
  build/bin/zeph-mobile --tuner-sim-port "$port"
  exit
fi

ts=${1:-}
[ $# -gt 0 ] && shift
if [ -z "$ts" ]; then
  # Ten seconds of a test picture with a white flash and a 1 kHz beep at each second, as
  # broadcast: 1440x1080 interlaced MPEG-2 (29.97 pictures a second, each woven from two of a
  # 59.94 Hz source) and AAC at 17 Mbit/s.
  ts=build/broadcast-1080i30.ts
  if [ ! -s "$ts" ]; then
    ffmpeg -v error -y \
      -f lavfi -i "testsrc2=s=1440x1080:r=60000/1001:d=10,drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='lt(mod(t,1),0.03)'" \
      -f lavfi -i "sine=f=1000:r=48000:d=10,volume=volume=0:enable='gte(mod(t,1),0.1)'" \
      -vf "interlace=scan=tff:lowpass=0" -c:v mpeg2video -b:v 15M -maxrate 15M -bufsize 9781248 \
      -g 15 -bf 2 -flags +ildct+ilme -top 1 -c:a aac -b:a 128k -aac_pns 0 -muxrate 17000000 -f mpegts "$ts"
  fi
fi

start_tuner_sim --file "$ts" --bitrate 17000000
build/bin/zeph-play --mode 1 --port "$port" --seconds "${ZEPH_PLAY_SECONDS:-20}" "$@"
