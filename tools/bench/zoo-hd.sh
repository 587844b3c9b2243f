#!/usr/bin/env bash
# The station zoo's broadcast shape (hd: 1920x1080 interlaced MPEG-2 and AAC at 17 Mbit/s)
# through the zoo's matrix: scanned, played live, recorded for 30 s, read by ffprobe, played,
# sought, stopped and played again from the resume point, protected and deleted, on the
# simulated stick at the broadcast's rate (model_run_zoo_tests with ZEPH_ZOO_BENCHMARK set).
# Prints what was recorded, played and measured, with model-run's processor seconds for its
# run of about 80 s (scan, live, recording, playback).
#
# usage: zoo-hd.sh [-b BUILD_DIR] [-c CPUS]
#   CPUS: the processors model-run runs on (taskset list; all by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
cpus=
while getopts "b:c:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  c) cpus=$OPTARG ;;
  *) sed -n '2,10p' "$0" >&2 && exit 2 ;;
  esac
done
test=$build/tests/model_run_zoo_tests
[ -x "$test" ] || { echo "zoo-hd.sh: build model_run_zoo_tests first" >&2; exit 1; }
export ZEPH_ZOO_BENCHMARK=1
run=("$test" --gtest_filter='Benchmark/Zoo.*')
[ -n "$cpus" ] && run=(taskset -c "$cpus" "${run[@]}")
"${run[@]}"
