#!/usr/bin/env bash
# Two builds of the program side by side in one run: an earlier commit (built
# from git into a temporary worktree with the linux-release preset) and the
# working tree, beside nginx. Not a test: it prints figures.
#   1. own memory (RssAnon), threads and descriptors, idle and with 1,000
#      keep-alive connections and 500 waiting status requests (bench-memory);
#   2. wrk against GET /version and GET /status/<id> (answered) of both builds
#      and nginx's static copy of /version, alternating, median of the rounds;
#   3. start to first answer of /version (first-answer's own clock, and hyperfine
#      around it).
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
. tools/bench/common.sh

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
seed_answered_receipt "$data"
start_bridge before "$OLD_BIN" "$data"
P_OLD=$port
start_bridge after "$NEW_BIN" "$data"
P_NEW=$port
start_nginx "$P_NEW"

echo "== wrk: $THREADS threads, $CONNS connections, ${DURATION} s per run, $ROUNDS rounds (median shown)"
for _ in $(seq "$ROUNDS"); do
  run_wrk nginx-/version.json "http://127.0.0.1:$P_NGINX/version.json"
  run_wrk before-/version "http://127.0.0.1:$P_OLD/version"
  run_wrk after-/version "http://127.0.0.1:$P_NEW/version"
  run_wrk before-/status "http://127.0.0.1:$P_OLD/status/1234567"
  run_wrk after-/status "http://127.0.0.1:$P_NEW/status/1234567"
done
nginx_rps=$(median nginx-/version.json | cut -d' ' -f2)
printf '   %-22s %10s %8s %10s %10s %8s\n' target req/s nginx p50 p99 not-ok
for name in nginx-/version.json before-/version after-/version before-/status after-/status; do
  read -r _ rps p50 _ p99 bad <<<"$(median "$name")"
  printf '   %-22s %10s %8s %10s %10s %8s\n' "$name" "$rps" "$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a / b}')" \
    "$p50" "$p99" "$bad"
done
echo "   (all rounds: $(awk '{printf "%s=%s ", $1, $2}' "$results"))"

echo "== start to first answer of /version (hyperfine, 30 runs)"
for side in before after; do
  bin=$OLD_BIN
  [ "$side" = after ] && bin=$NEW_BIN
  echo "-- $side"
  start_to_answer "$bin"
  hyperfine -N --warmup 3 --runs 30 "$REL/tools/bench/first-answer $bin" 2>/dev/null | sed -n '/Time/,/Range/p'
done
