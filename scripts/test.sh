#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite under a
# private session bus with an unlocked keyring, each test process on a
# virtual X server of its own. Every run gets its own home, config, cache and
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
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export VL_SHARED_DIR="${VL_SHARED_DIR:-$here/../shared}"
unset DISPLAY WAYLAND_DISPLAY

# No display here: ctest starts every test executable on an X server of its
# own (tests/common/own-display.sh), so tests never share one, also when two
# runs share the machine.
unset XAUTHORITY

cd "$build"
flock "$build/.vl-test.lock" ctest -N >/dev/null
dbus-run-session -- sh -c 'echo vltest | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec ctest --output-on-failure --parallel "${VL_JOBS:-$(nproc)}" "$@"' sh "$@"
