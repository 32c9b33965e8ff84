#!/usr/bin/env bash
# Runs one test process on an X server no other test uses meanwhile: ctest
# starts every test executable through this script, so no two tests share a
# display, its selections, its clipboard or its pointer at the same time,
# however many run at once and whatever else runs on the machine.
#   own-display.sh PROGRAM [ARGS...]
# Under scripts/test.sh ctest hands the test one display of the run's pool
# (the resource "display": CTEST_RESOURCE_GROUP_0_DISPLAY=id:N, the displays
# in VL_DISPLAYS); otherwise the test gets an X server of its own.
# Xvfb picks a free display number itself (-displayfd) and admits only
# clients with this run's cookie. -terminate: the server ends when its last
# client leaves, so a test killed at its timeout leaves no server behind.
# Listing the tests and the offscreen platform need no display.
set -uo pipefail
for a in "$@"; do
  [ "$a" = "--gtest_list_tests" ] && exec "$@"
done
[ "${QT_QPA_PLATFORM:-}" = "offscreen" ] && exec "$@"
if [ -n "${CTEST_RESOURCE_GROUP_0_DISPLAY:-}" ] && [ -n "${VL_DISPLAYS:-}" ]; then
  id="${CTEST_RESOURCE_GROUP_0_DISPLAY#id:}"
  id="${id%%,*}"
  read -ra pool <<<"$VL_DISPLAYS"
  if [ -n "${pool[$id]:-}" ]; then
    export DISPLAY="${pool[$id]}"
    exec "$@"
  fi
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/vl-display.XXXXXX")"
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
# The server reads the cookie at start, before its number is known; the
# entry is stored again under the right number below.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2>/dev/null
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -terminate -auth "$XAUTHORITY" 3>"$dir/display" \
  >"$dir/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT
# Started when it has written its number; a machine under load may take a while.
for _ in $(seq 600); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || {
    cat "$dir/xvfb.log" >&2
    exit 1
  }
  sleep 0.05
done
[ -s "$dir/display" ] || {
  echo "own-display.sh: Xvfb did not start" >&2
  exit 1
}
export DISPLAY=":$(head -n1 "$dir/display")"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
rc=0
"$@" || rc=$?
exit "$rc"
