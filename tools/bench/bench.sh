#!/usr/bin/env bash
# Benchmarks of the optimised native build (preset linux-release), on loopback.
# Not a test: it prints figures.
#   1. wrk against GET /version, GET /status/<id> (answered, and pending) and
#      POST /print (data folder on disk, and on a memory-backed folder), and
#      against nginx serving the same /version reply as a static file, with
#      the same load, alternating round by round; the median of the rounds.
#   2. resident memory idle, after 10,000 prints, and with 1,500 connections (bench-memory);
#   3. time from process start to the first answer of /version (hyperfine, first-answer);
#   4. size of the stripped 32-bit Windows executable.
# Settings (environment): DURATION=10 (s per wrk run), CONNS=32, THREADS=2,
# ROUNDS=3, PRINTS=10000, EXE=build/win32/quintava-pos-bridge.exe
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
DURATION="${DURATION:-10}"
CONNS="${CONNS:-32}"
THREADS="${THREADS:-2}"
ROUNDS="${ROUNDS:-3}"
PRINTS="${PRINTS:-10000}"
EXE="${EXE:-build/win32/quintava-pos-bridge.exe}"
REL=build/linux-release

cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j2 --target quintava-pos-bridge bench-memory first-answer >/dev/null

work=$(mktemp -d /tmp/qpb-bench.XXXXXX)
chmod 755 "$work"
shm=""
if [ -w /dev/shm ]; then shm=$(mktemp -d /dev/shm/qpb-bench.XXXXXX); fi
. tools/bench/common.sh

data="$work/main/cash-register-data"
seed_answered_receipt "$data"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/2345678.txt"
BIN="$REL/quintava-pos-bridge"
start_bridge main "$BIN" "$data"
P_MAIN=$port
start_bridge print-disk "$BIN" "$work/print-disk/cash-register-data"
P_DISK=$port
P_SHM=""
if [ -n "$shm" ]; then
  start_bridge print-shm "$BIN" "$shm/cash-register-data"
  P_SHM=$port
fi

start_nginx "$P_MAIN"

echo "== machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr)"
echo "   load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   $(nginx -v 2>&1), $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2), $(hyperfine --version)"
echo "== wrk: $THREADS threads, $CONNS connections, ${DURATION} s per run, $ROUNDS rounds (median shown)"
for _ in $(seq "$ROUNDS"); do
  run_wrk "bridge-/version" "http://127.0.0.1:$P_MAIN/version"
  run_wrk "nginx-/version.json" "http://127.0.0.1:$P_NGINX/version.json"
  run_wrk "bridge-/status-answered" "http://127.0.0.1:$P_MAIN/status/1234567"
  run_wrk "bridge-/status-pending" "http://127.0.0.1:$P_MAIN/status/2345678"
  run_wrk "bridge-/print-disk" "http://127.0.0.1:$P_DISK/print" -s tools/bench/print.lua
  if [ -n "$P_SHM" ]; then run_wrk "bridge-/print-memory" "http://127.0.0.1:$P_SHM/print" -s tools/bench/print.lua; fi
done
nginx_rps=$(median nginx-/version.json | cut -d' ' -f2)
printf '%-26s %10s %8s %10s %10s %10s %8s\n' target req/s ratio p50 p90 p99 not-ok
for name in bridge-/version nginx-/version.json bridge-/status-answered bridge-/status-pending bridge-/print-disk bridge-/print-memory; do
  grep -q "^$name " "$results" || continue
  read -r _ rps p50 p90 p99 bad <<<"$(median "$name")"
  ratio=$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')
  printf '%-26s %10s %8s %10s %10s %10s %8s\n' "$name" "$rps" "$ratio" "$p50" "$p90" "$p99" "$bad"
done
echo "   (all rounds: $(awk '{printf "%s=%s ", $1, $2}' "$results"))"

echo "== memory (bench-memory, $PRINTS prints)"
TMPDIR="${shm:-$work}" "$REL/tools/bench/bench-memory" "$ROOT/$REL/quintava-pos-bridge" "$PRINTS"

echo "== start to first answer of /version (no detection: the data folder is given)"
start_to_answer "$ROOT/$REL/quintava-pos-bridge"
hyperfine -N --warmup 3 --runs 30 --export-json "$work/start.json" \
  "$REL/tools/bench/first-answer $ROOT/$REL/quintava-pos-bridge" 2>/dev/null | sed -n '/Time/,/Range/p'

echo "== stripped 32-bit Windows executable"
if [ -f "$EXE" ]; then
  echo "$EXE: $(stat -c %s "$EXE") bytes ($(awk -v s="$(stat -c %s "$EXE")" 'BEGIN {printf "%.2f", s / 1048576}') MiB), built $(date -r "$EXE" '+%F %T')"
else
  echo "$EXE missing: build it with cmake --preset win32 && cmake --build --preset win32"
fi

# With BEFORE=<commit>: that commit's build beside this one (tools/bench/compare.sh).
if [ -n "${BEFORE:-}" ]; then
  echo "== before and after (tools/bench/compare.sh $BEFORE)"
  tools/bench/compare.sh "$BEFORE"
fi
