#!/usr/bin/env bash
# Builds every libFuzzer target with clang (-fsanitize=fuzzer,address,undefined)
# into build-fuzz/ (or $VL_FUZZ_BUILD_DIR) and runs each for SECONDS (default 30).
# Fails on any crash, hang (an input slower than 2 s), leak or sanitizer report;
# the failing input is copied to fuzz/failures/<target>/ to be kept under
# fuzz/regressions/<target>/ once understood.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
"$here/scripts/install-deps.sh"
build="${VL_FUZZ_BUILD_DIR:-$here/build-fuzz}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF -DVL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${VL_JOBS:-$(nproc)}" --target vl_fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n 's/^ *\(fuzz_[a-z0-9_]*\):.*/\1/p' "$here/fuzz/targets.cmake"))
fi
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=0
for t in "${targets[@]}"; do
  short="${t#fuzz_}"
  work="$(mktemp -d)"
  cp -r "$here/fuzz/corpus/$short/." "$work/" 2>/dev/null || true
  [ -d "$here/fuzz/regressions/$short" ] && cp -r "$here/fuzz/regressions/$short/." "$work/"
  mkdir -p "$build/artifacts/$short"
  echo "== $t: $seconds s"
  if ! "$build/fuzz/$t" "$work" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/artifacts/$short/" \
      >"$build/artifacts/$short/log.txt" 2>&1; then
    failed=1
    tail -40 "$build/artifacts/$short/log.txt"
    mkdir -p "$here/fuzz/failures/$short"
    cp "$build/artifacts/$short/"{crash,timeout,leak,oom,slow-unit}-* "$here/fuzz/failures/$short/" 2>/dev/null || true
    echo "FAILED: $t (inputs in fuzz/failures/$short/)"
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/artifacts/$short/log.txt" | tail -1
  fi
  rm -rf "$work"
done
exit $failed
