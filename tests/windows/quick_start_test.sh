#!/usr/bin/env bash
# The guides' quick start as an operator follows it: the zip extracted with
# Explorer's "Extract All" in Downloads, and the four command lines of the
# quick start, taken from the guide in the zip, run in order by Wine's
# cmd.exe from another folder, with the connection string typed at the
# set /p prompt. They end at find's ✅ line; against a port that nobody
# listens on, at find's "not found".
#   quick_start_test.sh ZIP VERSION RUNNER...   (RUNNER: cmake/wine-run and its options,
#                                                with the prefix of the wine_prefix fixture)
# Environment: PYTHON (/usr/bin/python3), SOURCE_DIR (the repository).
set -uo pipefail
zip=$1
version=$2
shift 2
runner=("$@")
python=${PYTHON:-/usr/bin/python3}
e2e=$(cd "$(dirname "$0")/../e2e" && pwd)

export LANG=C.UTF-8 LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# The extracted folder in the prefix goes too.
extracted=
trap '[[ -n $background ]] && kill "$background" 2>/dev/null; rm -rf "$tmp" ${extracted:+"$extracted"}' EXIT

top=ensure-indexes-$version-windows-x64
# The quick start's lines, by their start, in this order. find, not
# findstr: Debian 12's Wine 8.0 has a findstr.exe that is a stub (it prints
# nothing and exits 0), and find does the same on every Windows.
starts=('cd /d "%USERPROFILE%\Downloads\'
  'set /p "DB_URI='
  'ensure-indexes.exe < nul > run.log 2>&1'
  'find "MongoDB indexes ensured successfully" run.log')

quick_start() {  # guide: the indented lines that start as $starts do, each the first after the one before
  local line command i=0
  while ((i < ${#starts[@]})) && IFS= read -r line; do
    line=${line%$'\r'}
    command=${line#"${line%%[! ]*}"}
    [[ $command != "$line" && $command == "${starts[i]}"* ]] || continue
    printf '%s\n' "$command"
    i=$((i + 1))
  done <"$1"
}

run_quick_start() {  # answer: the quick start's script run from $tmp/start, answer typed at set /p
  printf '%s\r\n' "$1" >"$tmp/answer"
  rm -f "$nested/run.log"
  rc=0
  (cd "$tmp/start" && WINE_RUN_EXIT_CODE_FILE=$tmp/code timeout 120 env -u DB_URI \
    "${runner[@]}" cmd /c quick-start.cmd) <"$tmp/answer" >"$tmp/out" 2>&1 || rc=$?
  how=$(ended_with $rc)
}

echo "-- the profile folder of the prefix's user (%USERPROFILE%), and its Downloads as a folder of the prefix"
profile=$("${runner[@]}" cmd /c winepath -u %USERPROFILE% </dev/null 2>&1 | tr -d '\r')
if [[ ! -d $profile ]]; then
  # A runner without the fixture's prefix boots one for each program and removes it.
  fail "no profile folder ($profile): run with the wine_prefix fixture's prefix"
  verdict quick_start
  exit
fi
# Wine links Downloads to the Linux home: the zip goes into the prefix instead.
downloads=$profile/Downloads
if [[ -L $downloads ]]; then
  rm -f "$downloads"
fi
mkdir -p "$downloads" || fail "cannot make $downloads"

echo "-- Extract All of $top.zip in Downloads: $top\\$top"
extracted=$downloads/$top
nested=$extracted/$top
rm -rf "$extracted"
if ! out=$("$python" - "$zip" "$extracted" "$top" 2>&1 <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    others = [n for n in z.namelist() if not n.startswith(sys.argv[3] + '/')]
    if others:
        sys.exit(f'entries outside the top folder {sys.argv[3]}: {others}')
    z.extractall(sys.argv[2])
EOF
); then
  fail "the zip cannot be extracted: $out"
fi
[[ -f $nested/ensure-indexes.exe ]] || fail "no $top\\$top\\ensure-indexes.exe after extracting"

echo "-- the guides' quick start: four command lines, the same in both guides"
lines=$(quick_start "$nested/GUIDE-en.txt")
mapfile -t commands <<<"$lines"
[[ -n $lines ]] || commands=()
if ((${#commands[@]} < ${#starts[@]})); then
  fail "GUIDE-en.txt has no command line that starts '${starts[${#commands[@]}]}'${commands:+ after '${commands[-1]}'}"
fi
if ! diff <(quick_start "$nested/GUIDE-en.txt") <(quick_start "$nested/GUIDE-zh-TW.txt") >"$tmp/guides.diff"; then
  fail "the guides' quick start lines differ (< en, > zh-TW):"
  cat "$tmp/guides.diff"
fi
((failures == 0)) || { verdict quick_start; exit; }
# Only <version> is filled in, and the lines are run as they are, from another folder.
mkdir "$tmp/start"
for command in "${commands[@]}" 'exit /b %errorlevel%'; do
  printf '%s\r\n' "${command//<version>/$version}"
done >"$tmp/start/quick-start.cmd"
printf '   %s\n' "${commands[@]}"

steps=$("$python" "$e2e/catalogue.py") || fail "the index catalogue cannot be read"
echo "-- against the scripted server: find finds the ✅ line, in run.log in the extracted folder"
if start_scripted_server "$python" "$e2e/mongo_server.py"; then
  run_quick_start "$(head -n 1 "$tmp/uri")"
  [[ $how == "$ended_cleanly" ]] ||
    fail "the quick start: $how, not find's 0 (exit status 124: still running after 120 s)"
  grep -q '✅ MongoDB indexes ensured successfully'$'\r''\?$' "$tmp/out" ||
    fail "find printed no ✅ line"
  if [[ ! -f $nested/run.log ]]; then
    fail "no run.log in $top\\$top"
  elif ! grep -q '✅ MongoDB indexes ensured successfully' "$nested/run.log" ||
    ! grep -qF '程式執行完成。' "$nested/run.log"; then
    fail "run.log does not hold the ✅ line and the summary:"
    cat "$nested/run.log"
  fi
  [[ ! -e $tmp/start/run.log ]] || fail "run.log was written in the folder the script started in"
  ((failures == 0)) || { echo "The script's output:"; cat "$tmp/out"; }
  kill "$background"
  wait "$background"
  background=
  "$python" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["command_counts"].get("createIndexes") != int(sys.argv[2]))' \
    "$tmp/stats.json" "$steps" || fail "the server did not receive $steps createIndexes: $(cat "$tmp/stats.json")"
fi

echo "-- against a port that nobody listens on: ❌ in run.log, and find does not find the ✅ line"
# The port stays bound, not listening, until the run is over (mongo_server.free_port).
"$python" -c 'import signal, sys; sys.path.insert(0, sys.argv[1]); import mongo_server
print(mongo_server.free_port(), flush=True); signal.pause()' "$e2e" >"$tmp/port" 2>"$tmp/holder.log" &
background=$!
for _ in $(seq 100); do
  [[ -s $tmp/port ]] && break
  sleep 0.1
done
if [[ ! -s $tmp/port ]]; then
  fail "no port was held: $(cat "$tmp/holder.log")"
else
  run_quick_start "mongodb://127.0.0.1:$(head -n 1 "$tmp/port")/TALVO"
  # find's 1: the line is not in the file.
  [[ $how == 'exit code 0x00000001' ]] ||
    fail "the quick start: $how, not find's 1 (exit status 124: still running after 120 s)"
  if grep -q '✅' "$tmp/out"; then
    fail "the output holds a ✅ line"
  fi
  if ! grep -q '❌ ' "$nested/run.log" 2>/dev/null ||
    ! grep -qF '程式執行發生錯誤，請查看上方錯誤訊息。' "$nested/run.log"; then
    fail "run.log does not hold a ❌ line and the failure summary:"
    cat "$nested/run.log" 2>/dev/null
  fi
  ((failures == 0)) || { echo "The script's output:"; cat "$tmp/out"; }
fi

verdict quick_start
