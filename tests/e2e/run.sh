#!/usr/bin/env bash
# End-to-end tests: the fiscal-driver simulator, the HTTP API description against
# the running bridge, the page client's package and types (tsc), the page client
# and the POS test page in headless Chromium, and the win64 build under Wine.
# Needs build/linux and build/win64 (tools/test.sh builds them).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(cd ../.. && pwd)
LINUX_BUILD="${QPB_LINUX_BUILD:-$ROOT/build/linux}"
WIN64_BUILD="${QPB_WIN64_BUILD:-$ROOT/build/win64}"

for f in "$LINUX_BUILD/quintava-pos-bridge" "$LINUX_BUILD/tools/simulator/fiscal-driver-sim" \
         "$WIN64_BUILD/quintava-pos-bridge.exe" "$WIN64_BUILD/tools/simulator/fiscal-driver-sim.exe" \
         /usr/bin/chromium; do
  [ -x "$f" ] || { echo "e2e: missing $f (run tools/test.sh, which builds and sets up everything)" >&2; exit 1; }
done
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

# One file at a time: the machine is small, and the browser and Wine are heavy.
exec node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec \
  simulator.test.js openapi.test.js package.test.js client.test.js browser.test.js wine.test.js
