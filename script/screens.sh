# Sourced by the screenshot scripts: a private Xvfb display, the window a program opens on it, and
# a picture of that window. Sets DISPLAY; `screens_cleanup` (installed as the EXIT trap) ends the
# program and the display.
#
#   screens_start OUT_DIR          starts Xvfb (1920 x 1200, depth 24) and exports DISPLAY
#   screens_launch LOG COMMAND...  starts the program in the background ($launched)
#   screens_window                 waits up to 5 s for its first visible window ($window)
#   screens_shoot FILE             the window's pixels, without anything around it
#   screens_end                    ends the program and waits until its windows are gone

xvfb= launched= window=
screens_cleanup() {
  [ -n "$launched" ] && kill "$launched" 2>/dev/null && { wait "$launched" 2>/dev/null || true; }
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && { wait "$xvfb" 2>/dev/null || true; }
  return 0
}

screens_start() {
  : >"$1/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$1/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.05; done
  [ -s "$1/display" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$1/display")"
}

screens_launch() {
  local log=$1
  shift
  # The pointer in the screen's corner, away from every window: no button is shown hovered.
  xdotool mousemove 0 0
  "$@" >"$log" 2>&1 &
  launched=$!
}

# Any visible window: the display is the script's own and holds one program at a time (wine's
# windows carry no process id of the program's own, so a search by process would miss them).
screens_window() {
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '.' 2>/dev/null | head -n 1) && [ -n "$window" ] && return 0
    sleep 0.05
  done
  return 1
}

screens_shoot() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

screens_end() {
  if [ -n "$launched" ]; then
    kill "$launched" 2>/dev/null || true  # it may have ended by itself
    wait "$launched" 2>/dev/null || true
  fi
  launched=
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name '.' 2>/dev/null)" ] && return 0
    sleep 0.05
  done
}
