#!/usr/bin/env bash
# Times `tsv-tool mux` beside ffmpeg's remux of the same streams and measures its peak memory.
#   tools/tsv-tool/bench_mux.sh BUILD_DIR [WORK_DIR] [SECONDS...]
# For each length (default 60 and 240 s): makes a 1440x1080i MPEG-2 TS with AAC and an x264
# stream of the same length (raw for tsv-tool, Matroska for ffmpeg, which needs time stamps),
# then runs five alternating pairs pinned to one core and prints the median ratio of processor
# time (tsv-tool / ffmpeg) and both programs' peak resident memory.
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-/tmp/tsv-bench}
shift $(( $# >= 2 ? 2 : 1 ))
lengths=("$@")
[ ${#lengths[@]} -eq 0 ] && lengths=(60 240)
tool=$build/bin/tsv-tool
cpu=${BENCH_CPU:-2}
mkdir -p "$work"
cd "$work"

peak() {  # peak resident set in MiB of a command
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f", $1/1024}'
}

for s in "${lengths[@]}"; do
  frames=$(( s * 30000 / 1001 ))
  src=src_$s.ts
  if [ ! -s "$src" ]; then
    ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=30000/1001" \
      -f lavfi -i "sine=frequency=997:sample_rate=48000:duration=$s" -frames:v "$frames" \
      -map 0:v -map 1:a -c:v mpeg2video -b:v 15M -maxrate 20M -bufsize 9781248 -g 15 -bf 2 \
      -flags +ildct+ilme -top 1 -aspect 16:9 -c:a aac -b:a 192k -aac_pns 0 -muxdelay 0.1 \
      -f mpegts -mpegts_pmt_start_pid 0x1f0 -streamid 0:0x111 -streamid 1:0x112 -y "$src"
  fi
  for ext in 264 mkv; do
    if [ ! -s "v_$s.$ext" ]; then
      ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1440x1080:rate=30000/1001" \
        -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe - |
        x264 --quiet --no-progress --preset veryfast --bitrate 6000 --keyint 15 --no-scenecut --aud \
          --bframes 2 --b-pyramid none --level 4.0 --demuxer y4m -o "v_$s.$ext" -
    fi
  done
  ratios=()
  for pair in 1 2 3 4 5; do
    # Processor time (user + system) of each run: steadier than wall time on a shared machine.
    /usr/bin/time -o time_tsv -f "%U %S" taskset -c "$cpu" "$tool" mux "$src" "v_$s.264" \
      out_tsv.ts 2>/dev/null
    /usr/bin/time -o time_ffmpeg -f "%U %S" taskset -c "$cpu" ffmpeg -v error -nostdin -i "$src" \
      -i "v_$s.mkv" -map 0:a -map 1:v -c copy -f mpegts -y out_ffmpeg.ts
    a=$(awk '{print $1 + $2}' time_tsv)
    b=$(awk '{print $1 + $2}' time_ffmpeg)
    ratios+=("$(echo "$a / $b" | bc -l)")
    echo "$s s pair $pair: tsv-tool $a s, ffmpeg $b s (processor time)"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n 3p)
  echo "$s s: median ratio tsv-tool/ffmpeg $(printf '%.2f' "$median")," \
    "peak memory tsv-tool $(peak "$tool" mux "$src" "v_$s.264" out_tsv.ts) MiB," \
    "ffmpeg $(peak ffmpeg -v error -nostdin -i "$src" -i "v_$s.mkv" -map 0:a -map 1:v -c copy -f mpegts -y out_ffmpeg.ts) MiB"
done
