#!/usr/bin/env bash
# Sets everything up, builds the system and plays a broadcast from the simulated tuner stick:
# tuner-sim serves a transport stream on the loopback bridge (the one given, or a generated
# 1080i MPEG-2 + AAC service) and zeph-play tunes it through the stream graph, shows it in a
# window where a display exists, else offscreen, and prints what it showed and heard.
#
# usage: scripts/run.sh [TS [zeph-play options...]]
#   ZEPH_PLAY_SECONDS   how long to play (default 20)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build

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

sim_out=$(mktemp)
build/bin/tuner-sim --port 0 --file "$ts" --bitrate 17000000 >"$sim_out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
port=
for _ in $(seq 100); do
  port=$(head -n 1 "$sim_out" | sed -n 's/.*:\([0-9][0-9]*\)[^0-9]*$/\1/p')
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "run: the simulated tuner stick did not start" >&2; exit 1; }
build/bin/zeph-play --mode 1 --port "$port" --seconds "${ZEPH_PLAY_SECONDS:-20}" "$@"
