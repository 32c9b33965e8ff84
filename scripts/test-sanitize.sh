#!/usr/bin/env bash
# Builds the whole program and its tests a second time, under AddressSanitizer
# and UndefinedBehaviorSanitizer, into build-asan/ (or $VL_ASAN_BUILD_DIR), and
# runs the suite there. Any sanitizer report ends its test with a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
export VL_BUILD_DIR="${VL_ASAN_BUILD_DIR:-$here/build-asan}"
# Leak checks stay off here: Qt, fontconfig and Mesa keep caches for the
# process lifetime that LeakSanitizer would report on every test.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVL_BUILD_BENCH=OFF
exec "$here/scripts/test.sh" "$@"
