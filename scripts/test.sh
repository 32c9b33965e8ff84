#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite under a
# virtual X server and a private session bus with an unlocked keyring. Every
# run gets its own home, config, cache and runtime folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${VL_BUILD_DIR:-$here/build}"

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

# A private X server. Xvfb picks a free display number itself (-displayfd),
# so two runs on one machine never share or steal each other's display, and
# only clients with this run's cookie may connect. -noreset: by default the
# server resets whenever its last client leaves, and a test starting in that
# moment is refused.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$sandbox/Xauthority"
: > "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$XAUTHORITY" 3>"$sandbox/display" \
  >"$sandbox/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$sandbox"' EXIT
for _ in $(seq 100); do
  [ -s "$sandbox/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$sandbox/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$sandbox/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$sandbox/display")"
# The cookie was stored for :0 before the number was known; store it again
# for the display Xvfb chose.
xauth -q -f "$XAUTHORITY" add "$display" . "$cookie"
export DISPLAY="$display"

cd "$build"
dbus-run-session -- sh -c 'echo vltest | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec ctest --output-on-failure --parallel "${VL_JOBS:-$(nproc)}" "$@"' sh "$@"
