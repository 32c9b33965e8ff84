#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite under a
# private session bus with an unlocked keyring, each test on a virtual X
# server no other test uses at the same time. Every run gets its own home, config, cache and
# runtime folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${VL_BUILD_DIR:-$here/build}"
# Two runs on one build folder take turns to build it and to list the tests
# (ctest writes each executable's list of tests when it is out of date); the
# tests themselves then run side by side.
mkdir -p "$build"
flock "$build/.vl-test.lock" "$here/scripts/build.sh"

sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime" "$sandbox/lock"
chmod 700 "$sandbox/runtime"
# Serial port lock files of this run (the program's own, not the serial port
# library's, which always go to /var/lock).
export VL_LOCK_DIR="$sandbox/lock"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export VL_SHARED_DIR="${VL_SHARED_DIR:-$here/../shared}"
unset DISPLAY WAYLAND_DISPLAY

# A pool of private X servers, one for each test that runs at a time: ctest
# hands each test one of them for itself (the resource "display"), and
# tests/common/own-display.sh, ctest's launcher for every test executable,
# points the test at it. A test started without the pool gets an X server of
# its own from the launcher. Xvfb picks free display numbers itself
# (-displayfd), so two runs on one machine never share a display, and only
# clients with this run's cookie may connect. -noreset: by default a server
# resets whenever its last client leaves, and a test starting in that moment
# would be refused.
jobs="${VL_JOBS:-$(nproc)}"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$sandbox/Xauthority"
: >"$XAUTHORITY"
# The servers read the cookie at start, before their numbers are known; it is
# stored again under each number below.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null || true
pids=()
for i in $(seq 0 $((jobs - 1))); do
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$XAUTHORITY" 3>"$sandbox/display$i" \
    >"$sandbox/xvfb$i.log" 2>&1 &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; rm -rf "$sandbox"' EXIT
displays=()
slots=()
for i in $(seq 0 $((jobs - 1))); do
  for _ in $(seq 300); do
    [ -s "$sandbox/display$i" ] && break
    kill -0 "${pids[$i]}" 2>/dev/null || { cat "$sandbox/xvfb$i.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$sandbox/display$i" ] || { echo "Xvfb did not start" >&2; exit 1; }
  d=":$(head -n1 "$sandbox/display$i")"
  xauth -q -f "$XAUTHORITY" add "$d" . "$cookie"
  displays+=("$d")
  slots+=("{\"id\": \"$i\", \"slots\": 1}")
done
export VL_DISPLAYS="${displays[*]}"
(IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"display\": [${slots[*]}]}]}") \
  >"$sandbox/resources.json"

cd "$build"
flock "$build/.vl-test.lock" ctest -N >/dev/null
export junit="$sandbox/junit.xml"
dbus-run-session -- sh -c 'echo vltest | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  jobs="$1" spec="$2"; shift 2
  exec ctest --output-on-failure --output-junit "$junit" --parallel "$jobs" --resource-spec-file "$spec" "$@"' \
  sh "$jobs" "$sandbox/resources.json" "$@" || {
  rc=$?
  # A failure's output is lost in the middle of a long log: the end repeats it.
  python3 "$here/scripts/failed-tests.py" "$sandbox/junit.xml" >&2 || true
  exit "$rc"
}
