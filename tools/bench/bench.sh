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
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" ${shm:+"$shm"}
}
trap cleanup EXIT

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}
wait_ready() {
  for _ in $(seq 200); do curl -sf -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "no answer from $1" >&2; exit 1
}

# One bridge per data folder; each runs from a folder of its own (its log goes there).
# Runs in this shell, not in $( ), so that its pid reaches the clean-up; the port is left in $port.
start_bridge() {  # name data-folder -> $port
  local dir="$work/$1"
  port=$(free_port)
  mkdir -p "$dir" "$2"
  ln "$REL/quintava-pos-bridge" "$dir/quintava-pos-bridge" 2>/dev/null || cp "$REL/quintava-pos-bridge" "$dir/"
  (cd "$dir" && exec ./quintava-pos-bridge --no-tray --no-autostart --port "$port" --dir "$2" >/dev/null 2>&1) &
  pids+=($!)
  wait_ready "http://127.0.0.1:$port/version"
}

data="$work/main/cash-register-data"
mkdir -p "$data/executate" "$data/raspuns"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/executate/1234567.txt"
printf 'OK;Z=12|NR=345|BF=67\r\nNumeTipPlata=Cash;CodTipPlata=1;Suma=2,50\r\n' >"$data/raspuns/1234567.nrb"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/raspuns/1234567.txt"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/2345678.txt"
start_bridge main "$data"
P_MAIN=$port
start_bridge print-disk "$work/print-disk/cash-register-data"
P_DISK=$port
P_SHM=""
if [ -n "$shm" ]; then
  start_bridge print-shm "$shm/cash-register-data"
  P_SHM=$port
fi

# nginx with the same reply body as a static file.
P_NGINX=$(free_port)
ng="$work/nginx"
mkdir -p "$ng/www" "$ng/tmp"
curl -s "http://127.0.0.1:$P_MAIN/version" >"$ng/www/version.json"
chmod -R a+rX "$ng"
cat >"$ng/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $ng/nginx.pid;
error_log $ng/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $ng/tmp;
  proxy_temp_path $ng/tmp;
  fastcgi_temp_path $ng/tmp;
  uwsgi_temp_path $ng/tmp;
  scgi_temp_path $ng/tmp;
  server {
    listen 127.0.0.1:$P_NGINX;
    root $ng/www;
    default_type application/json;
  }
}
CONF
nginx -p "$ng" -c "$ng/nginx.conf" &
pids+=($!)
wait_ready "http://127.0.0.1:$P_NGINX/version.json"

# name url [wrk options...]: appends "name rps p50 p90 p99 non-ok" to results
results="$work/results.txt"
run_wrk() {
  local name=$1 url=$2 out
  shift 2
  out=$(wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency "$@" "$url")
  local rps p50 p90 p99 bad
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p90=$(awk '$1=="90%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx/ {print $NF} /^failed prints:/ {print $3}' <<<"$out" | paste -sd+ | bc 2>/dev/null || true)
  echo "$name $rps $p50 $p90 $p99 ${bad:-0}" >>"$results"
}

echo "== machine: $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr)"
echo "   load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   $(nginx -v 2>&1), $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2), $(hyperfine --version)"
echo "== wrk: $THREADS threads, $CONNS connections, ${DURATION} s per run, $ROUNDS rounds (median shown)"
for r in $(seq "$ROUNDS"); do
  run_wrk "bridge-/version" "http://127.0.0.1:$P_MAIN/version"
  run_wrk "nginx-/version.json" "http://127.0.0.1:$P_NGINX/version.json"
  run_wrk "bridge-/status-answered" "http://127.0.0.1:$P_MAIN/status/1234567"
  run_wrk "bridge-/status-pending" "http://127.0.0.1:$P_MAIN/status/2345678"
  run_wrk "bridge-/print-disk" "http://127.0.0.1:$P_DISK/print" -s tools/bench/print.lua
  if [ -n "$P_SHM" ]; then run_wrk "bridge-/print-memory" "http://127.0.0.1:$P_SHM/print" -s tools/bench/print.lua; fi
done
nginx_rps=$(awk '$1=="nginx-/version.json" {print $2}' "$results" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf '%-26s %10s %8s %10s %10s %10s %8s\n' target req/s ratio p50 p90 p99 not-ok
for name in bridge-/version nginx-/version.json bridge-/status-answered bridge-/status-pending bridge-/print-disk bridge-/print-memory; do
  grep -q "^$name " "$results" || continue
  # the round with the median requests per second
  line=$(grep "^$name " "$results" | sort -k2 -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}')
  read -r _ rps p50 p90 p99 bad <<<"$line"
  ratio=$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')
  printf '%-26s %10s %8s %10s %10s %10s %8s\n' "$name" "$rps" "$ratio" "$p50" "$p90" "$p99" "$bad"
done
echo "   (all rounds: $(awk '{printf "%s=%s ", $1, $2}' "$results"))"

echo "== memory (bench-memory, $PRINTS prints)"
TMPDIR="${shm:-$work}" "$REL/tools/bench/bench-memory" "$ROOT/$REL/quintava-pos-bridge" "$PRINTS"

echo "== start to first answer of /version (hyperfine, no detection: the data folder is given)"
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
