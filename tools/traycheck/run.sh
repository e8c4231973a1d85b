#!/usr/bin/env bash
# The tray of the real Windows executable under Wine on a virtual X screen:
#  1. started with a missing data folder: an orange icon is shown;
#  2. the POS page sets an existing folder: the icon turns green, no restart;
#  3. the menu opens on the icon and its last entry quits: "exit" is logged,
#     status 0, the icon is gone;
#  4. started with an existing folder: green at once; the end of the Windows
#     session runs the shutdown once, status 0.
# Screenshots are kept in the work folder. Usage: run.sh BRIDGE.exe TRAYPOKE.exe WORKDIR
set -euo pipefail
exe=$(realpath "$1") poke=$(realpath "$2") work=$3
mkdir -p "$work"
work=$(realpath "$work")
prefix="$work/prefix"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
bridge=""
cleanup() {
  [ -n "$bridge" ] && kill "$bridge" 2>/dev/null || true
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# A prefix of its own, whose desktop process (the one that shows tray icons)
# starts on this screen.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi
wineserver -k >/dev/null 2>&1 || true

fail() { echo "tray check: $*" >&2; exit 1; }
shot() { xwd -root -silent | convert xwd:- "$work/$1.png"; }
# Pixels of exactly this colour on the screen.
count() { convert "$work/$1.png" txt:- | grep -ci "#$2" || true; }
green=1F8A4C orange=E07B1A
# Waits until the screen shows the wanted disc colour and not the other one.
expect_icon() {
  local name=$1 want=$2 other=$3
  local n_want=0 n_other=0
  for _ in $(seq 40); do
    shot "$name"
    n_want=$(count "$name" "$want") n_other=$(count "$name" "$other")
    if [ "$n_want" -ge 20 ] && [ "$n_other" -eq 0 ]; then
      echo "tray check: $name: $n_want pixels of #$want"
      return 0
    fi
    sleep 0.5
  done
  fail "$name: expected the #$want icon ($n_want pixels of it, $n_other of #$other)"
}
wait_health() {
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && return 0
    sleep 0.2
  done
  fail "the bridge did not answer on port $port"
}
wait_exit() {
  local status=0
  for _ in $(seq 100); do
    kill -0 "$bridge" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$bridge" 2>/dev/null && fail "the bridge did not end"
  wait "$bridge" || status=$?
  bridge=""
  [ "$status" = 0 ] || fail "exit status $status, want 0"
  [ "$(tail -n1 "$app/quintava-pos-bridge.log" | cut -d' ' -f3-)" = "exit" ] || fail "the log does not end with exit"
  [ "$(grep -c ' exit$' "$app/quintava-pos-bridge.log")" = 1 ] || fail "exit logged more than once"
}

app="$work/app"
rm -rf "$app" "$WINEPREFIX/drive_c/traycheck-data"
mkdir -p "$app" "$WINEPREFIX/drive_c/traycheck-data"
cp "$exe" "$app/quintava-pos-bridge.exe"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# 1, 2.
wine "$app/quintava-pos-bridge.exe" -port "$port" -no-autostart -dir 'C:\traycheck-missing' </dev/null >/dev/null 2>&1 &
bridge=$!
wait_health
expect_icon missing-folder "$orange" "$green"
reply=$(curl -sf -X POST -d '{"dir":" C:/traycheck-data/ "}' "http://127.0.0.1:$port/config")
[ "$reply" = '{"dir":"C:\\traycheck-data","ok":true}' ] || fail "POST /config answered $reply"
expect_icon folder-set "$green" "$orange"

# 3. The last entry of the menu is the exit.
wine "$poke" menu
wine "$poke" key up
shot menu-open
wine "$poke" key enter
wait_exit
shot after-exit
[ "$(count after-exit "$green")" -eq 0 ] || fail "the icon is still shown after the exit"
echo "tray check: menu exit: status 0, \"exit\" logged, icon removed"

# 4.
rm -f "$app/quintava-pos-bridge.log"
wine "$app/quintava-pos-bridge.exe" -port "$port" -no-autostart -dir 'C:\traycheck-data' </dev/null >/dev/null 2>&1 &
bridge=$!
wait_health
expect_icon folder-at-start "$green" "$orange"
wine "$poke" endsession
wait_exit
echo "tray check: end of session: status 0, \"exit\" logged once"
echo "tray check: passed (screenshots in $work)"
