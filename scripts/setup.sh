#!/usr/bin/env bash
# Installs the Debian packages the build and the system need; with --test also
# the test references. Package names live in scripts/packages/*.txt (build and
# run) and scripts/packages/test/*.txt (tests only), one per line, # comments.
# Idempotent: nothing is fetched when everything is already installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here"/packages/*.txt)
if [ "${1:-}" = "--test" ]; then
  lists+=("$here"/packages/test/*.txt)
fi

mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
