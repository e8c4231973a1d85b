#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine with the project's own prefix.
# tools/test.sh keeps a persistent wineserver running so each start is quick.
export WINEPREFIX="${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
exec wine "$@"
