#!/usr/bin/env bash
# Status lookups before and after, in one run: builds the program of a base
# commit (default: where this branch left main) from git into
# build/bench-base, builds this tree, both with the optimised preset
# linux-release, and runs bench-status with both binaries.
# Usage: tools/bench-status/run.sh [base commit] [seconds to wait, default 10]
set -euo pipefail
cd "$(dirname "$0")/../.."
BASE="${1:-$(git merge-base HEAD main)}"
WAIT="${2:-10}"
src=build/bench-base/src
rm -rf "$src"
mkdir -p "$src"
git archive "$BASE" | tar -x -C "$src"
echo "== base $(git log -1 --format='%h %s' "$BASE")"
(cd "$src" && cmake --preset linux-release >/dev/null && cmake --build --preset linux-release -j2 --target quintava-pos-bridge >/dev/null)
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j2 --target bench-status >/dev/null
echo "== this tree $(git log -1 --format='%h %s')$(git diff --quiet HEAD || echo ' (with changes not committed)')"
build/linux-release/tools/bench-status/bench-status "$PWD/$src/build/linux-release/quintava-pos-bridge" "$WAIT"
