#!/usr/bin/env bash
# Times the programme guide with model-run on generated stations: 20 streams, each with two
# television services of eight days of hourly programmes (40 services in all) and a one-segment
# service. Per service, the guide's items and day table made of the receiver's schedule answer
# beside the receiver's schedule query itself (aim: at most 1); then the guide's save (its 40
# tables into the settings, the file written) beside writing the file's bytes (aim: at most 3),
# with every table's text written and with one table's (after a service's rebuild),
# and the stored bytes per programme. model-run is pinned to one processor; each figure is the
# median of the repeats, and the ratios' median over the services is printed.
#
# usage: guide.sh [-b BUILD_DIR] [-c CPU] [-n STATIONS] [-r REPEATS] [-w WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build
cpu=$(($(nproc) - 1))
stations=20
repeats=9
work=${XDG_CACHE_HOME:-$HOME/.cache}/zeph-bench/guide
while getopts "b:c:n:r:w:" opt; do
  case $opt in
  b) build=$OPTARG ;;
  c) cpu=$OPTARG ;;
  n) stations=$OPTARG ;;
  r) repeats=$OPTARG ;;
  w) work=$OPTARG ;;
  *) sed -n '2,11p' "$0" >&2 && exit 2 ;;
  esac
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 "$top/tools/bench/guide_stations.py" "$stations" "$work" >"$tmp/stations"
args=(--now 2024-03-02T03:30:00 --browser true)
commands=(connect scanlist 1 23)
while read -r hz onid sid channel file; do
  args+=(--station "$hz=$file")
  commands+=(select "$onid" "$sid" "$channel" "$hz" wait-guide 60 wait 2 guide-reload
    wait-guide 60 guide-bench "$repeats")
done <"$tmp/stations"
# The save is timed after the bridge's end, so that the stream's threads do not share the
# pinned processor with it and with the write it is compared with.
commands+=(term wait 1 guide-save-bench "$repeats")

# The run's lines are kept beside the stations for a look afterwards.
out=$work/guide-run.jsonl
XDG_CONFIG_HOME=$tmp/config taskset -c "$cpu" "$build/bin/model-run" "${args[@]}" \
  "${commands[@]}" >"$out" 2>"$tmp/err" || echo "guide.sh: model-run ended with $? (see $out)" >&2
python3 - "$out" <<'PY'
import json, statistics, sys
bench, save, missed = [], None, 0
for line in open(sys.argv[1]):
    j = json.loads(line)
    if j.get("command") == "guide-bench":
        if isinstance(j["result"], dict):
            bench.append(j["result"])
        else:
            missed += 1
    elif j.get("command") == "guide-save-bench":
        save = j["result"]
if not bench or not save:
    sys.exit("guide.sh: no figures (did every station's guide come?)")
events = sum(b["events"] for b in bench)
query = sum(b["query"] for b in bench)
build = sum(b["build"] for b in bench)
print(f"services {len(bench)}, programmes {events}" + (f", stations missed {missed}" if missed else ""))
print(f"schedule query {query * 1000:.1f} ms, items and day tables {build * 1000:.1f} ms "
      f"(per service median ratio {statistics.median(b['ratio'] for b in bench):.2f}, "
      f"whole {build / query:.2f}; aim <= 1)")
print(f"save of {save['tables']} tables {save['save'] * 1000:.1f} ms (the tables' own "
      f"{save['tablesPart'] * 1000:.1f} ms), writing the {save['fileBytes']} bytes "
      f"{save['write'] * 1000:.1f} ms (ratio {save['ratio']:.2f}; aim <= 3)")
print(f"save after one service's rebuild {save['saveOneRebuilt'] * 1000:.1f} ms "
      f"(ratio {save['ratioOneRebuilt']:.2f})")
print(f"stored {save['storedBytes']} bytes, {save['bytesPerProgramme']:.0f} per programme")
PY
