#!/usr/bin/env bash
# Builds the three builds and runs every test: native (with sanitizers),
# win64 under Wine, the product checks of the win32 executable and the
# end-to-end tests. Sets up the machine first (idempotent).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

tools/setup.sh

JOBS="${JOBS:-2}"
for preset in linux win64 win32; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$JOBS"
done

# One persistent wineserver for the whole run: every Wine start then costs ~0.1 s.
export WINEPREFIX="$ROOT/build/wineprefix"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 </dev/null || true
fi
wineserver -p >/dev/null 2>&1 </dev/null &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Start Wine's own services now: started later by a test, they would inherit its
# output pipe and keep ctest waiting for it after the test has ended.
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot >/dev/null 2>&1 </dev/null || true

status=0
echo "== native tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
ctest --preset linux || status=1
echo "== win64 tests under Wine"
ctest --preset win64 || status=1
echo "== win32 product checks"
tools/check-exe.sh build/win32/quintava-pos-bridge.exe build/win64/quintava-pos-bridge.exe || status=1
tools/check-signing.sh build/win32/quintava-pos-bridge.exe || status=1
for extra in tests/e2e/run.sh tools/fuzz/smoke.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra" || status=1
  fi
done
if [ "$status" = 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit "$status"
