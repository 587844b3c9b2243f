#!/usr/bin/env bash
# Sets everything up, checks formatting and the module graph, and runs every test. The optimised
# clang build (warnings as errors) builds the product, its tools and every test program and runs
# all tests but those of the code that reads outside input (broadcast streams and sections, the
# stick's protocol, network peers, stored files: the label "input"), then the heavy tests and the
# fuzz seeds. A clang build under AddressSanitizer and UndefinedBehaviorSanitizer runs the fuzz
# targets briefly (libFuzzer) and the input tests, with warnings as errors; the threaded tests run
# under ThreadSanitizer. Last, the codec tests run again built by GCC without the vector forms,
# so the plain forms stay right on their own and GCC's optimised flow-based warnings still see
# the codecs. CI builds carry little or no debug information, and in the sanitizer builds test
# programs' own sources compile unoptimised (the code under test keeps its flags); the
# AddressSanitizer build also compiles unoptimised all of the product but the code that carries
# the streams. clang's test programs share one precompiled header. Every build compiles its
# targets' sources eight to a unit (CMake's unity build): a fifth to a third less processor time.
#
# The sanitizer and plain builds run one after another while the optimised tests run, at idle
# priority: many tests wait on the broadcast's rate or on time-outs and leave processors idle,
# and an idle-priority build takes only that time, so the tests keep their pace. A failed stage
# does not stop the later ones: the run ends failed after them, with every failure listed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh --test
jobs=$(nproc)
echo "$jobs processors, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) of memory"
export ZEPH_FUZZ_SECONDS=${ZEPH_FUZZ_SECONDS:-3}
# A fixed seed: the short runs here check the seeds and nearby inputs the same way each time;
# scripts/fuzz.sh explores.
export ZEPH_FUZZ_SEED=${ZEPH_FUZZ_SEED:-1}
# The streams the tests generate are the same for every build of the tree: made once, shared.
export ZEPH_TEST_CACHE=${ZEPH_TEST_CACHE:-$top/build-testcache}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
log=$(mktemp)
# A stage's heading, with the time since the run began; the log keeps it for the failures' list.
stage() {
  echo "== $* ($((SECONDS / 60)) min $((SECONDS % 60)) s into the run)"
  echo "== $*" >>"$log"
}
logs=$(mktemp -d)
# Background builds still running when the script ends (a failing stage) are stopped, each
# with its whole process group.
stop_builds() {
  local f
  for f in "$logs"/*.pid; do
    [ -e "$f" ] && kill -- -"$(cat "$f")" 2>/dev/null
  done
  return 0
}
trap 'stop_builds; rm -rf "$log" "$logs"' EXIT

# Runs ctest in a build folder with the given number of slots and keeps its summary for the
# closing line.
failed_stages=0
run_ctest() {
  local dir=$1 slots=$2
  shift 2
  if ! (cd "$dir" && ctest -j"$slots" --output-on-failure --no-tests=ignore "$@") | tee -a "$log"; then
    failed_stages=$((failed_stages + 1))
  fi
}
# Many light tests wait on real time or time-outs and leave their processor idle: half as
# many slots again as processors keep the machine busy.
slots=$((jobs + (jobs + 1) / 2))

# Idle priority where the system allows it, else the lowest nice level.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)

# start_build [--after EARLIER] NAME COMMAND...: runs a build in the background at idle
# priority, its output kept; with --after it starts once EARLIER has ended (builds beside each
# other would only share the same idle time).
# wait_build NAME: waits for it; a failed build prints its output and ends the run.
declare -A build_pids
start_build() {
  local after=
  if [ "$1" = --after ]; then
    after=$2
    shift 2
  fi
  local name=$1
  shift
  echo "   (building $name in the background)"
  touch "$logs/$name.running"
  (
    while [ -n "$after" ] && [ -e "$logs/$after.running" ]; do sleep 2; done
    started=$SECONDS
    setsid "${idle[@]}" "$@" >"$logs/$name.log" 2>&1 &
    echo $! >"$logs/$name.pid"
    if wait $!; then
      echo "   (built $name in $((SECONDS - started)) s)" >>"$logs/$name.log"
    else
      echo "failed" >"$logs/$name.failed"
    fi
    rm -f "$logs/$name.pid" "$logs/$name.running"
  ) &
  build_pids[$name]=$!
}
wait_build() {
  local name=$1
  wait "${build_pids[$name]}" || true
  if [ -e "$logs/$name.failed" ]; then
    cat "$logs/$name.log"
    echo "the $name build failed"
    exit 1
  fi
  tail -n 1 "$logs/$name.log"
}

stage "formatting and module graph"
bash scripts/check-format.sh
python3 scripts/check-layering.py

stage "optimised build with warnings as errors: the product, its tools and every test program"
CC=clang CXX=clang++ bash scripts/build.sh build -DZEPH_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DZEPH_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
plain_tests="platform_ipp_tests kvl_h264bdec_tests kvl_h264mphp_dec_tests kvl_aacdec_tests
  kvl_aacdec_reference_tests kvl_aacdec_sbr_tests kvl_aacdec_ssr_tests kvl_mpegvd_reference_test
  kvl_mpegvd_core_test kvl_mpegvd_handle_test"
# The sanitizer builds and the plain codec build, one after another beside the optimised tests.
start_build sanitizers env CC=clang CXX=clang++ ZEPH_BUILD_TARGET=zeph_input_stage bash scripts/build.sh build-san \
  -DZEPH_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DZEPH_FUZZ=ON -DZEPH_LEAN_TESTS=ON -DZEPH_LEAN_PRODUCT=ON -DZEPH_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
start_build --after sanitizers threaded env CC=clang CXX=clang++ ZEPH_BUILD_TARGET=zeph_threaded_tests bash scripts/build.sh build-tsan \
  -DZEPH_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DZEPH_SANITIZE=thread -DZEPH_LEAN_TESTS=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
start_build --after threaded plain env ZEPH_BUILD_TARGET="$(echo $plain_tests)" bash scripts/build.sh build-plain \
  -DZEPH_TESTS=ON -DCMAKE_UNITY_BUILD=ON -DZEPH_SIMD=OFF -DZEPH_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
# Beside the tests: the product configures with the packages of scripts/packages/*.txt alone,
# and none of its targets in the optimised build used a test-only package's files.
start_build product-packages python3 scripts/check-product-packages.py build

stage "the tests but those of the code that reads outside input, then the heavy tests and the fuzz seeds"
run_ctest build "$slots" -LE '^(heavy|fuzzseed|input)$'
run_ctest build "$jobs" -L '^(heavy|fuzzseed)$'
wait_build product-packages

stage "fuzz targets (libFuzzer, ${ZEPH_FUZZ_SECONDS}s each) and the tests of the code that reads outside input under AddressSanitizer and UndefinedBehaviorSanitizer"
wait_build sanitizers
run_ctest build-san "$slots" -L '^(input|fuzz)$'

stage "threaded tests under ThreadSanitizer"
wait_build threaded
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan "$slots" -L threaded

stage "the codec tests again with the vector forms switched off (plain forms only)"
wait_build plain
plain_failed=0
for t in $plain_tests; do
  if ! build-plain/tests/"$t" --gtest_brief=1 >"$log.plain" 2>&1; then
    cat "$log.plain"
    echo "plain-form test program failed: $t" >>"$log"
    plain_failed=$((plain_failed + 1))
  fi
done
rm -f "$log.plain"
echo "$plain_failed of the plain-form test programs failed"

# One closing line over every run above.
python3 - "$log" <<'PY'
import re, sys
passed = failed = 0
names = []
listing = False
stage = ""
for line in open(sys.argv[1], errors="replace"):
    if line.startswith("== "):
        stage = line[3:].strip()
    m = re.search(r"tests passed, (\d+) tests failed out of (\d+)", line)
    if m:
        failed += int(m.group(1))
        passed += int(m.group(2)) - int(m.group(1))
    if line.startswith("plain-form test program failed: "):
        names.append(line.strip())
    if "The following tests FAILED:" in line:
        listing = True
    elif listing and re.match(r"\s+\d+ - ", line):
        names.append(f"{line.strip()} ({stage})")
    else:
        listing = False
print(f"{passed} passed, {failed} failed")
# The failures again at the end, where a shortened log still shows them.
for name in names:
    print(f"  failed: {name}")
PY
echo "the run took $((SECONDS / 60)) min $((SECONDS % 60)) s"
[ "$plain_failed" -eq 0 ] && [ "$failed_stages" -eq 0 ]
