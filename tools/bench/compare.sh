#!/usr/bin/env bash
# Two builds of the program side by side in one run: an earlier commit (built
# from git into a temporary worktree with the linux-release preset) and the
# working tree, beside nginx. Not a test: it prints figures.
#   1. own memory (RssAnon), threads and descriptors, idle and with 1,000
#      keep-alive connections and 500 waiting status requests (bench-memory);
#   2. wrk against GET /version and GET /status/<id> (answered) of both builds
#      and nginx's static copy of /version, alternating, median of the rounds;
#   3. start to first answer of /version (hyperfine, first-answer).
# Usage: tools/bench/compare.sh [BEFORE, a commit; default HEAD~1]
# Settings (environment): DURATION=5 (s per wrk run), CONNS=32, THREADS=2, ROUNDS=3, PRINTS=1000
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BEFORE="${1:-HEAD~1}"
DURATION="${DURATION:-5}"
CONNS="${CONNS:-32}"
THREADS="${THREADS:-2}"
ROUNDS="${ROUNDS:-3}"
PRINTS="${PRINTS:-1000}"
REL=build/linux-release
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-/work}" CCACHE_NOHASHDIR=1

rev=$(git rev-parse --short "$BEFORE")
old="/tmp/qpb-before-$rev"
if [ ! -d "$old" ]; then git worktree add --detach "$old" "$rev" >/dev/null; fi
(cd "$old" && cmake --preset linux-release >/dev/null && cmake --build --preset linux-release -j2 --target quintava-pos-bridge >/dev/null)
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j2 --target quintava-pos-bridge bench-memory first-answer >/dev/null
OLD_BIN="$old/$REL/quintava-pos-bridge"
NEW_BIN="$ROOT/$REL/quintava-pos-bridge"

work=$(mktemp -d /tmp/qpb-compare.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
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
start_bridge() {  # name binary data-folder -> port
  local dir="$work/$1" port
  port=$(free_port)
  mkdir -p "$dir"
  cp "$2" "$dir/quintava-pos-bridge"
  (cd "$dir" && exec ./quintava-pos-bridge --no-tray --no-autostart --port "$port" --dir "$3" >/dev/null 2>&1) &
  pids+=($!)
  wait_ready "http://127.0.0.1:$port/version"
  echo "$port"
}

echo "== before: $rev ($(git log -1 --format=%s "$rev")); after: working tree of $(git rev-parse --short HEAD)"
echo "   $(nproc) CPUs, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== memory, threads, descriptors (bench-memory, $PRINTS prints)"
for side in before after; do
  bin=$OLD_BIN
  [ "$side" = after ] && bin=$NEW_BIN
  echo "-- $side"
  TMPDIR="$work" "$REL/tools/bench/bench-memory" "$bin" "$PRINTS" | sed 's/^/   /'
done

data="$work/cash-register-data"
mkdir -p "$data/executate" "$data/raspuns"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/executate/1234567.txt"
printf 'OK;Z=12|NR=345|BF=67\r\nNumeTipPlata=Cash;CodTipPlata=1;Suma=2,50\r\n' >"$data/raspuns/1234567.nrb"
printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$data/raspuns/1234567.txt"
P_OLD=$(start_bridge before "$OLD_BIN" "$data")
P_NEW=$(start_bridge after "$NEW_BIN" "$data")

P_NGINX=$(free_port)
ng="$work/nginx"
mkdir -p "$ng/www" "$ng/tmp"
curl -s "http://127.0.0.1:$P_NEW/version" >"$ng/www/version.json"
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

results="$work/results.txt"
run_wrk() {  # name url
  local out rps p50 p99 bad
  out=$(wrk -t"$THREADS" -c"$CONNS" -d"${DURATION}s" --latency "$2")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  bad=$(awk '/Non-2xx or 3xx/ {print $NF}' <<<"$out")
  echo "$1 $rps $p50 $p99 ${bad:-0}" >>"$results"
}
echo "== wrk: $THREADS threads, $CONNS connections, ${DURATION} s per run, $ROUNDS rounds (median shown)"
for _ in $(seq "$ROUNDS"); do
  run_wrk nginx-/version.json "http://127.0.0.1:$P_NGINX/version.json"
  run_wrk before-/version "http://127.0.0.1:$P_OLD/version"
  run_wrk after-/version "http://127.0.0.1:$P_NEW/version"
  run_wrk before-/status "http://127.0.0.1:$P_OLD/status/1234567"
  run_wrk after-/status "http://127.0.0.1:$P_NEW/status/1234567"
done
median() { grep "^$1 " "$results" | sort -k2 -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'; }
nginx_rps=$(median nginx-/version.json | cut -d' ' -f2)
printf '   %-22s %10s %8s %10s %10s %8s\n' target req/s nginx p50 p99 not-ok
for name in nginx-/version.json before-/version after-/version before-/status after-/status; do
  read -r _ rps p50 p99 bad <<<"$(median "$name")"
  printf '   %-22s %10s %8s %10s %10s %8s\n' "$name" "$rps" "$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')" \
    "$p50" "$p99" "$bad"
done
echo "   (all rounds: $(awk '{printf "%s=%s ", $1, $2}' "$results"))"

echo "== start to first answer of /version (hyperfine, 30 runs)"
for side in before after; do
  bin=$OLD_BIN
  [ "$side" = after ] && bin=$NEW_BIN
  echo "-- $side"
  hyperfine -N --warmup 3 --runs 30 "$REL/tools/bench/first-answer $bin" 2>/dev/null | sed -n '/Time/,/Range/p'
done
