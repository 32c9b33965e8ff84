#!/usr/bin/env bash
# Builds the terminal's fuzz target with clang in build-fuzz/ and runs it for
# SECONDS (default 60) on the seed corpus. A crash, a sanitizer report or a
# chunk slower than 100 ms stops it; the input is written to
# fuzz/regressions/terminal/, where the test suite replays it from then on.
#   bash fuzz/run.sh 300
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
build="${VL_FUZZ_BUILD_DIR:-$here/../build-fuzz}"
"$here/../scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${VL_JOBS:-4}"
work="$build/corpus"
mkdir -p "$work" "$here/regressions/terminal"
export QT_QPA_PLATFORM=offscreen
# Qt's own libraries are not instrumented; their allocations are not leaks of ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
"$build/fuzz_terminal" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -artifact_prefix="$here/regressions/terminal/" "$work" "$here/corpus/terminal"
