#!/usr/bin/env bash
# A game that floods its output while the launcher window shows the Log tab: the test build of the
# program on a private Xvfb display, signed in with a game installed whose files count as built;
# the fake game writes LINES lines (default 2,000,000) as fast as the pipe takes them and exits. A
# click on Play starts it. Prints how long the game ran, how long after its end "Tolvan exited"
# was in the log file, the program's peak memory, how many of the game's lines the file holds, and
# the longest gaps between the UI thread's event waits from the click on (ui_gaps_probe.c), which
# bound how long pointer input waited. RUNS (default 1) runs one after the other.
#
#   bench/game-flood.sh                  XVFB_DISPLAY=:N uses that display number instead of a free one
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/test-release}
lines=${LINES:-2000000}
runs=${RUNS:-1}
cmake --build "$build" --target tolvan-launcher-test fake_game >/dev/null
program="$build/tests/bin/tolvan-launcher.exe"
game="$build/tests/programs/fake_game"

source script/screens.sh
work=$(mktemp -d)
trap 'screens_cleanup; rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/ui_gaps_probe.so" bench/ui_gaps_probe.c -ldl
if [ -n "${XVFB_DISPLAY:-}" ]; then
  Xvfb "$XVFB_DISPLAY" -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
  xvfb=$!
  export DISPLAY=$XVFB_DISPLAY
  sleep 1
else
  screens_start "$work"
fi
export SDL_VIDEODRIVER=x11
unset TOLVAN_RELEASE_URL TOLVAN_FPS

now() { date +%s.%N; }
monotonic() { python3 -c 'import time; print(time.monotonic())'; }

run() {
  local home=$work/run$1 id=069a79f444e94726a5befca90e38aaf5
  local d=$home/data
  mkdir -p "$d/launcher" "$d/versions/1.0" "$d/versions/1.8.9" "$d/assets/indexes"
  printf '%s' "{\"selected\":\"$id\",\"accounts\":[{\"name\":\"Notch\",\"uuid\":\"$id\",\"token\":\"t\",\"expires\":4102444800,\"refresh\":\"r\"}]}" \
    >"$d/launcher/accounts.json"
  cp "$game" "$d/versions/1.0/tolvan.exe"
  for f in versions/1.8.9/1.8.9.jar assets/indexes/1.8.json assets/tolvan-built; do echo x >"$d/$f"; done
  printf 'outlines %s line\nexit 0\n' "$lines" >"$d/fake-game-script"

  TOLVAN_HOME=$d HOME=$home XDG_DATA_HOME=$home/share UI_GAPS_OUT=$home/gaps LD_PRELOAD=$work/ui_gaps_probe.so \
    /usr/bin/time -v -o "$home/time" "$program" --screen log >"$home/program.log" 2>&1 &
  launched=$!
  screens_window || { echo "game-flood: no window" >&2; exit 1; }
  local launcher
  launcher=$(pgrep -P "$launched")
  eval "$(xdotool getwindowgeometry --shell "$window")"
  sleep 1.5
  : >"$home/gaps"
  local clicked
  clicked=$(monotonic)
  # The main button: a third of the bar's width, after the first third.
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 30)) click 1
  local gpid=
  for _ in $(seq 1000); do gpid=$(pgrep -P "$launcher" -x tolvan.exe || true); [ -n "$gpid" ] && break; sleep 0.01; done
  [ -n "$gpid" ] || { echo "game-flood: the game did not start" >&2; tail -3 "$d/logs/launcher.log" >&2; exit 1; }
  local started ended logged=
  started=$(now)
  # Ended once it is a zombie: the launcher collects it only at its next look.
  while [ -e "/proc/$gpid" ] && [ "$(awk '{print $3}' "/proc/$gpid/stat" 2>/dev/null)" != Z ]; do sleep 0.01; done
  ended=$(now)
  for _ in $(seq 12000); do
    if tail -c 2000 "$d/logs/launcher.log" | grep -q "Tolvan exited"; then logged=$(now); break; fi
    sleep 0.01
  done
  kill "$launcher"
  wait "$launched" || true
  launched=
  echo "run $1: the game ran $(echo "$ended - $started" | bc) s;" \
    "exit logged $( [ -n "$logged" ] && echo "$(echo "$logged - $ended" | bc) s after its end" || echo "not within 120 s");" \
    "peak memory $(awk '/Maximum resident/ {print $NF}' "$home/time") KiB;" \
    "game lines in the file $(grep -c '\] \[game\] line' "$d/logs/launcher.log")"
  echo "       longest UI gaps after the click (ms): $(awk -v c="$clicked" '$1 >= c' "$home/gaps" | sort -k2 -n -r | head -5 | awk '{printf "%s ", $2}')"
}

for i in $(seq "$runs"); do run "$i"; done
