#!/usr/bin/env bash
# Long fuzzing runs, for people and benchmarks (CI only starts each target briefly through
# ctest). Builds the libFuzzer build when needed, runs the targets side by side, one per core,
# each growing its own corpus outside the source tree, minimises every corpus at the end and
# prints per target the executions, executions per second (of the wall clock and of the
# processor time the target used), edges and any crash found.
#
# usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   SECONDS   run time of each target (default 600)
#   TARGET    libFuzzer targets (default: all of them)
# environment:
#   ZEPH_FUZZ_BUILD   build folder, relative to the source tree (default build-fuzz)
#   ZEPH_FUZZ_CORPUS  folder of the growing corpora (default <build folder>/fuzz-corpus)
#   ZEPH_FUZZ_JOBS    targets running at once (default: the number of cores)
#   ZEPH_FUZZ_CPUS    cores to pin the running targets to, e.g. "5 6 7" (default: not pinned)
#   ZEPH_FUZZ_TIMEOUT seconds one input may take before it counts as a hang (default 25); the
#                     clock is the wall clock, so raise it when more targets than cores run, or
#                     under nice on a busy machine, where a starved process overruns it
# A crash leaves its input in <corpus folder>/<target>.crashes/; it is reproduced by running
# the target with that file as its only argument. Exits 1 when any target crashed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=600
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
build=${ZEPH_FUZZ_BUILD:-build-fuzz}
build_dir=$top/$build
corpus_root=${ZEPH_FUZZ_CORPUS:-$build_dir/fuzz-corpus}
read -r -a cpus <<<"${ZEPH_FUZZ_CPUS:-}"
jobs=${ZEPH_FUZZ_JOBS:-${#cpus[@]}}
timeout=${ZEPH_FUZZ_TIMEOUT:-25}
[ "$jobs" -gt 0 ] || jobs=$(nproc)

echo "== building the libFuzzer targets in $build"
CC=clang CXX=clang++ ZEPH_BUILD_TARGET=zeph_fuzzers bash scripts/build.sh "$build" -DZEPH_TESTS=ON -DZEPH_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for s in "$build_dir"/fuzz/*.seeds; do targets+=("$(basename "$s" .seeds)"); done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$build_dir/fuzz/$t" ] || [ ! -f "$build_dir/fuzz/$t.seeds" ]; then
    echo "fuzz: no libFuzzer target $t in $build" >&2
    exit 2
  fi
done
mkdir -p "$corpus_root"
corpus_root=$(cd "$corpus_root" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target for the given time, its output in <corpus folder>/<target>.log.
run_target() {
  local t=$1 pin=$2
  local bin=$build_dir/fuzz/$t seeds=() dict=()
  while IFS= read -r d; do [ -n "$d" ] && [ -e "$d" ] && seeds+=("$d"); done <"$build_dir/fuzz/$t.seeds"
  [ -f "$bin.dict" ] && dict=("-dict=$bin.dict")
  mkdir -p "$corpus_root/$t" "$corpus_root/$t.crashes"
  local pin_cmd=()
  [ -n "$pin" ] && pin_cmd=(taskset -c "$pin")
  # The processor seconds the run used: on a busy machine executions per processor second
  # measure the target, executions per second the machine.
  local TIMEFORMAT='%U %S'
  { time "${pin_cmd[@]}" "$bin" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$corpus_root/$t.crashes/" \
    "$corpus_root/$t" "${seeds[@]}" >"$corpus_root/$t.log" 2>&1 || true; } 2>"$corpus_root/$t.cpu"
}

# Keeps only the inputs that add coverage.
minimise() {
  local t=$1 pin=$2
  local bin=$build_dir/fuzz/$t dir=$corpus_root/$t
  local pin_cmd=()
  [ -n "$pin" ] && pin_cmd=(taskset -c "$pin")
  rm -rf "$dir.min"
  mkdir -p "$dir.min"
  if "${pin_cmd[@]}" "$bin" -merge=1 -timeout="$timeout" -rss_limit_mb=2048 \
    -artifact_prefix="$corpus_root/$t.crashes/" "$dir.min" "$dir" >"$corpus_root/$t.merge.log" 2>&1; then
    rm -rf "$dir"
    mv "$dir.min" "$dir"
  else
    rm -rf "$dir.min"
  fi
}

# Slot i runs targets i, i+jobs, ... one after the other, pinned to its core when asked.
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time; corpora in $corpus_root"
for ((slot = 0; slot < jobs; ++slot)); do
  (
    pin=""
    [ ${#cpus[@]} -gt 0 ] && pin=${cpus[slot % ${#cpus[@]}]}
    for ((i = slot; i < ${#targets[@]}; i += jobs)); do run_target "${targets[i]}" "$pin"; done
    for ((i = slot; i < ${#targets[@]}; i += jobs)); do minimise "${targets[i]}" "$pin"; done
  ) &
done
wait

status=0
printf '%-34s %12s %9s %11s %7s %8s  %s\n' target executions exec/s exec/cpu-s edges corpus crashes
for t in "${targets[@]}"; do
  log=$corpus_root/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cpu_rate=$(awk -v n="${runs:-0}" 'NF == 2 && $1 + $2 > 0 { printf "%d", n / ($1 + $2) }' \
    "$corpus_root/$t.cpu" 2>/dev/null || true)
  edges=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  size=$(find "$corpus_root/$t" -type f | wc -l)
  # Slow inputs are kept for a look but are no failure.
  crashes=$(find "$corpus_root/$t.crashes" -type f -newer "$stamp" ! -name 'slow-unit-*' | sort)
  printf '%-34s %12s %9s %11s %7s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cpu_rate:-?}" \
    "${edges:-?}" "$size" \
    "$(echo "$crashes" | grep -c . || true)"
  for c in $crashes; do
    status=1
    echo "  crash: $c"
    echo "    reproduce: $build_dir/fuzz/$t $c"
    grep -m1 -E 'ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error' "$log" |
      sed 's/^/    /' || true
  done
done
exit $status
