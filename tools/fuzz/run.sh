#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a set time:
#   tools/fuzz/run.sh [seconds per target, default 60] [target ...]
# Prints executions and crashes per target and exits non-zero when any target
# crashed, leaked, ran out of memory or timed out. New inputs go to
# build/fuzz/corpus/<target>; the seeds in tools/fuzz/corpus/<target> are
# only read. A crashing input lands in build/fuzz/artifacts/<target>/ and can
# be replayed with: build/fuzz/tools/fuzz/fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(nrb receipt_body config_body config cmdline manifest http_request)
BUILD=build/fuzz
JOBS="${JOBS:-2}"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DQPB_FUZZ=ON -DQPB_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target fuzzers -j"$JOBS" >/dev/null

# Receipt files are flushed to disk at every print; a memory-backed folder keeps that cheap.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
printf '%-14s %12s %9s %8s  %s\n' target executions exec/s crashes note
for t in "${TARGETS[@]}"; do
  exe="$BUILD/tools/fuzz/fuzz_$t"
  work="$BUILD/corpus/$t"
  art="$BUILD/artifacts/$t"
  log="$BUILD/fuzz_$t.log"
  mkdir -p "$work"
  rm -rf "$art" && mkdir -p "$art"
  set +e
  # Inputs as long as the endpoints read (a receipt body: 256 KiB).
  "$exe" -max_total_time="$SECONDS_PER_TARGET" -max_len=262144 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$art/" "$work" "tools/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  crashes=$(find "$art" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' -o -name 'timeout-*' \) | wc -l)
  note=""
  if [ "$rc" != 0 ] || [ "$crashes" != 0 ]; then
    failed=1
    [ "$crashes" != 0 ] || crashes="?"
    note="exit $rc, see $log and $art/ (the first crash stops a target)"
  fi
  printf '%-14s %12s %9s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$crashes" "$note"
done
exit "$failed"
