#!/usr/bin/env bash
# orxTIP.dll must drop into a host's folder on a bare Windows machine: one
# export (OrxMain, ordinal 1, undecorated, stdcall) and imports from
# KERNEL32, the Windows Sockets DLL, msvcrt and the host's tamvex.dll (err
# alone) and nothing else: no libstdc++, libgcc or winpthread DLL. And it
# carries the version resource that Explorer and the host show, numbered
# with the project's version.
#
#   check-win32.sh OBJDUMP DLL TAMVEX WINDRES VERSION
set -euo pipefail
objdump=$1 dll=$2 tamvex=$3 windres=$4 version=$5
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

# The version resource, as windres reads it back out of the DLL: one
# VERSIONINFO whose numbers and strings say VERSION (7.0.0 is 7, 0, 0, 0 in
# the fixed part, "7.0.0" in the strings), in the U.S. English Unicode block
# that the translation table names.
resources=$("$windres" -i "$dll" -O rc) || fail "windres cannot read the resources of $(basename "$dll")"
[ "$(grep -c 'VERSIONINFO' <<<"$resources")" -eq 1 ] || fail "expected one VERSIONINFO resource, got: $resources"
IFS=. read -r major minor patch <<<"$version"
numbers="$major, ${minor:-0}, ${patch:-0}, 0"
for field in FILEVERSION PRODUCTVERSION; do
  grep -qxE "\s*$field $numbers" <<<"$resources" || fail "$field is not $numbers: $(grep "$field" <<<"$resources")"
done
grep -qxE '\s*FILETYPE 0x2' <<<"$resources" || fail "the version resource does not say FILETYPE VFT_DLL"
grep -qxE '\s*BLOCK "040904B0"' <<<"$resources" || fail "no U.S. English Unicode string block"
grep -qxE '\s*VALUE "Translation", 0x409, 1200' <<<"$resources" || fail "the translation table does not name 0x409, 1200"
value() { sed -n "s/^\s*VALUE \"$1\", \"\(.*\)\"$/\1/p" <<<"$resources"; }
expect() { [ "$(value "$1")" = "$2" ] || fail "$1 is '$(value "$1")', not '$2'"; }
expect FileVersion "$version"
expect ProductVersion "$version"
expect ProductName orxTIP
expect OriginalFilename orxTIP.dll
[ -n "$(value FileDescription)" ] || fail "the version resource has no FileDescription"
[ -z "$(value CompanyName)" ] || fail "CompanyName is '$(value CompanyName)': the resource names no company"
echo "orxTIP.dll: version resource $version ($numbers), $(value FileDescription)"
