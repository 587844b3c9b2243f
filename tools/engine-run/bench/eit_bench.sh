#!/usr/bin/env bash
# Wall time of eight days of EIT schedule for 16 services gathered by the engine (fake layer,
# section server, schedule managers, every event of each completed segment read) beside
# libdvbpsi's demultiplexer and EIT decoders on the same stream, both pinned to one core, in
# alternating pairs; prints each ratio and the median.
# BENCH_MODE=tables runs the engine through the schedule collector into programme tables.
# usage: eit_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$top/build}
pairs=${2:-5}
core=${BENCH_CORE:-2}
mode=${BENCH_MODE:-engine}
work=${BENCH_DIR:-/dev/shm/eit-bench}
mkdir -p "$work"
in=$work/eit8days.ts
if [ ! -s "$in" ]; then
  # 16 services x 64 three-hour segments (tables 0x50 and 0x51) x 2 sections x 4 events, sent
  # eight times over with the version raised every second time, as a broadcast repeats it.
  python3 - "$top/tools/tsgen" "$in" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import tsgen
out, cc = b"", 0
for cycle in range(8):
    version = cycle // 2
    sections = []
    for segment in range(64):
        table = 0x50 + segment // 32
        number = (segment % 32) * 8
        for service in range(16):
            for k in range(2):
                events = []
                for e in range(4):
                    day, hour = 9 + segment // 8, (segment % 8) * 3 + k
                    events.append({"event_id": segment * 16 + k * 4 + e,
                                   "start": [2024, 3, day, hour, e * 15, 0],
                                   "duration": [0, 15, 0], "running_status": 1,
                                   "descriptors": [
                                       tsgen.short_event("jpn", "EVENT %d" % e, "text " * 8),
                                       tsgen.extended_event([["item", "x" * 40]]),
                                       tsgen.component(1, 0xB3, 0)]})
                sections.append(tsgen.eit(0x400 + service, 0x7FE0, 0x7FE0, events,
                                          table_id=table, section_number=number + k,
                                          last_section_number=31 * 8 + 1,
                                          segment_last_section_number=number + 1,
                                          last_table_id=0x51, version=version))
    ts, cc = tsgen.packetize(0x12, sections, cc=cc, pack=True)
    out += ts
open(sys.argv[2], "wb").write(out)
PY
fi
echo "input: $(stat -c %s "$in") bytes"
bench=$build/bin/eit-schedule-bench
now() { date +%s.%N; }
ratios=()
for i in $(seq "$pairs"); do
  t0=$(now)
  taskset -c "$core" "$bench" "$mode" "$in" 16
  t1=$(now)
  taskset -c "$core" "$bench" dvbpsi "$in"
  t2=$(now)
  r=$(echo "($t1 - $t0) / ($t2 - $t1)" | bc -l)
  printf "pair %d: $mode %.3f s, libdvbpsi %.3f s, ratio %.3f\n" "$i" \
    "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)" "$r"
  ratios+=("$r")
done
printf "%s\n" "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {printf "median ratio %.3f\n", a[int((NR+1)/2)]}'
/usr/bin/time -f "$mode peak resident %M KiB" taskset -c "$core" "$bench" "$mode" "$in" 16 2>&1 | tail -1
/usr/bin/time -f "libdvbpsi peak resident %M KiB" taskset -c "$core" "$bench" dvbpsi "$in" 2>&1 | tail -1
