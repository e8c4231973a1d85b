#!/usr/bin/env bash
# Smoke test of the fuzz targets: builds them with clang in build/fuzz and runs
# each for a few seconds from its seeds; fails on any crash.
set -euo pipefail
exec "$(dirname "$0")/run.sh" "${FUZZ_SMOKE_SECONDS:-5}"
