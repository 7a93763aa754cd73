#!/usr/bin/env bash
# ensure-indexes.exe in a real console (Wine's, inside tmux), the screen read
# back: the Chinese text and the marks must show as those characters, the
# tool must wait, and Enter (after Ctrl+Z or a typed line) must end it.
#   console_test.sh EXE RUNNER...      (RUNNER: cmake/wine-run and its options)
set -uo pipefail
exe=$1
shift
runner=("$@")

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# A server of its own for each case: a new session on the socket of a server
# just killed can reach that server as it exits ("server exited
# unexpectedly").
socket=$tmp/tmux-0
tmux_() { tmux -u -S "$socket" -f "$tmp/tmux.conf" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
printf 'set -g remain-on-exit on\nset -g history-limit 1000\n' >"$tmp/tmux.conf"

screen() { tmux_ capture-pane -p -J -t ei; }

# Polls for up to $1 tenths of a second until the command succeeds.
within() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
shows() { screen | grep -qF -- "$1"; }
# The pane's shell writes the exit status once the tool has ended (tmux does
# not always collect it, so #{pane_dead_status} can stay empty).
ended() { [[ -s $tmp/status ]]; }

# One run against DB_URI $uri: wait for the prompt, check the screen for the
# failure summary, the prompt and $failure, press the keys, see it end.
uri=
failure='❌ Mongo connect error'
fault=  # ENSURE_INDEXES_FAULT for ensure-indexes-faults
console_case() {  # name keys...
  local name=$1
  shift
  echo "-- $name"
  local command
  rm -f "$tmp/status"
  command=$(printf '%q ' env LANG=C.UTF-8 LC_ALL=C.UTF-8 "DB_URI=$uri" \
    "WINE_RUN_EXIT_CODE_FILE=$tmp/code" "ENSURE_INDEXES_FAULT=$fault" sh -c '"$@"; echo $? >"$0"' \
    "$tmp/status" "${runner[@]}" "$exe")
  tmux_ kill-server 2>/dev/null
  socket=$tmp/tmux-$((${socket##*-} + 1))
  tmux_ new-session -d -s ei -x 200 -y 30 "$command"

  if ! within 900 shows ' Enter '; then
    fail "$name: no prompt on the screen"
    screen
    return
  fi
  sleep 1  # the prompt is out: it must now wait
  local text
  text=$(screen)
  echo "$text" | sed '/^$/d'
  local expected
  for expected in '程式執行發生錯誤，請查看上方錯誤訊息。' '按 Enter 鍵結束程式...' "$failure"; do
    grep -qF -- "$expected" <<<"$text" || fail "$name: '$expected' is not on the screen"
  done
  ! ended || fail "$name: ended before any key"

  tmux_ send-keys -t ei "$@"
  if ! within 300 ended; then
    fail "$name: still waiting after the keys"
    screen | sed '/^$/d'
    return
  fi
  local how
  how=$(ended_with "$(<"$tmp/status")")
  [[ $how == "$ended_cleanly" ]] || fail "$name: $how"
}

console_case "Ctrl+Z, Enter" C-z Enter
console_case "a typed line" '好ok' Enter

# A server whose hello crashes the driver: the console still shows the
# outcome and the prompt, and waits.
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e" && pwd)
/usr/bin/python3 - "$e2e" >"$tmp/crash-uri" <<'EOF' &
import sys, time
sys.path.insert(0, sys.argv[1])
from mongo_server import connection_string
from raw_server import RawServer
from test_driver_faults import ROWS
row = ROWS['hosts holds a number']
server = RawServer(row.when, row.reply, row.then, row.compression).start()
print(connection_string([server.address_string], **row.options), flush=True)
time.sleep(300)
EOF
crash_server=$!
if within 100 test -s "$tmp/crash-uri"; then
  uri=$(<"$tmp/crash-uri")
  failure='the MongoDB driver stopped unexpectedly ('
  console_case "the driver crashes" Enter
else
  fail "the crashing server did not start"
fi
kill "$crash_server" 2>/dev/null

# The console side's own crash, planted in the test build ensure-indexes-faults
# (ENSURE_INDEXES_FAULTS): its last word shows in a console too, and waits.
if [[ -n ${ENSURE_INDEXES_FAULTS-} ]]; then
  exe=$ENSURE_INDEXES_FAULTS fault='start access' uri=mongodb://127.0.0.1:1/TALVO
  failure='❌ Mongo connect error: [E705] the tool stopped unexpectedly (exception 0xC0000005)'
  console_case "the console side crashes" Enter
else
  fail "no ENSURE_INDEXES_FAULTS: the console side's crash is not tried"
fi

verdict console
