#!/usr/bin/env bash
# Builds the native bridge and runs it with the fiscal-driver simulator on a demo
# data folder (demo-data/, ignored by git), and serves the test page with the
# page client on 127.0.0.1 (a browser loads no module into a page opened from a
# file). Ctrl+C stops everything.
#   QPB_PORT=7788        port of the bridge
#   QPB_PAGE_PORT=7790   port where the test page is served on 127.0.0.1
#   SIM_ARGS="..."       extra simulator options, e.g. "--answer cancelled", "--hold"
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PORT="${QPB_PORT:-7788}"
PAGE_PORT="${QPB_PAGE_PORT:-7790}"

tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j"${JOBS:-2}" --target quintava-pos-bridge fiscal-driver-sim

DEMO="$ROOT/demo-data"
DATA="$DEMO/cash-register-data"
SETTINGS="$DEMO/quintava-pos-bridge.json"
mkdir -p "$DATA"
# The demo's own settings: the update check goes to a local address where nothing
# answers, so the demo never contacts the update server.
if [ ! -f "$SETTINGS" ]; then
  printf '{\n  "dir": "",\n  "port": 7788,\n  "update_url": "http://127.0.0.1:9/bridge/latest.json"\n}\n' >"$SETTINGS"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck disable=SC2086 # SIM_ARGS holds several options
build/linux/tools/simulator/fiscal-driver-sim --dir "$DATA" --delay 1500 ${SIM_ARGS:-} &
pids+=($!)

page_url=""
if command -v python3 >/dev/null; then
  python3 -m http.server "$PAGE_PORT" --bind 127.0.0.1 --directory "$ROOT/web" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
  if kill -0 "${pids[-1]}" 2>/dev/null; then page_url="http://127.0.0.1:$PAGE_PORT/test.html"; fi
fi
query=""
[ "$PORT" = 7788 ] || query="?bridge=http://127.0.0.1:$PORT"

cat <<MSG

== Quintava POS bridge demo
   data folder:  $DATA
   settings:     $SETTINGS
   log:          $ROOT/build/linux/quintava-pos-bridge.log (also echoed below)
MSG
if [ -n "$page_url" ]; then
  echo "   test page:    $page_url$query"
else
  echo "   test page:    serve $ROOT/web on a loopback address (it could not be served here) and open test.html$query"
fi
cat <<MSG
   Open the test page and press "Trimite bonul": the simulator executes the receipt
   after 1.5 s and the page shows the parsed answer. Ctrl+C stops the bridge and the simulator.

MSG

build/linux/quintava-pos-bridge --dev --no-tray --no-autostart --port "$PORT" --dir "$DATA" --config "$SETTINGS"
