#!/usr/bin/env bash
# Authenticode-signs a Windows executable with osslsigncode: sign.sh IN OUT
#   SIGN_CERT           PEM file: the code-signing certificate first, then the intermediate
#                       CA certificates up to (not including) the root
#   SIGN_KEY            PEM file: the certificate's private key
#   SIGN_KEY_PASSWORD   optional: the password of an encrypted SIGN_KEY
#   SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server; without it no timestamp is
#                       added (and the signature then counts only while the certificate is valid)
# IN and OUT may be the same file. OUT appears only once signing has succeeded.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: SIGN_CERT=chain.pem SIGN_KEY=key.pem [SIGN_TIMESTAMP_URL=url] $0 IN OUT" >&2
  exit 2
fi
in=$1 out=$2
fail() { echo "sign: $*" >&2; exit 1; }
[ -f "$in" ] || fail "$in does not exist"
[ -n "${SIGN_CERT:-}" ] && [ -f "$SIGN_CERT" ] || fail "SIGN_CERT must name the PEM certificate chain"
[ -n "${SIGN_KEY:-}" ] && [ -f "$SIGN_KEY" ] || fail "SIGN_KEY must name the PEM private key"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (tools/setup.sh installs it)"

# The description Windows shows in its prompts: the program's display name.
root="$(cd "$(dirname "$0")/../.." && pwd)"
name=$(sed -n 's/.*kDisplayName = "\([^"]*\)".*/\1/p' "$root/bridge/identity.h")

work=$(mktemp -d)
partial="$out.signing"  # beside OUT, so that the last step is a rename
trap 'rm -rf "$work" "$partial"' EXIT
args=(sign -h sha256 -n "$name" -certs "$SIGN_CERT" -key "$SIGN_KEY")
if [ -n "${SIGN_KEY_PASSWORD:-}" ]; then
  (umask 077 && printf '%s' "$SIGN_KEY_PASSWORD" >"$work/pass")
  args+=(-readpass "$work/pass")
fi
if [ -n "${SIGN_TIMESTAMP_URL:-}" ]; then args+=(-ts "$SIGN_TIMESTAMP_URL"); fi
osslsigncode "${args[@]}" -in "$in" -out "$partial" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "signing $in failed"; }
mv -f "$partial" "$out"
echo "sign: $out signed${SIGN_TIMESTAMP_URL:+ and timestamped}"
