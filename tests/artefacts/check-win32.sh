#!/usr/bin/env bash
# orxTIP.dll must drop into a host's folder on a bare Windows machine: one
# export (OrxMain, ordinal 1, undecorated, stdcall) and imports from
# KERNEL32, the Windows Sockets DLL, msvcrt and the host's tamvex.dll (err
# alone) and nothing else: no libstdc++, libgcc or winpthread DLL.
set -euo pipefail
objdump=$1 dll=$2 tamvex=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

dump=$("$objdump" -p "$dll")

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s+\[' || true)
[ "$(wc -l <<<"$exports")" -eq 1 ] || fail "expected one export, got: $exports"
grep -qE '^\s+\[\s*0\] OrxMain$' <<<"$exports" || fail "the export is not named OrxMain: $exports"
grep -q 'Ordinal Base.*1' <<<"$dump" || fail "the ordinal base is not 1"
eat=$(sed -n '/Export Address Table/,/^$/p' <<<"$dump" | grep -cE '\+base\[' || true)
[ "$eat" -eq 1 ] || fail "expected one entry in the export address table, got $eat"
grep -qE '\+base\[\s*1\]' <<<"$dump" || fail "OrxMain is not ordinal 1"

# stdcall: the callee removes its one 4-byte argument.
"$objdump" -d --disassemble='_OrxMain@4' "$dll" | grep -qE 'ret +\$0x4' \
  || fail "OrxMain does not return with ret \$0x4 (not stdcall)"

check_imports() {
  local file=$1 allowed=$2
  local names
  names=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  while read -r name; do
    [ -z "$name" ] && continue
    grep -qixF "$name" <<<"$allowed" || fail "$(basename "$file") imports $name"
  done <<<"$names"
  echo "$(basename "$file") imports: $(tr '\n' ' ' <<<"$names")"
}
check_imports "$dll" $'KERNEL32.dll\nmsvcrt.dll\nWS2_32.dll\ntamvex.dll'
check_imports "$tamvex" $'KERNEL32.dll\nmsvcrt.dll'

# From tamvex.dll the driver takes err and nothing else.
from_tamvex=$(awk '/DLL Name: tamvex.dll/{on=1; next} /DLL Name:/{on=0} on && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+/{print $3}' <<<"$dump")
[ "$from_tamvex" = "err" ] || fail "from tamvex.dll the driver imports: '${from_tamvex}', not err alone"
grep -q "DLL Name: WS2_32.dll" <<<"$dump" || fail "the driver does not import the Windows Sockets DLL"
echo "orxTIP.dll: one export OrxMain @1 stdcall; imports within the allowed set"
