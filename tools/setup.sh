#!/usr/bin/env bash
# Installs every build and test dependency with apt-get (and npm for the test tools).
# Idempotent: packages already present are not installed again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(cmake make g++ pkg-config git
      g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      wine64 wine
      libboost1.81-dev nlohmann-json3-dev libgtest-dev
      libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
      libcurl4 libssl3  # libcurl.so.4 and libcrypto.so.3, which the Linux build opens at run time
      clang libclang-rt-14-dev
      chromium xvfb xauth x11-apps imagemagick
      nginx wrk hyperfine python3 locales
      icoutils osslsigncode)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null; then
  echo "npm is missing: install Node.js 20 with npm" >&2; exit 1
fi

# JavaScript test tools (browser driver, OpenAPI validator, TypeScript), pinned by
# package-lock.json; installed again when the lock file is newer than the install.
if [ -f tests/e2e/package.json ] && { [ ! -d tests/e2e/node_modules ] ||
     [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; }; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
