#!/usr/bin/env bash
# Installs what is missing, builds and starts VL-Tool. Without arguments it
# starts on the built-in board simulator; any arguments go to vl-tool
# (for example --port /dev/ttyUSB0).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
if [ $# -eq 0 ]; then
  set -- --simulate
fi
exec "${VL_BUILD_DIR:-$here/build}/src/app/vl-tool" "$@"
