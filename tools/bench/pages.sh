#!/usr/bin/env bash
# The pages' requests on the bridge's WebSocket server: one page sends a burst of requests at
# once while a second page asks one request every 20 ms and times each answer
# (tools/bench/pages_fairness.py, two python3-websockets processes). Against bridge-run (the
# HTML bridge over the application model on a simulated stick, its main thread kept busy BUSY ms
# of every 33 ms as the application's is by drawing the picture) with the request that reads
# the model's state, and, as the anchor,
# against ws-echo (the same server with an echo handler) with the same message. Alternating
# pairs; prints each run's line and the medians: requests per second, the second page's median
# and worst wait during the burst, its median answer alone, and the server's threads before,
# at the end of and after the burst. Aims: the second page's worst wait under 100 ms, its
# median alone under 2 ms, the threads back to their count.
#
# usage: pages.sh [-b BUILD_DIR] [-n BURST] [-r REPEATS] [-m BUSY_MS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
burst=3000
repeats=5
busy=25
while getopts "b:n:r:m:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) burst=$OPTARG ;;
  r) repeats=$OPTARG ;;
  m) busy=$OPTARG ;;
  *) sed -n '2,14p' "$0" >&2 && exit 2 ;;
  esac
done
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts a server with its output to a file; sets url and pid.
start() {
  local name=$1
  shift
  mkfifo "$tmp/$name.in"
  "$@" <"$tmp/$name.in" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pid=$!
  pids+=("$pid")
  exec {fd}>"$tmp/$name.in"
  eval "${name}_fd=$fd"
  for _ in $(seq 600); do
    grep -q "^port " "$tmp/$name.out" && break
    sleep 0.1
  done
  local line
  line=$(grep -m1 "^port " "$tmp/$name.out")
  url="ws://127.0.0.1:$(awk '{print $2}' <<<"$line")/?token=$(awk '{print $4}' <<<"$line")"
}

mkdir -p "$tmp/settings" "$tmp/rec"
start bridge "$build/bin/bridge-run" --settings "$tmp/settings" --record-dir "$tmp/rec"
bridge_url=$url bridge_pid=$pid
# shellcheck disable=SC2154
echo "main-load $busy 33" >&"$bridge_fd"
start echo "$build/bin/ws-echo" --port 0
echo_url=$url echo_pid=$pid
sleep 2

request='{"ApiName":"reqCurrentState","SessionId":0,"Data":{}}'
for i in $(seq "$repeats"); do
  for which in bridge echo; do
    u=${which}_url p=${which}_pid
    line=$("$py" "$top/tools/bench/pages_fairness.py" "${!u}" "$burst" --request "$request" \
      --pid "${!p}")
    echo "$which $line"
    echo "$which $line" >>"$tmp/runs"
  done
done
"$py" - "$tmp/runs" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    which, text = line.split(" ", 1)
    runs.setdefault(which, []).append(json.loads(text))
keys = ["perSecond", "otherMedianMs", "otherWorstMs", "aloneMedianMs", "threadsBefore",
        "threadsDuring", "threadsAfter"]
print("%-8s" % "server" + "".join("%15s" % k for k in keys))
for which in ("bridge", "echo"):
    rs = runs.get(which, [])
    print("%-8s" % which + "".join("%15.3f" % statistics.median(r[k] for r in rs) for k in keys))
worst = max(r["otherWorstMs"] for r in runs.get("bridge", []))
print("bridge: worst wait of the second page over all runs %.1f ms" % worst)
PY
