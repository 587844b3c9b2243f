#!/usr/bin/env bash
# Sets everything up, builds the system and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
exec build/bin/zeph-mobile "$@"
