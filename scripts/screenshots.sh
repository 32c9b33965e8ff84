#!/usr/bin/env bash
# Takes the pictures of the first screens in docs/ from a real run of
# vl-tool on its built-in simulator, under a private X server: the debug
# window as it opens, then the main window after "UpGrade jednotky &&
# Terminál..." (Alt+T) with text typed into the terminal; then the other
# windows (online versions, GPS, 3D, OSD, geo-reference) from the tests that
# open them, in the same theme and scale.
#   bash scripts/screenshots.sh [light|dark] [1|2] [silent]
# "silent": the simulator answers nothing; only the debug window is taken,
# after the 10 s in which it says what to check (debug-window-no-board.png).
# The theme is the GTK one (Qt's gtk3 platform theme, Debian package
# qt6-gtk-platformtheme); "dark" is Adwaita's dark variant.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
theme="${1:-light}"
scale="${2:-1}"
silent="${3:-}"
build="${VL_BUILD_DIR:-$here/build}"
suffix=""
[ "$theme" = dark ] && suffix="-dark"
[ "$scale" = 2 ] && suffix="$suffix-scale2"
[ -n "$silent" ] && suffix="-no-board$suffix"

sandbox="$(mktemp -d)"
mkdir -p "$sandbox/home" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
Xvfb -displayfd 3 -screen 0 "$((1400 * scale))x$((1000 * scale))x24" -nolisten tcp 3>"$sandbox/display" \
  >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; rm -rf "$sandbox"' EXIT
for _ in $(seq 100); do [ -s "$sandbox/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$sandbox/display")"

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" XDG_RUNTIME_DIR="$sandbox/runtime"
export QT_QPA_PLATFORMTHEME=gtk3 QT_SCALE_FACTOR="$scale"
if [ "$theme" = dark ]; then export GTK_THEME=Adwaita:dark; else export GTK_THEME=Adwaita; fi
[ -n "$silent" ] && export VL_SIM_OPTIONS=--silent
"$build/src/app/vl-tool" --simulate 2>"$sandbox/vl-tool.log" &
app_pid=$!

# The window of the given size class: the debug window is the wide one.
window_of() {
  local want="$1"
  for id in $(xdotool search --onlyvisible --name "Velkaro" 2>/dev/null); do
    local w
    w=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    if { [ "$want" = debug ] && [ "$w" -gt $((1000 * scale)) ]; } ||
      { [ "$want" = main ] && [ "$w" -le $((1000 * scale)) ]; }; then
      echo "$id"
      return
    fi
  done
}

for _ in $(seq 100); do [ -n "$(window_of debug)" ] && break; sleep 0.2; done
debug="$(window_of debug)"
[ -n "$debug" ] || { echo "the debug window did not open" >&2; cat "$sandbox/vl-tool.log" >&2; exit 1; }
# Labels and live values take a few seconds; the no-board line ten.
if [ -n "$silent" ]; then sleep 12; else sleep 8; fi
import -window "$debug" "$here/docs/debug-window$suffix.png"
if [ -n "$silent" ]; then
  echo "docs/debug-window$suffix.png"
  exit 0
fi

xdotool windowactivate --sync "$debug" 2>/dev/null || xdotool windowfocus --sync "$debug"
xdotool key --window "$debug" alt+t
for _ in $(seq 50); do [ -z "$(window_of debug)" ] && break; sleep 0.2; done
main="$(window_of main)"
[ -n "$main" ] || { echo "the main window is not shown" >&2; exit 1; }
xdotool windowfocus --sync "$main" 2>/dev/null || true
sleep 1
xdotool type --delay 60 "version"
xdotool key Return
xdotool type --delay 60 "help"
xdotool key Return
sleep 1
import -window "$main" "$here/docs/main-window$suffix.png"
echo "docs/debug-window$suffix.png docs/main-window$suffix.png"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null || true
app_pid=""

# The other windows, from the tests that open them on the simulator, in the
# same theme and scale (light at scale 1 keeps the names docs/ links to).
shots="$sandbox/shots"
mkdir -p "$shots"
run_shot() {
  local binary="$1" filter="$2"
  VL_SCREENSHOT_DIR="$shots" XDG_CONFIG_HOME="$sandbox/home/.config-$RANDOM" \
    "$build/tests/$binary" --gtest_filter="$filter" >>"$sandbox/shots.log" 2>&1 || true
}
run_shot update/test_update_window 'UpdateWindowTest.Screenshot'
run_shot gps/test_gps_window 'GpsWindowOnSim.SwitchToGpsShowsLiveSatellitesAndClosingEndsThePassThrough'
run_shot view3d/test_view3d_sim 'View3DOnSim.TheModelTurnsWithTheBoardsAttitude'
run_shot nav/test_nav_window 'NavOnSim.ScreenshotInFlight'
run_shot debug/test_compare_window 'CompareOnSim.ASecondRecordingLiesOverTheLiveOneWithCursorsAndSpectra'
for f in "$build"/tests/nav/nav-window.png "$build"/tests/nav/geotag-dialog.png; do
  [ -f "$f" ] && cp "$f" "$shots/"
done
for f in "$shots"/*.png; do
  [ -f "$f" ] || continue
  name="$(basename "$f" .png)"
  cp "$f" "$here/docs/$name$suffix.png"
  echo "docs/$name$suffix.png"
done
