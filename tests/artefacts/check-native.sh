#!/usr/bin/env bash
# liborxtip.so shows the host one symbol, OrxMain; its reference to err is
# bound to the host library's versioned err, never to the C library's err(3),
# which prints and exits the process.
set -euo pipefail
lib=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ "$defined" = "OrxMain" ] || fail "exported symbols: $(tr '\n' ' ' <<<"$defined")"

err_ref=$(nm -D --undefined-only "$lib" | awk '$2 ~ /^err(@|$)/ {print $2}')
[ "$err_ref" = "err@TAMVEX_1" ] || fail "err is referenced as '${err_ref}', not err@TAMVEX_1"
readelf -d "$lib" | grep -q 'NEEDED.*libtamvex.so' || fail "liborxtip.so does not need libtamvex.so"
echo "liborxtip.so: exports OrxMain only; err -> $err_ref"
