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
