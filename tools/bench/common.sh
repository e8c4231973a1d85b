# shellcheck shell=bash disable=SC2154  # work comes from the sourcing script
# Shared by bench.sh and compare.sh, sourced from the repository root after `set -euo pipefail`
# and after the script has made its scratch folder $work (and, in bench.sh, $shm).
# Every process started here lands in $pids, which the clean-up on exit stops.
# Uses REL, THREADS, CONNS and DURATION; wrk's figures go to $results.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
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

# A receipt 1234567 the driver has executed and answered, in the data folder given.
seed_answered_receipt() {  # data-folder
  mkdir -p "$1/executate" "$1/raspuns"
  printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$1/executate/1234567.txt"
  printf 'OK;Z=12|NR=345|BF=67\r\nNumeTipPlata=Cash;CodTipPlata=1;Suma=2,50\r\n' >"$1/raspuns/1234567.nrb"
  printf 'S,1,______,_,__;Paine;1;2,50\r\nT,1,______,_,__;;2,50\r\n' >"$1/raspuns/1234567.txt"
}

# One bridge per data folder; each runs from a folder of its own (its log goes there).
# Runs in the calling shell, not in $( ), so that its pid reaches the clean-up; the port is left in $port.
start_bridge() {  # name binary data-folder -> $port
  local dir="$work/$1"
  port=$(free_port)
  mkdir -p "$dir" "$3"
  ln "$2" "$dir/quintava-pos-bridge" 2>/dev/null || cp "$2" "$dir/quintava-pos-bridge"
  (cd "$dir" && exec ./quintava-pos-bridge --no-tray --no-autostart --port "$port" --dir "$3" >/dev/null 2>&1) &
  pids+=($!)
  wait_ready "http://127.0.0.1:$port/version"
}

# nginx serving the bridge's /version reply as a static file, the reference for wrk's figures.
# Runs in the calling shell like start_bridge; the port is left in $P_NGINX.
start_nginx() {  # port of a running bridge -> $P_NGINX
  local ng="$work/nginx"
  P_NGINX=$(free_port)
  mkdir -p "$ng/www" "$ng/tmp"
  curl -s "http://127.0.0.1:$1/version" >"$ng/www/version.json"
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
}

# name url [wrk options...]: appends "name rps p50 p90 p99 not-ok" to $results;
# not-ok counts non-2xx answers and the failed prints print.lua reports.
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
# The line of $results for the round of name with the median requests per second.
median() {  # name
  grep "^$1 " "$results" | sort -k2 -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'
}

# Start to first answer by first-answer's own clock (from starting the program
# to the reply of /version), 30 runs; hyperfine's time adds the harness around it.
start_to_answer() {  # binary
  local runs=()
  for _ in $(seq 30); do
    runs+=("$("$REL/tools/bench/first-answer" "$1" 2>&1 >/dev/null | awk '/first answer/ {print $(NF-1)}')")
  done
  printf '%s\n' "${runs[@]}" | sort -n | awk '{a[NR]=$1} END {printf "   start to answer (own clock, %d runs): median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", NR, a[int((NR+1)/2)], a[1], a[NR]}'
}
