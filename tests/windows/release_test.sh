#!/usr/bin/env bash
# The operators' zip as an operator receives it: what it holds, the version
# resource of the .exe in it (read back with the cross toolchain's windres),
# and that .exe, taken out of the zip, run once against the scripted server.
#   release_test.sh ZIP VERSION RUNNER...   (RUNNER: cmake/wine-run and its options)
# Environment: WINDRES (x86_64-w64-mingw32-windres), PYTHON (/usr/bin/python3).
set -uo pipefail
zip=$1
version=$2
shift 2
runner=("$@")
windres=${WINDRES:-x86_64-w64-mingw32-windres}
python=${PYTHON:-/usr/bin/python3}
server_script=$(cd "$(dirname "$0")/../e2e" && pwd)/mongo_server.py

export LANG=C.UTF-8 LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

top=ensure-indexes-$version-windows-x64
echo "-- the zip is named after the version and holds the .exe, the guides and the licences"
[[ $(basename "$zip") == "$top.zip" ]] || fail "zip name $(basename "$zip"), expected $top.zip"
expected="$top/GUIDE-en.txt
$top/GUIDE-zh-TW.txt
$top/ensure-indexes.exe
$top/licenses/README.txt
$top/licenses/gcc-runtime-libraries.txt
$top/licenses/mingw-w64-runtime.txt
$top/licenses/mongo-c-driver-COPYING.txt
$top/licenses/mongo-c-driver-THIRD_PARTY_NOTICES.txt
$top/licenses/utf8proc-LICENSE.txt
$top/licenses/zlib-LICENSE.txt"
# testzip() reads every entry back against its CRC.
if ! listing=$("$python" - "$zip" "$tmp/x" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad:
        sys.exit(f'corrupt entry {bad}')
    z.extractall(sys.argv[2])
    print('\n'.join(sorted(z.namelist())))
EOF
); then
  fail "the zip cannot be read: $listing"
elif [[ $listing != "$expected" ]]; then
  fail "the zip's entries differ:"
  diff <(echo "$expected") <(echo "$listing")
fi
dir=$tmp/x/$top

echo "-- the texts open in Notepad: a UTF-8 byte order mark and CRLF line ends"
for text in "$dir"/*.txt "$dir"/licenses/*.txt; do
  [[ -f $text ]] || continue
  name=${text#"$dir/"}
  [[ $(head -c 3 "$text" | od -An -tx1 | tr -d ' ') == efbbbf ]] || fail "$name: no byte order mark"
  [[ $(tr -cd '\n' <"$text" | wc -c) -gt 5 ]] || fail "$name: nearly empty"
  if grep -q $'[^\r]$' "$text" || grep -q $'^$' "$text"; then
    fail "$name: a line without CR before its LF"
  fi
done

echo "-- the guides say how to set DB_URI (in PowerShell at a prompt), and the licences are the real texts"
for guide in GUIDE-en.txt GUIDE-zh-TW.txt; do
  for phrase in 'set "DB_URI=' '$env:DB_URI' 'setx DB_URI' "SetEnvironmentVariable('DB_URI'" \
    '程式執行完成。' '程式執行發生錯誤，請查看上方錯誤訊息。'; do
    grep -qF -- "$phrase" "$dir/$guide" 2>/dev/null || fail "$guide does not contain '$phrase'"
  done
  # The string is read at a prompt: typed on a PowerShell command line, it
  # stays in PSReadLine's history file.
  grep -qF -- "\$env:DB_URI = Read-Host 'DB_URI'" "$dir/$guide" 2>/dev/null ||
    fail "$guide does not set DB_URI with Read-Host"
  for phrase in "\$env:DB_URI = '" "SetEnvironmentVariable('DB_URI', '"; do
    if grep -qF -- "$phrase" "$dir/$guide" 2>/dev/null; then
      fail "$guide puts the string on a PowerShell command line: '$phrase'"
    fi
  done
done
check_licence() {  # file phrase
  grep -qF -- "$2" "$dir/licenses/$1" 2>/dev/null || fail "licenses/$1 does not contain '$2'"
}
check_licence mongo-c-driver-COPYING.txt 'Apache License'
check_licence mongo-c-driver-THIRD_PARTY_NOTICES.txt 'ISC License'
check_licence utf8proc-LICENSE.txt 'utf8proc'
check_licence zlib-LICENSE.txt 'Jean-loup Gailly'
check_licence mingw-w64-runtime.txt 'winpthreads'
check_licence gcc-runtime-libraries.txt 'GCC RUNTIME LIBRARY EXCEPTION'

echo "-- the .exe carries the version resource"
exe=$dir/ensure-indexes.exe
if ! rc=$("$windres" -i "$exe" -O rc 2>&1); then
  fail "windres cannot read the resources: $rc"
else
  # X.Y.Z[-N-gHASH[-dirty]] gives X,Y,Z,N.
  IFS=. read -r major minor patch <<<"${version%%-*}"
  distance=0
  [[ $version =~ ^[0-9.]+-([0-9]+)-g ]] && distance=${BASH_REMATCH[1]}
  numbers="$major, $minor, $patch, $distance"
  for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
    "VALUE \"ProductName\", \"ensure-indexes\"" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
    "VALUE \"OriginalFilename\", \"ensure-indexes.exe\"" \
    "VALUE \"FileDescription\", \"Ensures the secondary indexes of the TALVO database\""; do
    grep -qF -- "$line" <<<"$rc" || fail "version resource: no '$line'"
  done
  grep -qE 'VALUE "LegalCopyright", "Copyright \(C\) [0-9]{4} .+"' <<<"$rc" ||
    fail "version resource: no LegalCopyright"
fi

echo "-- the .exe from the zip ensures the nine indexes on the scripted server"
"$python" "$server_script" --stats "$tmp/stats.json" >"$tmp/uri" 2>"$tmp/server.log" &
background=$!
for _ in $(seq 100); do
  [[ -s $tmp/uri ]] && break
  sleep 0.1
done
if [[ ! -s $tmp/uri ]]; then
  fail "the scripted server did not start"
  cat "$tmp/server.log"
else
  rc=0
  DB_URI=$(head -n 1 "$tmp/uri") timeout 120 "${runner[@]}" "$exe" </dev/null \
    >"$tmp/out" 2>"$tmp/err" || rc=$?
  [[ $rc == 0 ]] || fail "exit status $rc (124: still running after 120 s)"
  [[ $(<"$tmp/out") == $'\n程式執行完成。\n按 Enter 鍵結束程式...' ]] ||
    { fail "stdout is not the success summary:"; cat "$tmp/out"; }
  if [[ $(grep -c 'Indexes created/ensured' "$tmp/err") != 9 ]] ||
    ! grep -q '✅ MongoDB indexes ensured successfully$' "$tmp/err"; then
    fail "stderr is not a successful run:"
    cat "$tmp/err"
  fi
  kill "$background"
  wait "$background"
  background=
  "$python" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["command_counts"].get("createIndexes") != 9)' \
    "$tmp/stats.json" || fail "the server did not receive nine createIndexes: $(cat "$tmp/stats.json")"
fi

verdict release
