#!/usr/bin/env bash
# Checks the product: a 32-bit x86 Windows GUI executable that imports only
# functions Windows 7 SP1 has (tools/win7-imports.txt; everything else is linked
# in statically) and carries its manifest, version information and icon.
# Further executables given after it (the win64 build) get the resource check.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${1:-build/win32/quintava-pos-bridge.exe}"
shift || true
fail() { echo "check-exe: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "$exe does not exist"
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q "file format pei-i386" <<<"$dump" || fail "$exe is not a PE32 i386 image"
grep -Eq "^Subsystem[[:space:]]+00000002" <<<"$dump" || fail "$exe is not a GUI-subsystem program"

# Every imported function, as DLL!function (DLL!#ordinal for an import by number).
imports=$(awk '
  /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { next }
  dll != "" && /^\t[0-9a-f]+\t/ {
    if ($2 == "<none>" || $3 == "") print dll "!#" $2; else print dll "!" $3
  }
  /^The Export Tables|^PE File Base Relocations|^There is an export table/ { dll = "" }
' <<<"$dump" | sort -u)
[ -n "$imports" ] || fail "no imports found in $exe (objdump's format changed?)"
allowed=$(grep -v '^#' tools/win7-imports.txt | sed '/^[[:space:]]*$/d' | sort -u)
unknown=$(comm -23 <(echo "$imports") <(echo "$allowed"))
if [ -n "$unknown" ]; then
  echo "check-exe: $exe imports functions not known to exist in Windows 7 SP1:" >&2
  sed 's/^/  /' <<<"$unknown" >&2
  fail "check them (see tools/win7-imports.txt) or load them with GetProcAddress"
fi

# Manifest (24), version (16) and icon group (14), as Explorer and the loader find them.
for f in "$exe" "$@"; do
  [ -f "$f" ] || fail "$f does not exist"
  res=$(wrestool -l "$f" 2>&1) || fail "wrestool cannot read $f: $res"
  for type in 24 16 14; do
    grep -q -- "--type=$type " <<<"$res" || fail "$f has no resource of type $type"
  done
done

size=$(stat -c %s "$exe")
dlls=$(cut -d! -f1 <<<"$imports" | sort -u | tr '\n' ' ')
echo "check-exe: $exe: PE32 i386 GUI, $size bytes, $(wc -l <<<"$imports") imports known in Windows 7 SP1 from: $dlls"
echo "check-exe: manifest, version and icon in: $exe $*"
