# shellcheck shell=bash
# Sourced by the shell tests here. A test prints "-- case" before each case
# and "FAIL: why" for each failed check (scripts/test-summary shows the
# latter for a failed test), then ends with `verdict NAME`.

# A scratch folder, and the one process a test may start in the background
# ($background), both gone when the test ends.
tmp=$(mktemp -d)
background=
trap '[[ -n $background ]] && kill "$background" 2>/dev/null; rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
verdict() {  # name
  ((failures == 0)) && echo "$1: all checks passed"
  ((failures == 0))
}

# How a run made with WINE_RUN_EXIT_CODE_FILE=$tmp/code ended: its Windows
# exit code, whole, as cmake/wine-run recorded it ("exit code 0xC0000005"),
# where the Linux exit status is its low byte alone; without a record (a run
# timeout ended), "exit status N".
ended_with() {  # status
  local whole
  whole=$(cat "$tmp/code" 2>/dev/null)
  rm -f "$tmp/code"
  if [[ -n $whole ]]; then printf 'exit code 0x%08X' "$whole"; else printf 'exit status %s' "$1"; fi
}
ended_cleanly='exit code 0x00000000'
