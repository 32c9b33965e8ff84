#!/usr/bin/env bash
# Builds the terminal's fuzz target with clang into build-fuzz/ and runs it for
# SECONDS (default 60) from its seed corpus and kept regressions. A crash, a
# sanitizer report or a chunk slower than 100 ms fails it; the input is
# copied to fuzz/failures/terminal/, to be kept under
# fuzz/regressions/terminal/, which the test suite replays.
#   bash fuzz/run.sh 300
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exec "$here/scripts/fuzz.sh" "${1:-60}" fuzz_terminal
