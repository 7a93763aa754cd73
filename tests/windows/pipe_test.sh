#!/usr/bin/env bash
# ensure-indexes.exe with its standard streams redirected: the bytes must be
# the same UTF-8 as the Linux build writes (LF, no CR), and the wait for Enter
# must end at the end of input or at a line.
#   pipe_test.sh EXE RUNNER...      (RUNNER: cmake/wine-run and its options)
set -uo pipefail
exe=$1
shift
runner=("$@")

export LANG=C.UTF-8 LC_ALL=C.UTF-8  # Wine reads the Unix environment in this locale
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
# The words of an empty DB_URI (src/driver/diagnosis.h, kNoConnectionString).
no_uri="DB_URI is not set or is empty: set it to the deployment's connection string (mongodb://host:port/TALVO?options, as the guide shows)"
summary=$'\n程式執行發生錯誤，請查看上方錯誤訊息。\n按 Enter 鍵結束程式...\n'

# Compares a file with the expected bytes, log time stamps made uniform.
same_bytes() {  # name file expected
  local got
  got=$(sed -E "s#^$stamp#TIME #" "$2" | od -An -c)
  if [[ $got != "$(printf '%s' "$3" | od -An -c)" ]]; then
    fail "$1 differs; got:"
    od -c "$2" | head -n 20
  fi
}

# The run ends on its own; 60 s leaves room for Wine's start.
run_to_end() {  # name db_uri stdin-file
  local rc=0 how
  WINE_RUN_EXIT_CODE_FILE=$tmp/code DB_URI=$2 timeout 60 "${runner[@]}" "$exe" <"$3" \
    >"$tmp/out" 2>"$tmp/err" || rc=$?
  how=$(ended_with $rc)
  [[ $how == "$ended_cleanly" ]] || fail "$1: $how (exit status 124: still waiting after 60 s)"
}

: >"$tmp/empty"
printf 'yes\n' >"$tmp/line"
for input in /dev/null "$tmp/empty" "$tmp/line"; do
  echo "-- empty DB_URI, stdin $input"
  run_to_end "stdin $input" "" "$input"
  same_bytes "stdout (stdin $input)" "$tmp/out" "$summary"
  same_bytes "stderr (stdin $input)" "$tmp/err" \
    $'TIME DB_URI: \nTIME ❌ Mongo connect error: [E101] '"$no_uri"$'. (Invalid URI, no scheme part specified)\n'
done

echo "-- non-ASCII DB_URI reaches the tool intact"
run_to_end "non-ASCII DB_URI" 'mongodb://用戶:密碼@' /dev/null
same_bytes "stderr (non-ASCII DB_URI)" "$tmp/err" \
  $'TIME DB_URI: mongodb://用戶:****@\nTIME ❌ Mongo connect error: [E102] the MongoDB driver cannot read DB_URI. Correct it as the guide shows (mongodb://user:password@host:port/TALVO?options); nothing was sent to any server. (Host list of URI string cannot be empty)\n'

echo "-- an open pipe: the wait lasts until a line comes"
mkfifo "$tmp/in"
exec {writer}<>"$tmp/in"
WINE_RUN_EXIT_CODE_FILE=$tmp/code DB_URI= "${runner[@]}" "$exe" <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
background=$!
for _ in $(seq 600); do
  grep -q 'Enter' "$tmp/out" && break
  kill -0 "$background" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'Enter' "$tmp/out"; then
  fail "no prompt on an open pipe"
else
  sleep 1
  kill -0 "$background" 2>/dev/null || fail "ended without a line on an open pipe"
  printf 'ok\n' >&"$writer"
  for _ in $(seq 200); do
    kill -0 "$background" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$background" 2>/dev/null; then
    fail "a line did not end the wait"
  else
    rc=0
    wait "$background" || rc=$?
    background=
    how=$(ended_with $rc)
    [[ $how == "$ended_cleanly" ]] || fail "$how after a line"
    same_bytes "stdout (open pipe)" "$tmp/out" "$summary"
  fi
fi
exec {writer}>&-

verdict pipes
