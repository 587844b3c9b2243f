#!/usr/bin/env bash
# The browser tests of the HTML pages: every page in Debian's chromium (headless, through
# puppeteer-core; no browser is downloaded), in Japanese and English, at 1280x720 and
# 1920x1080, with a screenshot of each, and axe-core on each at 1366x768 and 1920x1080.
#   run.sh [--page P] [--size WxH] [--lang L] [--out DIR] [--modules DIR]
# P is a page's name (preview, preview_10_9, recordList, reservationList, programList,
# searchResult, setting, initial, splash, html-preview, html-player); the screenshots go to
# DIR (build/test-artifacts/pages by default). The npm packages are installed in the --modules
# folder (build/page-tests by default), never in the source tree. With ZEPH_BRIDGE_RUN_CONFIG
# (set by build/tests/page_tests_browser, which makes the stations it names) the pages
# bridge-run serves run against it; without, those tests are skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
out="$top/build/test-artifacts/pages"
modules="$top/build/page-tests"
page=${ZEPH_PAGES_PAGE:-} size=${ZEPH_PAGES_SIZE:-} lang=${ZEPH_PAGES_LANG:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --page) page=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --lang) lang=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --modules) modules=$2; shift 2 ;;
    *) echo "usage: run.sh [--page P] [--size WxH] [--lang L] [--out DIR] [--modules DIR]" >&2; exit 2 ;;
  esac
done
if [ -n "$size" ] && ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "run.sh: --size takes WxH, such as 1280x720" >&2
  exit 2
fi
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done
chromium=${ZEPH_CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "run.sh: $chromium is missing (scripts/setup.sh --test)" >&2; exit 1; }

# The pinned packages, installed again only when the lock file changed; install scripts
# never run (nothing may fetch a browser).
mkdir -p "$modules" "$out"
modules=$(cd "$modules" && pwd)
out=$(cd "$out" && pwd)
(
  flock 9
  if ! cmp -s "$here/package-lock.json" "$modules/node_modules/.zeph-package-lock.json"; then
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    (cd "$modules" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$modules/node_modules/.zeph-package-lock.json"
  fi
) 9>"$modules/.install.lock"

export ZEPH_PAGES_OUT="$out" ZEPH_PAGES_PAGE="$page" ZEPH_PAGES_SIZE="$size" ZEPH_PAGES_LANG="$lang"
export ZEPH_CHROMIUM="$chromium" ZEPH_PAGES_NODE_MODULES="$modules"
cd "$here"
exec node --experimental-websocket --test --test-concurrency=2 browser/
