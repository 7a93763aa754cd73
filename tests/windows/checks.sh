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

# Starts the scripted server (tests/e2e/mongo_server.py) as $background:
# its connection string in $tmp/uri, what it received in $tmp/stats.json
# once it ends. Fails the test when it has not started within 10 s.
start_scripted_server() {  # PYTHON MONGO_SERVER_PY
  "$1" "$2" --stats "$tmp/stats.json" >"$tmp/uri" 2>"$tmp/server.log" &
  background=$!
  for _ in $(seq 100); do
    [[ -s $tmp/uri ]] && return 0
    sleep 0.1
  done
  fail "the scripted server did not start: $(cat "$tmp/server.log")"
  return 1
}
