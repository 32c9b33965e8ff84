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
mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export VL_SHARED_DIR="${VL_SHARED_DIR:-$here/../shared}"
unset DISPLAY WAYLAND_DISPLAY

cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- sh -c 'echo vltest | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec ctest --output-on-failure --parallel "$(nproc)" "$@"' sh "$@"
