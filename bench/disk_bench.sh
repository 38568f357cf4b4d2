#!/usr/bin/env bash
# Times the disk scanner against du, gdu and ncdu, with warm caches, on every shape of input: the
# benchmark tree (about 1.6 GB, 220,000 entries), a chain of 2,000 nested folders, one folder of
# 200,000 files, a tree of 1,000,000 entries (empty files), six snapshots of one tree whose unchanged
# files are hard links (about 270,000 entries, 46,000 files) and /usr; checks its totals against du.
# Installs the peer tools (Debian packages) when run as root, builds the probe and the tree writer
# (Release, in build/bench), and writes each tree once below $TIDELARK_BENCH_DIR (default
# /var/tmp/tidelark-bench; about 2.5 GB and 1.5 million inodes in all).
#
#   bench/disk_bench.sh [ROUNDS] [SHAPE...]     (default 11 rounds, every shape: tree chain flat
#                                                million hardlinks usr)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
root=$(tidelark_root)
rounds=${1:-11}
shift || true
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(tree chain flat million hardlinks usr)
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

# make NAME ARGS...: writes $place/NAME with disk-tree once.
make_tree() {
  local name=$1
  shift
  if [ ! -f "$place/$name.done" ]; then
    mkdir -p "$place"
    rm -rf "${place:?}/$name"
    "$build/bin/disk-tree" "$place/$name" "$@"
    touch "$place/$name.done"
  fi
}

roots=()
for shape in "${shapes[@]}"; do
  case "$shape" in
    tree) make_tree "tree-$seed" --seed "$seed"; roots+=("$place/tree-$seed") ;;
    chain) make_tree chain-2000 --chain 2000; roots+=("$place/chain-2000") ;;
    flat) make_tree flat-200000 --flat 200000; roots+=("$place/flat-200000") ;;
    million) make_tree "million-$seed" --seed "$seed" --files 900000 --folders 100000 --empty 1
             roots+=("$place/million-$seed") ;;
    hardlinks) make_tree "hardlinks-$seed" --seed "$seed" --snapshots 6 --files 40000 --folders 4000
               roots+=("$place/hardlinks-$seed") ;;
    usr) roots+=(/usr) ;;
    *) echo "unknown shape $shape" >&2; exit 2 ;;
  esac
done

python3 "$root/bench/disk_bench.py" --probe "$build/bin/tidelark-probe" --rounds "$rounds" "${roots[@]}"
