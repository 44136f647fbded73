#!/usr/bin/env bash
# Runs test programs several times at the same time, to show that runs on
# one machine never collide (each run claims loopback addresses of its own,
# tests/support/loopback.h).
#
#   tests/support/run-twice.sh [-n COPIES] [-a] BIN_DIR [PROGRAM...]
#
# BIN_DIR is a build's bin folder; the programs are its test_* programs
# unless named. Each program runs COPIES times at once (2 by default), each
# copy whole, in a folder of its own; -a starts every copy of every program
# at once instead of one program after another. Windows programs (.exe) run
# under Wine through scripts/wine-run, in the prefix WINEPREFIX names (start
# its wineserver first: scripts/wine-env start).
#
# Prints one line per copy (the program's own summary) and exits non-zero
# when any copy failed.
set -uo pipefail

copies=2
together=0
while getopts "n:a" option; do
  case $option in
    n) copies=$OPTARG ;;
    a) together=1 ;;
    *) sed -n '7,9p' "$0" >&2; exit 64 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  sed -n '7,9p' "$0" >&2
  exit 64
fi
bin=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for path in "$bin"/test_*; do
    [ -x "$path" ] && programs+=("$(basename "$path")")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/run-twice-XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
logs=()
start_copy() {  # program copy
  local program=$1 copy=$2
  local dir="$work/${program%.exe}-$copy"
  mkdir -p "$dir"
  local runner=()
  [[ $program == *.exe ]] && runner=("$root/scripts/wine-run")
  (cd "$dir" && exec "${runner[@]}" "$bin/$program" >"$dir/log" 2>&1 </dev/null) &
  pids+=($!)
  logs+=("$program#$copy:$dir/log")
}

failed=0
finish() {  # waits for every copy started, reports each
  local i
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    local status=$?
    local name=${logs[$i]%%:*} log=${logs[$i]#*:}
    local summary
    summary=$(grep -E '^\[  (PASSED|FAILED)  \] [0-9]+ tests?[,.]|^\[  SKIPPED \] [0-9]+' "$log" | tr '\n' ' ')
    if [ $status -ne 0 ]; then
      failed=1
      printf '%-24s exit %d  %s\n' "$name" "$status" "$summary"
      grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sed -E 's/, where GetParam.*//; s/ \([0-9]+ ms\)$//' | sort -u |
        sed 's/^/    /'
      grep -hE 'loopback: |is taken by another program' "$log" | sort -u | sed 's/^/    /'
    else
      printf '%-24s ok      %s\n' "$name" "$summary"
    fi
  done
  pids=()
  logs=()
}

begin=$SECONDS
for program in "${programs[@]}"; do
  for ((copy = 1; copy <= copies; copy++)); do start_copy "$program" "$copy"; done
  [ $together -eq 1 ] || finish
done
finish
echo "run-twice: ${#programs[@]} programs x $copies copies, $((SECONDS - begin)) s, $([ $failed -eq 0 ] && echo 'all passed' || echo 'FAILURES')"
exit $failed
