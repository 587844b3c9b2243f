#!/usr/bin/env bash
# Wall time of a 4 MiB data carousel (eight modules of 512 KiB in 4,066-byte blocks, every
# block sent twice in shuffled order) gathered by the engine (fake layer, section server,
# carousel managers and component, each module copied out) beside libdvbpsi's section
# gathering with the blocks kept per module, both pinned to one core, in alternating pairs;
# prints each ratio and the median.
# usage: carousel_bench.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$top/build}
pairs=${2:-5}
core=${BENCH_CORE:-2}
work=${BENCH_DIR:-/dev/shm/carousel-bench}
mkdir -p "$work"
in=$work/carousel4m.ts
if [ ! -s "$in" ]; then
  modules=$(python3 -c 'import json; print(json.dumps([{"module_id": i, "module_version": 1, "size": 512 * 1024, "seed": i} for i in range(8)]))')
  python3 "$top/tools/tsgen/tsgen.py" carousel \
    "{\"pid\":1088,\"transaction_id\":2147483650,\"download_id\":9,\"block_size\":4066,\"modules\":$modules,\"shuffle_seed\":1,\"repeat\":2,\"dii_every\":100}" \
    -o "$in"
fi
echo "input: $(stat -c %s "$in") bytes"
bench=$build/bin/carousel-bench
now() { date +%s.%N; }
ratios=()
for i in $(seq "$pairs"); do
  t0=$(now)
  taskset -c "$core" "$bench" engine "$in" 0x440
  t1=$(now)
  taskset -c "$core" "$bench" dvbpsi "$in" 0x440
  t2=$(now)
  r=$(echo "($t1 - $t0) / ($t2 - $t1)" | bc -l)
  printf "pair %d: engine %.3f s, libdvbpsi %.3f s, ratio %.3f\n" "$i" \
    "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)" "$r"
  ratios+=("$r")
done
printf "%s\n" "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {printf "median ratio %.3f\n", a[int((NR+1)/2)]}'
/usr/bin/time -f "engine peak resident %M KiB" taskset -c "$core" "$bench" engine "$in" 0x440 2>&1 | tail -1
/usr/bin/time -f "libdvbpsi peak resident %M KiB" taskset -c "$core" "$bench" dvbpsi "$in" 0x440 2>&1 | tail -1
