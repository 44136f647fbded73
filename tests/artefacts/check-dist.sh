#!/usr/bin/env bash
# The release zip as an engineer unpacks it: packed by scripts/dist-zip from
# the build's own files into a scratch folder, then unzipped and checked: the
# layout file by file, the stand-in tamvex.dll kept out of the driver's
# folder, SHA256SUMS covering every other file and matching, the shipped DLL
# passing the export, import and version checks, and orxpoll.exe run from
# the tools folder under Wine loading the shipped driver.
#
#   check-dist.sh DIST_ZIP STRIP OBJDUMP WINDRES VERSION WINE_RUN DLL ORXPOLL CAMPSIM TAMVEX
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
dist_zip=$1 strip=$2 objdump=$3 windres=$4 version=$5 wine_run=$6
shift 6
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orxtip-dist-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
zip=$scratch/orxTIP-$version-win32.zip
bash "$dist_zip" "$zip" "$strip" "$@"
mkdir "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked"
cd "$scratch/unpacked"

expected=$(
  printf '%s\n' orxTIP.dll SHA256SUMS README.md tools/orxpoll.exe tools/campsim.exe tools/tamvex.dll \
    tools/campsim/README.md wireshark/camp.lua
  (cd "$root" && find docs -maxdepth 1 -type f)
)
expected=$(LC_ALL=C sort <<<"$expected")
actual=$(find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip's files differ from the layout:
$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]')"
[ -f docs/install.md ] || fail "no docs/install.md in the zip"
[ ! -e tamvex.dll ] || fail "the stand-in tamvex.dll lies beside orxTIP.dll, where it would replace the host's"
for doc in README.md wireshark/camp.lua tools/campsim/README.md; do
  source_file=$root/$doc
  [ "$doc" = wireshark/camp.lua ] && source_file=$root/tools/wireshark/camp.lua
  cmp -s "$doc" "$source_file" || fail "$doc in the zip is not the source tree's"
done
echo "layout: $(wc -l <<<"$actual") files; orxTIP.dll at the top, tamvex.dll in tools/ only"

listed=$(awk '{ print $2 }' SHA256SUMS | LC_ALL=C sort)
[ "$listed" = "$(grep -vx SHA256SUMS <<<"$actual")" ] || fail "SHA256SUMS does not list every other file of the zip:
$(diff <(echo "$listed") <(grep -vx SHA256SUMS <<<"$actual") | grep '^[<>]')"
sha256sum --check --strict --quiet SHA256SUMS || fail "SHA256SUMS does not match the files"
echo "SHA256SUMS: $(wc -l <<<"$listed") files, every one matches"

bash "$here/check-win32.sh" "$objdump" orxTIP.dll tools/tamvex.dll "$windres" "$version"

# From the tools folder, orxpoll takes the driver from the folder above and
# the stand-in from beside itself, as docs/install.md tells the engineer.
described=$(cd tools && "$wine_run" orxpoll.exe describe --driver '..\orxTIP.dll' 2>&1) ||
  fail "orxpoll.exe describe --driver ..\\orxTIP.dll from tools/ failed: $described"
grep -q 'work area *5016 bytes' <<<"$described" || fail "orxpoll.exe did not describe the driver: $described"
echo "tools/orxpoll.exe describe --driver ..\\orxTIP.dll: the shipped driver loads and describes itself"
