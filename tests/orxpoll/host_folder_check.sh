#!/usr/bin/env bash
# orxpoll.exe from the release zip, in a Wine prefix of its own made fresh
# for this run (nothing of the build's prefix, no DLL overrides), loading a
# driver installed beside a host's own tamvex.dll that exports err alone:
# the host library is looked for beside the driver first, wherever orxpoll
# runs from; a driver without one beside it runs with the tools' stand-in
# and says so; without any, exit 69 naming the library; a missing driver,
# exit 2 naming the file.
#
#   host_folder_check.sh DIST_ZIP STRIP ERR_ONLY_TAMVEX DLL ORXPOLL CAMPSIM TAMVEX
set -euo pipefail
dist_zip=$1 strip=$2 err_only=$3
shift 3
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orxpoll-host-folder.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's own wineserver ends with the test, whatever happens.
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

bash "$dist_zip" "$scratch/release.zip" "$strip" "$@" >/dev/null
mkdir -p "$scratch/zip" "$scratch/Host" "$scratch/Alone" "$scratch/Bare" "$scratch/work"
unzip -q "$scratch/release.zip" -d "$scratch/zip"
cp "$scratch/zip/orxTIP.dll" "$scratch/Host/"
cp "$err_only" "$scratch/Host/tamvex.dll"
cp "$scratch/zip/orxTIP.dll" "$scratch/Alone/"
cp "$scratch/zip/tools/orxpoll.exe" "$scratch/Bare/"   # without the stand-in beside it
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w

windows() { echo "Z:${1//\//\\}"; }
tools=$scratch/zip/tools
# run FOLDER PROGRAM ARGS...: the status and both streams in $status, $said.
run() {
  local folder=$1
  shift
  status=0
  said=$(cd "$folder" && wine "$@" </dev/null 2>&1) || status=$?
}
expect() {  # expect STATUS PIECE WHAT
  [ "$status" -eq "$1" ] || fail "$3: exit status $status, not $1: $said"
  grep -qF -- "$2" <<<"$said" || fail "$3: no '$2' in: $said"
  echo "ok: $3"
}

host_driver=$(windows "$scratch/Host/orxTIP.dll")
host_library=$(windows "$scratch/Host/tamvex.dll")
for folder in "$scratch/work" "$tools"; do
  run "$folder" "$tools/orxpoll.exe" describe --driver "$host_driver"
  expect 0 "the host library $host_library lets no host install a message sink" \
    "from $(basename "$folder"), the host's tamvex.dll beside the driver is bound"
  grep -q 'work area *5016 bytes' <<<"$said" || fail "the driver did not describe itself: $said"
done

run "$scratch/work" "$tools/orxpoll.exe" describe --driver "$(windows "$scratch/Alone/orxTIP.dll")"
expect 0 "no tamvex.dll beside the driver $(windows "$scratch/Alone/orxTIP.dll"): it runs with $(windows "$tools/tamvex.dll")" \
  "a driver with no host library beside it runs with the tools' stand-in"

run "$scratch/work" "$scratch/Bare/orxpoll.exe" describe --driver "$(windows "$scratch/Alone/orxTIP.dll")"
expect 69 "the host library tamvex.dll it imports cannot be found" "no host library anywhere: exit 69"

run "$scratch/work" "$tools/orxpoll.exe" describe --driver 'C:\Host\orxTIP.dll'
expect 2 'cannot load the driver C:\Host\orxTIP.dll: there is no such file' "a missing driver is named"
