#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake options...]
# ZEPH_JOBS sets the number of parallel compile jobs (default: every processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
cmake -S "$top" -B "$top/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$top/$dir" -j"${ZEPH_JOBS:-$(nproc)}" ${ZEPH_BUILD_TARGET:+--target $ZEPH_BUILD_TARGET}
