#!/bin/sh
# Makes a small MPEG-2 video + AAC transport stream for the simulated tuner stick.
# Usage: make_test_ts.sh OUT.ts [SECONDS] [PATTERN]
set -eu
out=$1
secs=${2:-2}
pattern=${3:-testsrc2}
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i "${pattern}=size=320x240:rate=15" \
  -f lavfi -i "sine=frequency=997:sample_rate=48000" \
  -t "$secs" -map 0:v -map 1:a -c:v mpeg2video -b:v 1M -g 15 -c:a aac -b:a 64k -aac_pns 0 \
  -f mpegts -mpegts_pmt_start_pid 0x1f0 -streamid 0:0x111 -streamid 1:0x112 "$out"
