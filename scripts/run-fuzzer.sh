#!/usr/bin/env bash
# Runs one libFuzzer target for ZEPH_FUZZ_SECONDS (default 20) from its seed folders, with
# its dictionary (FUZZER.dict beside it) when there is one. ZEPH_FUZZ_SEED fixes the random
# seed, so that a short run in CI explores the same inputs each time. A unit running longer than
# ZEPH_FUZZ_TIMEOUT seconds (default 25, as scripts/fuzz.sh) is a hang: the first unit also sets
# up what the process keeps (fonts and drawing for the caption targets), which took over 10 s
# under the sanitizers on a loaded machine.
# usage: run-fuzzer.sh FUZZER WORK_CORPUS [SEED_DIR ...]
set -eu
fuzzer=$1
work=$2
shift 2
mkdir -p "$work"
seeds=()
for d in "$@"; do [ -e "$d" ] && seeds+=("$d"); done
args=()
[ -f "$fuzzer.dict" ] && args=("-dict=$fuzzer.dict")
[ -n "${ZEPH_FUZZ_SEED:-}" ] && args+=("-seed=$ZEPH_FUZZ_SEED")
exec "$fuzzer" -max_total_time="${ZEPH_FUZZ_SECONDS:-20}" -timeout="${ZEPH_FUZZ_TIMEOUT:-25}" -rss_limit_mb=2048 \
  -print_final_stats=1 "${args[@]}" "$work" "${seeds[@]}"
