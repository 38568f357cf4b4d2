#!/usr/bin/env bash
# Times the disk scanner against du, gdu and ncdu, with warm caches, on the benchmark tree and on /usr,
# and checks its totals against du. Installs the peer tools (Debian packages) when run as root, builds
# the probe and the tree writer (Release, in build/bench), and writes the tree once (about 1.6 GB,
# 220,000 entries) below $TIDELARK_BENCH_DIR (default /var/tmp/tidelark-bench).
#
#   bench/disk_bench.sh [ROUNDS]        (default 11 rounds)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
root=$(tidelark_root)
rounds=${1:-11}
place=${TIDELARK_BENCH_DIR:-/var/tmp/tidelark-bench}
seed=20240601

tidelark_ensure_packages
missing=()
for p in gdu ncdu time python3 findutils coreutils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build="$root/build/bench"
tidelark_build "$build" Release -DTIDELARK_BUILD_UI=OFF -DTIDELARK_BUILD_TESTS=OFF >/dev/null

tree="$place/tree-$seed"
if [ ! -f "$place/tree-$seed.done" ]; then
  mkdir -p "$place"
  rm -rf "$tree"
  "$build/bin/disk-tree" "$tree" --seed "$seed"
  touch "$place/tree-$seed.done"
fi

python3 "$root/bench/disk_bench.py" --probe "$build/bin/tidelark-probe" --rounds "$rounds" "$tree" /usr
