#!/usr/bin/env bash
# What the launcher window costs while it is open: the test build of the program, signed in on the
# Home tab (--screen main) in a real SDL window of 882 x 536 on a private Xvfb display, once with
# the figure turning (its skin waits in the skin cache) and once with nothing animating (no skin
# to show, so the panel only waits). For each, the share of one core the program used over
# SECONDS seconds (default 20) after a warm-up, from utime + stime in /proc/<pid>/stat; the X
# server's share beside it, for what the frames cost on the other side of the wire.
#
#   bench/window-cpu.sh                 the program on any core
#   CPUS=0 bench/window-cpu.sh          on one core (taskset -c 0)
#   CPUS=0,1 bench/window-cpu.sh        on two
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/test-release}
seconds=${SECONDS_MEASURED:-20}
warmup=${WARMUP:-3}
cmake --build "$build" --target tolvan-launcher-test >/dev/null
program="$build/tests/bin/tolvan-launcher.exe"
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

work=$(mktemp -d)
xvfb= launched=
cleanup() {
  [ -n "$launched" ] && kill "$launched" 2>/dev/null && { wait "$launched" 2>/dev/null || true; }
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && { wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "window-cpu: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" SDL_VIDEODRIVER=x11
unset TOLVAN_RELEASE_URL TOLVAN_FPS

# A data folder with one saved player; with `skin`, the player's skin in the skin cache.
data_folder() {
  local home=$1 with_skin=$2 id=069a79f444e94726a5befca90e38aaf5
  mkdir -p "$home/data/launcher"
  printf '%s' "{\"selected\":\"$id\",\"accounts\":[{\"name\":\"Notch\",\"uuid\":\"$id\",\"token\":\"t\",\"expires\":4102444800,\"refresh\":\"r\"}]}" \
    >"$home/data/launcher/accounts.json"
  [ "$with_skin" = skin ] || return 0
  mkdir -p "$home/data/launcher/skins/$id"
  convert -size 64x64 xc:none \
    -fill '#c8946c' -draw 'rectangle 0,8 31,15' -draw 'rectangle 8,0 23,7' \
    -fill '#6b4a2e' -draw 'rectangle 8,8 15,9' -draw 'rectangle 8,0 15,7' \
    -fill '#2f6fb5' -draw 'rectangle 16,16 39,31' \
    -fill '#c8946c' -draw 'rectangle 40,16 55,31' -draw 'rectangle 32,48 47,63' \
    -fill '#3b3b8f' -draw 'rectangle 0,16 15,31' -draw 'rectangle 16,48 31,63' \
    "PNG32:$home/data/launcher/skins/$id/skin.png"
  printf classic >"$home/data/launcher/skins/$id/model.txt"
}

# Processor time a process (or, with a second argument, one of its threads) has used, in clock
# ticks: utime and stime, fields 14 and 15, counted after the command name.
ticks() {
  local stat="/proc/$1/stat"
  [ -n "${2:-}" ] && stat="/proc/$1/task/$2/stat"
  sed 's/^.*) //' "$stat" | awk '{print $12 + $13}'
}

measure() {
  local label=$1 with_skin=$2 home="$work/$1"
  data_folder "$home" "$with_skin"
  TOLVAN_HOME="$home/data" HOME="$home" XDG_DATA_HOME="$home/share" \
    "${pin[@]}" "$program" --screen main >"$home/program.log" 2>&1 &
  launched=$!
  local window=
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --pid "$launched" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "window-cpu: no window ($label)" >&2; exit 1; }
  local size
  size=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')
  sleep "$warmup"
  local hz p0 u0 x0 p1 u1 x1
  hz=$(getconf CLK_TCK)
  p0=$(ticks "$launched") u0=$(ticks "$launched" "$launched") x0=$(ticks "$xvfb")
  sleep "$seconds"
  p1=$(ticks "$launched") u1=$(ticks "$launched" "$launched") x1=$(ticks "$xvfb")
  # The UI thread is the process's first; the rest is the background work (the figure's render).
  awk -v l="$label" -v s="$size" -v p=$((p1 - p0)) -v u=$((u1 - u0)) -v x=$((x1 - x0)) -v hz="$hz" -v t="$seconds" \
    'BEGIN { f = 100 / (hz * t); printf "%-18s %s  program %5.1f %% of one core (UI thread %4.1f %%), X server %4.1f %% (%d s)\n", l, s, p * f, u * f, x * f, t }'
  kill "$launched" 2>/dev/null && wait "$launched" 2>/dev/null || true
  launched=
}

echo "cores: ${CPUS:-any}"
measure "figure turning" skin
measure "nothing animating" none
