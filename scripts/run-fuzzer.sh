#!/usr/bin/env bash
# Runs one libFuzzer target for ZEPH_FUZZ_SECONDS (default 20) from its seed folders, with
# its dictionary (FUZZER.dict beside it) when there is one.
# usage: run-fuzzer.sh FUZZER WORK_CORPUS [SEED_DIR ...]
set -eu
fuzzer=$1
work=$2
shift 2
mkdir -p "$work"
seeds=()
for d in "$@"; do [ -e "$d" ] && seeds+=("$d"); done
dict=()
[ -f "$fuzzer.dict" ] && dict=("-dict=$fuzzer.dict")
exec "$fuzzer" -max_total_time="${ZEPH_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "${dict[@]}" "$work" "${seeds[@]}"
