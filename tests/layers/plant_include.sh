#!/usr/bin/env bash
# Plants one include in a copy of the driver's sources and expects
# scripts/check-layers to refuse it, naming the file and the line.
#
#   plant_include.sh REPO_DIR FILE INCLUDE     e.g. platform/file.h '"base/host_records.h"'
#   plant_include.sh REPO_DIR --folder NAME    a new folder with no line in src/layers.txt
#
# Exits 0 when the check fails as it should, 1 when it passes or fails
# without naming the planted line.
set -euo pipefail

repo=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$repo/src" "$copy/src"

if [[ $2 == --folder ]]; then
  mkdir "$copy/src/$3"
  printf '#include "base/host_records.h"\n' >"$copy/src/$3/planted.h"
  expect="src/layers.txt: src/$3/ has no line"
else
  file=$2 include=$3
  [[ -f $copy/src/$file ]] || { echo "plant_include: no src/$file to plant in" >&2; exit 1; }
  printf '#include %s\n' "$include" >>"$copy/src/$file"
  expect="src/$file:$(wc -l <"$copy/src/$file"): #include"
fi

status=0
output=$(bash "$repo/scripts/check-layers" "$copy/src" 2>&1) || status=$?
printf '%s\n' "$output"
if [[ $status -ne 1 ]]; then
  echo "plant_include: check-layers exited $status, not 1, with the planted include" >&2
  exit 1
fi
if ! grep -qF -- "$expect" <<<"$output"; then
  echo "plant_include: check-layers did not name the planted line ($expect)" >&2
  exit 1
fi
echo "plant_include: refused as it should be"
