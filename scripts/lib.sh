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
    apt-get update -qq >&2 || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# tidelark_build DIR BUILD_TYPE [CMAKE ARGS...]
tidelark_build() {
  local root dir=$1 type=$2
  shift 2
  root=$(tidelark_root)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
