# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
# shellcheck shell=bash

tidelark_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# Installs the Debian packages of scripts/packages.txt that are missing (as root), or prints the one
# apt-get line to run.
tidelark_ensure_packages() {
  local root list missing=()
  root=$(tidelark_root)
  list=$(grep -vE '^\s*(#|$)' "$root/scripts/packages.txt")
  for p in $list; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    # Another program (an upgrade, another build) may hold the package manager's lock: apt waits
    # for it up to this many seconds instead of failing at once.
    local wait=${TIDELARK_APT_LOCK_WAIT:-300}
    tidelark_say_when_locked "$wait"
    apt-get -o DPkg::Lock::Timeout="$wait" update -qq >&2 || true
    apt-get -o DPkg::Lock::Timeout="$wait" install -y -qq --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# Says so when the package manager's lock is held, since apt then waits silently.
tidelark_say_when_locked() {
  local lock
  command -v fuser >/dev/null || return 0
  for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock; do
    if [ -e "$lock" ] && fuser "$lock" >/dev/null 2>&1; then
      echo "Another program holds the package manager's lock ($lock); waiting up to $1 s for it..." >&2
      return 0
    fi
  done
}

# tidelark_new_shot FOLDER [STAMP]: creates and prints a new empty file FOLDER/tidelark-STAMP.png
# (STAMP defaults to the time, YYYYmmdd-HHMMSS), or tidelark-STAMP-2.png, -3, ... when that exists, so
# two screenshots in the same second never replace each other (nor anything else).
tidelark_new_shot() {
  local stem path n=1
  stem="$1/tidelark-${2:-$(date +%Y%m%d-%H%M%S)}"
  path="$stem.png"
  until (set -o noclobber; : >"$path") 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -le 1000 ] || return 1
    path="$stem-$n.png"
  done
  echo "$path"
}

# tidelark_build DIR BUILD_TYPE [CMAKE ARGS...]
tidelark_build() {
  local root dir=$1 type=$2
  shift 2
  root=$(tidelark_root)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
