#!/usr/bin/env bash
# Signing round trip: makes a throwaway root CA, an intermediate CA and a
# code-signing certificate, signs the product with tools/release/sign.sh and
# checks the signature with osslsigncode against that root. A copy with one
# byte changed, and a check against a foreign root, must both fail. A key kept
# encrypted signs too, with IN and OUT the same file.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build/win32/quintava-pos-bridge.exe}"
fail() { echo "check-signing: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "$exe does not exist"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ssl() { openssl "$@" >/dev/null 2>&1 || fail "openssl $1 failed"; }
newCA() {  # name, issuer (empty: self-signed)
  ssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Throwaway $1"
  printf 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' >"$1.ext"
  if [ -z "$2" ]; then
    ssl x509 -req -in "$1.csr" -signkey "$1.key" -days 2 -extfile "$1.ext" -out "$1.pem"
  else
    ssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 -extfile "$1.ext" -out "$1.pem"
  fi
}
newCA root ""
newCA intermediate root
newCA foreign ""
ssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Throwaway code signer/O=Quintava"
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
ssl x509 -req -in signer.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem
cat signer.pem intermediate.pem >chain.pem
cd - >/dev/null

# Without a key nothing is written.
if SIGN_CERT="$work/chain.pem" SIGN_KEY="$work/missing.key" tools/release/sign.sh "$exe" "$work/unsigned.exe" 2>/dev/null; then
  fail "sign.sh succeeded without a key"
fi
[ ! -e "$work/unsigned.exe" ] || fail "sign.sh left an output file after failing"

env -u SIGN_TIMESTAMP_URL SIGN_CERT="$work/chain.pem" SIGN_KEY="$work/signer.key" \
  tools/release/sign.sh "$exe" "$work/signed.exe" >/dev/null
verify() { osslsigncode verify -CAfile "$1" -in "$2" >"$work/verify.log" 2>&1; }
verify "$work/root.pem" "$work/signed.exe" || { cat "$work/verify.log" >&2; fail "the signature does not verify"; }
grep -q "Throwaway code signer" "$work/verify.log" || fail "the signature does not name the signer"
grep -q "Throwaway intermediate" "$work/verify.log" || fail "the intermediate certificate is not embedded"
if grep -qi "Timestamp Server Signature verification: ok" "$work/verify.log"; then
  fail "a timestamp was added without SIGN_TIMESTAMP_URL"
fi
if verify "$work/foreign.pem" "$work/signed.exe"; then fail "the signature verified against a foreign root"; fi

# A key kept encrypted, with its password in SIGN_KEY_PASSWORD; signing in place.
openssl pkey -in "$work/signer.key" -aes256 -passout pass:throwaway-secret -out "$work/locked.key" 2>/dev/null ||
  fail "openssl pkey failed"
cp "$exe" "$work/inplace.exe"
env -u SIGN_TIMESTAMP_URL SIGN_CERT="$work/chain.pem" SIGN_KEY="$work/locked.key" SIGN_KEY_PASSWORD=throwaway-secret \
  tools/release/sign.sh "$work/inplace.exe" "$work/inplace.exe" >/dev/null
verify "$work/root.pem" "$work/inplace.exe" || { cat "$work/verify.log" >&2; fail "signing with an encrypted key failed"; }
# One byte of the program changed (inside the code, after the headers).
cp "$work/signed.exe" "$work/tampered.exe"
at=$(($(stat -c %s "$exe") / 2))
orig=$(od -An -tu1 -j "$at" -N1 "$work/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((orig + 1) % 256)))" | dd of="$work/tampered.exe" bs=1 seek="$at" conv=notrunc 2>/dev/null
if verify "$work/root.pem" "$work/tampered.exe"; then fail "a changed program still verified"; fi
echo "check-signing: $exe signed and verified against a throwaway root; changed copy and foreign root refused"
