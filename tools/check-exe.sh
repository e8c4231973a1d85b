#!/usr/bin/env bash
# Checks the product: a 32-bit x86 Windows GUI executable that imports only
# Windows' own DLLs (everything else is linked in statically).
set -euo pipefail
exe="${1:-build/win32/quintava-pos-bridge.exe}"
dump=$(i686-w64-mingw32-objdump -p "$exe")
fail() { echo "check-exe: $*" >&2; exit 1; }
grep -q "file format pei-i386" <<<"$dump" || fail "$exe is not a PE32 i386 image"
grep -Eq "^Subsystem[[:space:]]+00000002" <<<"$dump" || fail "$exe is not a GUI-subsystem program"
allowed='^(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|ws2_32|mswsock|winhttp|bcrypt|crypt32|shlwapi|comctl32|msvcrt|ntdll|userenv|secur32|api-ms-win-[a-z0-9-]+)\.dll$'
dlls=$(grep "DLL Name:" <<<"$dump" | awk '{print tolower($3)}' | sort -u)
for d in $dlls; do
  [[ "$d" =~ $allowed ]] || fail "imports a DLL that is not part of Windows: $d"
done
size=$(stat -c %s "$exe")
echo "check-exe: $exe: PE32 i386 GUI, $size bytes, imports: $(echo $dlls | tr '\n' ' ')"
