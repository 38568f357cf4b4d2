#!/usr/bin/env bash
# What Tidelark costs while it sits open all day: the real program (the Release build scripts/run
# makes) is started on each tab in turn, and, with "tray", with its window closed and the tray item
# alone. After a few seconds to settle, its CPU time is taken over the same SECONDS as `top -b -d 3`
# started beside it (each thread's run time from /proc/<pid>/task/*/schedstat, in nanoseconds).
# Prints, per case, both times, their ratio and the load average; with --threads, each busy thread.
#
# It needs an X display with a tray for "tray": it uses $DISPLAY when set, else starts Xvfb with
# openbox and trayer on :77 when they are installed (apt-get install xvfb openbox trayer xdotool).
# Without any of them the tab cases run on Qt's offscreen platform and "tray" is skipped.
#
#   bench/idle_bench.sh [--threads] [SECONDS] [CASE...]
#       CASE: apps orphans caches memory temperature tray (default: all; 60 s each)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
root=$(tidelark_root)

threads=no
if [ "${1:-}" = --threads ]; then threads=yes; shift; fi
seconds=${1:-60}
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(apps orphans caches memory temperature tray)

tidelark_ensure_packages
build="$root/build/run"
tidelark_build "$build" Release -DTIDELARK_BUILD_TESTS=OFF -DTIDELARK_BUILD_BENCH=OFF >/dev/null
bin="$build/bin/Tidelark"

started=()
cleanup() {
  for p in "${started[@]+"${started[@]}"}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${scratch:-}" ] && rm -rf "$scratch"
}
trap cleanup EXIT
scratch=$(mktemp -d)

platform=xcb
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v trayer >/dev/null \
     && command -v xdotool >/dev/null; then
    export DISPLAY=:77
    Xvfb :77 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & started+=($!)
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 & started+=($!)
    sleep 0.5
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 \
      >/dev/null 2>&1 & started+=($!)
    sleep 1
  else
    platform=offscreen
  fi
fi

tab_title() {
  case "$1" in
    apps) echo "Desinstalar apps" ;; orphans) echo "Resíduos órfãos" ;; caches) echo "Limpar caches" ;;
    memory) echo "Memória" ;; temperature) echo "Temperatura" ;; tray) echo "" ;;
    *) echo "unknown case $1" >&2; exit 2 ;;
  esac
}

# snapshot PID: one line per thread: id, name, nanoseconds run, context switches.
snapshot() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
  done 2>/dev/null | sort
}

echo "processors: $(nproc), processes: $(ls /proc | grep -c '^[0-9]'), platform: $platform"
for c in "${cases[@]}"; do
  title=$(tab_title "$c")
  if [ "$c" = tray ] && [ "$platform" = offscreen ]; then
    echo "tray: skipped (no X display with a tray)"
    continue
  fi
  home="$scratch/$c"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" TIDELARK_TAB="$title" QT_QPA_PLATFORM=$platform \
    "$bin" >/dev/null 2>&1 &
  app=$!
  started+=("$app")
  sleep 6
  if [ "$c" = tray ]; then
    window=$(xdotool search --pid "$app" --onlyvisible --name Tidelark | head -1)
    xdotool windowactivate --sync "$window" key ctrl+w
    sleep 2
  fi
  top -b -d 3 >/dev/null &
  top_pid=$!
  started+=("$top_pid")
  snapshot "$app" >"$scratch/a0"; snapshot "$top_pid" >"$scratch/t0"
  sleep "$seconds"
  snapshot "$app" >"$scratch/a1"; snapshot "$top_pid" >"$scratch/t1"
  kill "$top_pid" "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  wait "$top_pid" 2>/dev/null || true
  ours=$(join "$scratch/a0" "$scratch/a1" | awk '{s += $6 - $3} END {printf "%.1f", s / 1e6}')
  theirs=$(join "$scratch/t0" "$scratch/t1" | awk '{s += $6 - $3} END {printf "%.1f", s / 1e6}')
  awk -v c="$c" -v a="$ours" -v t="$theirs" -v s="$seconds" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "%-12s Tidelark %7.1f ms (%.3f %% of a core), top -b -d 3 %7.1f ms: ratio %.2f  (load %s)\n",
      c, a, a / s / 10, t, (t > 0 ? a / t : 0), l }'
  if [ "$threads" = yes ]; then
    join "$scratch/a0" "$scratch/a1" | awk '{ d = ($6 - $3) / 1e6; if (d >= 0.5)
      printf "    %-18s %7.1f ms, %d switches\n", $2, d, $7 - $4 }'
  fi
done
