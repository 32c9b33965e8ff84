#!/usr/bin/env bash
# A screen reader's view of the program: vl-tool on the simulator, on the
# display ctest gives this test, with a session bus of its own and the
# AT-SPI accessibility bus on it, read from outside by atspi_read.py as
# Orca would read it. The bus is told a screen reader runs
# (org.a11y.Status.ScreenReaderEnabled), as Orca tells it.
#   atspi_check.sh BUILD_DIR
# Needs at-spi2-core and python3-pyatspi (Debian's python3).
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${VL_ATSPI_INNER:-}" ]; then
  sandbox="$(mktemp -d)"
  trap 'rm -rf "$sandbox"' EXIT
  mkdir -p "$sandbox/home" "$sandbox/config" "$sandbox/cache" "$sandbox/runtime" "$sandbox/lock"
  chmod 700 "$sandbox/runtime"
  export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
  export XDG_RUNTIME_DIR="$sandbox/runtime" VL_LOCK_DIR="$sandbox/lock" VL_ATSPI_INNER=1
  unset QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON AT_SPI_BUS_ADDRESS
  export QT_QPA_PLATFORM=xcb
  rc=0
  dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2) || rc=$?
  exit "$rc"
fi

# Inside the private session bus: start the accessibility bus and say that
# a screen reader listens, then the program, then the reader.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status ScreenReaderEnabled '<true>' >/dev/null
${VL_ATSPI_WRAP:-} "$build/src/app/vl-tool" --simulate >"$XDG_RUNTIME_DIR/vl-tool.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true' EXIT
rc=0
/usr/bin/python3 "$here/atspi_read.py" || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "--- vl-tool's output:" >&2
  tail -60 "$XDG_RUNTIME_DIR/vl-tool.log" >&2
fi
exit "$rc"
