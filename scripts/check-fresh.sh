#!/usr/bin/env bash
# Runs the run command as a new user would, on a fresh Debian 12 machine: builds a minimal
# Debian 12 root from the Debian archive (mmdebstrap, variant minbase), copies a clean clone of
# this repository's committed tree into it and runs `bash scripts/run.sh` there without a display
# (a chroot in mount and process namespaces of its own, with /proc, /dev, /dev/shm, /sys and
# /run mounted; everything goes when it ends, also on Ctrl-C). The root shares this machine's
# network, so the application's pages take a free port (51000 may be another run's). Prints the
# run's time and the tour's lines; its whole output is kept in build/check-fresh/run.log, the
# screenshots in build/check-fresh/shots. Needs root and the archive; takes as long as a first
# run on a new machine (setup, a cold build, the tour).
#
# usage: scripts/check-fresh.sh [run.sh arguments...]
#   ZEPH_FRESH_CPUS=0,1     the processors the run may use (taskset; default: all)
#   ZEPH_FRESH_MIRROR=URL   the Debian archive (default: the one this machine's apt uses)
#   ZEPH_FRESH_KEEP=1       keep the root (printed) for a look afterwards
set -euo pipefail
# The whole script is read before it runs (it runs long; an edit meanwhile changes nothing).
main() {
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh: needs root (a chroot with mounts of its own)" >&2
  exit 1
fi
# Its own tools, from the test package lists.
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' scripts/packages/test/fresh.txt | grep -v '^$')
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
    break
  fi
done

mirror=${ZEPH_FRESH_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^URIs: *\(\S*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  mirror=${mirror:-http://deb.debian.org/debian}
fi
out=$top/build/check-fresh
mkdir -p "$out"
log=$out/run.log
root=$(mktemp -d /var/tmp/zeph-fresh.XXXXXX)
cleanup() {
  local status=$?
  if [ -n "${ZEPH_FRESH_KEEP:-}" ]; then
    echo "check-fresh: the root is kept in $root"
  else
    # The mounts were the namespace's own and went with it; nothing crosses into other file
    # systems here.
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$SECONDS
echo "check-fresh: a minimal Debian 12 root in $root from $mirror"
mmdebstrap --quiet --variant=minbase --include=ca-certificates \
  bookworm "$root" "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb ${mirror%/debian}/debian-security bookworm-security main"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "check-fresh: the root made in $((SECONDS - started)) s ($(du -sh --one-file-system "$root" | cut -f1))"

# A clean clone of the committed tree (nothing of this tree's builds or caches).
git clone --quiet --no-local "$top" "$root/root/zeph"
git -C "$root/root/zeph" log -1 --format='check-fresh: the clone is at %h %s'

args=
[ $# -gt 0 ] && args=$(printf ' %q' "$@")
inner="cd /root/zeph && started=\$(date +%s) && status=0 && bash scripts/run.sh$args || status=\$?; \
echo \"check-fresh: run.sh ended with status \$status after \$((\$(date +%s) - started)) s\"; exit \$status"
pin=()
[ -n "${ZEPH_FRESH_CPUS:-}" ] && pin=(taskset -c "$ZEPH_FRESH_CPUS")
echo "check-fresh: bash scripts/run.sh$args in the root, headless${ZEPH_FRESH_CPUS:+, on processors $ZEPH_FRESH_CPUS} (its output: $log)"
run_started=$SECONDS
status=0
# shellcheck disable=SC2016  # expanded inside the namespace
"${pin[@]}" unshare --mount --pid --fork --kill-child --propagation private bash -c '
  set -e
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mount -t sysfs sys "$root/sys"
  mount -t tmpfs -o mode=755 run "$root/run"
  exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 ZEPH_RUN_PAGE_PORT=0 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1"
' check-fresh "$root" "$inner" >"$log" 2>&1 || status=$?
took=$((SECONDS - run_started))
# The screenshots and the application's log, kept beside the run's output.
rm -rf "$out/shots"
cp -r "$root/root/zeph/build/run/shots" "$out/shots" 2>/dev/null || true
cp "$root/root/zeph/build/run/zeph-mobile.log" "$out/" 2>/dev/null || true

echo "check-fresh: the tour's lines:"
grep -E '^(/root/zeph/\S+\.png: |run: (zeph-mobile quit|settings|the ))' "$log" | sed 's/^/  /' || true
tail -n 1 "$log"
if [ "$status" -ne 0 ]; then
  echo "check-fresh: FAILED (status $status); the last lines of $log:"
  tail -n 30 "$log" | sed 's/^/  /'
fi
echo "check-fresh: run.sh took $((took / 60)) min $((took % 60)) s in the fresh root; $((SECONDS - started)) s in all"
exit "$status"
}
main "$@"
