#!/usr/bin/env bash
# Builds the release: the 32-bit Windows product with the release key built
# in, code-signed when a certificate is given.
#   tools/release/build.sh PUBLIC_KEY.pem [OUT_DIR]
# PUBLIC_KEY.pem is the public half of the release key pair (openssl ec -pubout).
# With SIGN_CERT set, tools/release/sign.sh signs the executable (SIGN_CERT,
# SIGN_KEY as PEM files, SIGN_TIMESTAMP_URL optional); without it the
# executable is copied unsigned. Prints the path of the finished executable.
set -euo pipefail
key=${1:-}
out=$(realpath -m "${2:-build/release}")
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "$key" ]; then
  echo "usage: $0 PUBLIC_KEY.pem [OUT_DIR]" >&2
  echo "$0: a release is never built without the key its updates are checked with" >&2
  exit 2
fi
if [ ! -f "$key" ]; then
  echo "$0: no key file $key" >&2
  exit 2
fi
if grep -q "PRIVATE KEY" "$key"; then
  echo "$0: $key holds a private key; give the public half (openssl ec -in KEY -pubout)" >&2
  exit 2
fi
key=$(realpath "$key")
cd "$root"

# A folder of its own, so that the key does not stay in the cache of the test builds.
dir=build/release-win32
cmake --preset win32 -B "$dir" -DQPB_UPDATE_KEY="$key" >/dev/null
cmake --build "$dir" -j"${JOBS:-2}"
mkdir -p "$out"
exe="$dir/quintava-pos-bridge.exe"
if [ -n "${SIGN_CERT:-}" ]; then
  [ -x tools/release/sign.sh ] || { echo "$0: SIGN_CERT given but tools/release/sign.sh is missing" >&2; exit 1; }
  tools/release/sign.sh "$exe" "$out/quintava-pos-bridge.exe"
else
  echo "$0: SIGN_CERT not set, the executable is not code-signed" >&2
  cp "$exe" "$out/quintava-pos-bridge.exe"
fi
echo "$out/quintava-pos-bridge.exe"
