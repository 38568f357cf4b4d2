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

# tidelark_run_whole DIR: runs every test program of the build tree DIR (listed in test-programs.txt)
# once as a whole, a few at a time, each within TIDELARK_WHOLE_TIMEOUT seconds (default 900); prints
# one line per program and the failures' output; fails when any program fails or times out.
tidelark_run_whole() {
  local dir=$1 logs list
  list="$dir/test-programs.txt"
  [ -s "$list" ] || { echo "No test programs listed in $list" >&2; return 1; }
  logs="$dir/whole"
  rm -rf "$logs"
  mkdir -p "$logs"
  export TIDELARK_WHOLE_TIMEOUT=${TIDELARK_WHOLE_TIMEOUT:-900} TIDELARK_WHOLE_LOGS=$logs
  # timeout puts each program in a process group of its own and signals the whole group, so a program
  # that hangs takes whatever it started with it.
  # shellcheck disable=SC2016
  xargs -P "${TIDELARK_WHOLE_JOBS:-4}" -I{} bash -c '
    program=$1
    name=$(basename "$program")
    log="$TIDELARK_WHOLE_LOGS/$name.log"
    start=$SECONDS
    status=0
    timeout -k 10 "$TIDELARK_WHOLE_TIMEOUT" "$program" </dev/null >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
      echo "passed whole: $name ($((SECONDS - start)) s)"
    else
      [ "$status" -eq 124 ] && echo "TIMED OUT after $TIDELARK_WHOLE_TIMEOUT s" >>"$log"
      echo "FAILED whole: $name (status $status, $((SECONDS - start)) s)"
      touch "$TIDELARK_WHOLE_LOGS/$name.failed"
    fi
  ' _ {} <"$list"
  local failed=0 f
  for f in "$logs"/*.failed; do
    [ -e "$f" ] || continue
    failed=1
    local log=${f%.failed}.log
    echo "==== $(basename "${f%.failed}") (whole log: $log)"
    grep -E '^\[  FAILED  \]|Failure$|TIMED OUT' "$log" | head -40
    tail -n 30 "$log"
  done
  return "$failed"
}
