#!/usr/bin/env bash
# The program under a real window manager: openbox on an X server of its own
# (never the suite's shared display), driven from outside with xdotool and
# xprop the way a user's desktop sees it. Every wait is for a condition.
#   openbox_windows.sh BUILD_DIR CASE
# CASE: staysput | darkafterlight | scale2 | reachable
set -euo pipefail
build="$1"
case_name="$2"
vl="$build/src/app/vl-tool"

sandbox="$(mktemp -d)"
xvfb_pid="" wm_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$sandbox"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  # What the desktop shows at that moment: every window of the program.
  for id in $(xdotool search --class vl-tool 2>/dev/null); do
    echo "window $id $(xprop -id "$id" WM_NAME 2>/dev/null) mapped: $(xwininfo -id "$id" 2>/dev/null |
      awk '/Map State/{print $3}') frame: $(frame_of "$id" 2>/dev/null)" >&2
  done
  [ -f "$sandbox/vl-tool.log" ] && tail -20 "$sandbox/vl-tool.log" >&2
  exit 1
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local limit=$(($1 * 20))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime" "$sandbox/data"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime" XDG_DATA_HOME="$sandbox/data"
# Port locks of its own, apart from the rest of the suite's.
mkdir -p "$sandbox/lock"
export VL_LOCK_DIR="$sandbox/lock"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita

screen_size="1920x1080"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$sandbox/Xauthority"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp -noreset -auth "$XAUTHORITY" 3>"$sandbox/display" \
  >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$sandbox/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$sandbox/display")"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

openbox --sm-disable >"$sandbox/openbox.log" 2>&1 &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 20 wm_running || fail "openbox did not start"

# Windows of the program by the start of their title.
window_titled() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1
}
# frame LEFT TOP WIDTH HEIGHT of a managed window, from the client's place
# and the frame extents openbox publishes.
frame_of() {
  local id="$1" x y w h ext l r t b
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
    /Width:/{print "w="$2} /Height:/{print "h="$2}')"
  ext="$(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')"
  IFS=, read -r l r t b <<<"${ext:-0,0,0,0}"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
has_extents() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '= '; }
stored() { sed -n "s/^$1=//p" "$XDG_CONFIG_HOME/Velkaro/VL-Tool.conf" 2>/dev/null; }

start_program() {
  "$vl" --simulate "$@" >>"$sandbox/vl-tool.log" 2>&1 &
  app_pid=$!
  wait_for 60 debug_window_id >/dev/null || fail "the debug window did not open"
}
debug_window_id() {
  local id
  for id in $(xdotool search --onlyvisible --class vl-tool 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE >/dev/null 2>&1 || continue
    local w
    w=$(xwininfo -id "$id" | awk '/Width:/{print $2}')
    if [ "$w" -gt 1000 ]; then echo "$id"; return 0; fi
  done
  return 1
}
main_window_id() {
  local id
  for id in $(xdotool search --class vl-tool 2>/dev/null); do
    if xprop -id "$id" WM_NAME 2>/dev/null | grep -q '"Velkaro-Tool V1.63'; then echo "$id"; return 0; fi
  done
  return 1
}
# Ends the program the way a user does: "Konec" (Alt+K) in the debug window.
end_program() {
  local debug
  debug="$(debug_window_id)" || fail "no debug window to end from"
  program_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
  # On a busy machine the key can reach the window before the focus does, and
  # then it goes nowhere: it is pressed again until the program is gone.
  for _ in $(seq 6); do
    xdotool windowactivate --sync "$debug" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+k
    wait_for 5 program_gone && break
  done
  program_gone || fail "the program did not end on Alt+K"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

case "$case_name" in
staysput)
  # Start, move, close and start again: the window opens where it was closed.
  start_program
  main="$(main_window_id)" || fail "no main window"
  wait_for 20 has_extents "$main" || fail "openbox gave the main window no frame"
  # The desktop knows the program by its class and icon; titles are the
  # windows' own, with nothing appended.
  xprop -id "$main" WM_CLASS | grep -q '"vl-tool"' || fail "WM_CLASS is $(xprop -id "$main" WM_CLASS)"
  has_icon() { xprop -id "$main" _NET_WM_ICON 2>/dev/null | grep -q 'Icon ('; }
  wait_for 10 has_icon || fail "the main window has no _NET_WM_ICON"
  for id in $(xdotool search --onlyvisible --class vl-tool 2>/dev/null); do
    ! xprop -id "$id" WM_NAME | grep -q 'Velkaro Tool"' || fail "a title carries the program name: $(xprop -id "$id" WM_NAME)"
  done
  targets=("300 271" "140 60" "520 333" "300 271")
  for round in 1 2 3 4; do
    read -r tx ty <<<"${targets[$((round - 1))]}"
    xdotool windowmove "$main" "$tx" "$ty"
    moved() { read -r fx fy _ <<<"$(frame_of "$main")"; [ "$fx" != "$last_x" ] || [ "$fy" != "$last_y" ]; }
    read -r last_x last_y _ <<<"$(frame_of "$main")"
    wait_for 10 moved || true
    read -r want_x want_y _ <<<"$(frame_of "$main")"
    end_program
    top_written="$(stored Window_Top)"
    start_program
    main="$(main_window_id)" || fail "no main window at start $((round + 1))"
    wait_for 20 has_extents "$main" || fail "openbox gave the main window no frame"
    at_place() { read -r fx fy _ <<<"$(frame_of "$main")"; [ "$fx" = "$want_x" ] && [ "$fy" = "$want_y" ]; }
    wait_for 10 at_place || fail "start $((round + 1)): frame at $(frame_of "$main"), closed at $want_x $want_y (stored top $top_written)"
    echo "start $((round + 1)): frame at $want_x $want_y, stored top $top_written"
  done
  # Closed without moving it: the stored place does not creep either.
  before="$(stored Window_Top)"
  end_program
  [ "$(stored Window_Top)" = "$before" ] || fail "the stored top went from $before to $(stored Window_Top)"
  ;;
darkafterlight)
  # The width the dark theme needs, from a first start in it.
  export GTK_THEME=Adwaita:dark
  start_program
  read -r _ _ need _ <<<"$(frame_of "$(debug_window_id)")"
  end_program
  rm -rf "$XDG_CONFIG_HOME/Velkaro"
  export GTK_THEME=Adwaita
  start_program
  end_program
  export GTK_THEME=Adwaita:dark
  start_program
  debug="$(debug_window_id)"
  read -r _ _ width _ <<<"$(frame_of "$debug")"
  [ "$width" -ge "$need" ] || fail "the dark debug window came back $width wide after a light run, it needs $need"
  echo "dark after light: $width wide, needs $need"
  end_program
  ;;
scale2)
  # A run at scale 1 stores its sizes; at scale 2 every window still opens
  # within the 1920x1080 screen.
  start_program
  end_program
  export QT_SCALE_FACTOR=2
  start_program
  for id in $(xdotool search --onlyvisible --class vl-tool 2>/dev/null); do
    has_extents "$id" || continue
    read -r fx fy fw fh <<<"$(frame_of "$id")"
    name="$(xprop -id "$id" WM_NAME | sed -n 's/.*= //p')"
    [ "$fx" -ge 0 ] && [ "$fy" -ge 0 ] && [ $((fx + fw)) -le 1920 ] && [ $((fy + fh)) -le 1080 ] ||
      fail "window $name at $fx,$fy ${fw}x$fh is not within the 1920x1080 screen"
    echo "scale 2: $name at $fx,$fy ${fw}x$fh"
  done
  end_program
  ;;
reachable)
  # Qt's own file dialog, so that the test can cancel it.
  unset QT_QPA_PLATFORMTHEME
  "$build/tests/desktop_reachable" >"$sandbox/vl-tool.log" 2>&1 || fail "a window is not reachable"
  tail -3 "$sandbox/vl-tool.log"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "PASS: $case_name"
