#!/usr/bin/env bash
# The operators' zip as an operator receives it: what it holds, the version
# resource of the .exe in it (read back with the cross toolchain's windres),
# the release note beside it, the guides' commands, and that .exe, taken out
# of the zip, run once against the scripted server.
#   release_test.sh ZIP NOTE VERSION RUNNER...   (RUNNER: cmake/wine-run and its options)
# Environment: WINDRES (x86_64-w64-mingw32-windres), PYTHON (/usr/bin/python3),
# SOURCE_DIR (the repository), SOURCE_DATE_EPOCH (the time the build gave the
# release), CYCLONEDX_SCHEMAS (the official CycloneDX schemas).
set -uo pipefail
zip=$1
note=$2
version=$3
shift 3
runner=("$@")
windres=${WINDRES:-x86_64-w64-mingw32-windres}
python=${PYTHON:-/usr/bin/python3}
e2e=$(cd "$(dirname "$0")/../e2e" && pwd)
server_script=$e2e/mongo_server.py

export LANG=C.UTF-8 LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

top=ensure-indexes-$version-windows-x64
echo "-- the version is the one VERSION declares, and the zip is named after it"
declared=$(<"$SOURCE_DIR/VERSION")
[[ $version == "$declared" || $version == "$declared"-* ]] ||
  fail "version $version, but VERSION declares $declared"
echo "-- the zip is named after the version and holds the .exe, the guides and the licences"
[[ $(basename "$zip") == "$top.zip" ]] || fail "zip name $(basename "$zip"), expected $top.zip"
expected="$top/GUIDE-en.txt
$top/GUIDE-zh-TW.txt
$top/ensure-indexes.cdx.json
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

echo "-- the entries are in a fixed order, with the commit's time and the same attributes"
# The time a zip holds has 2 s steps and no time zone: the commit's in UTC.
if ! out=$("$python" - "$zip" "$SOURCE_DATE_EPOCH" 2>&1 <<'EOF'
import sys, time, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    infos = z.infolist()
names = [i.filename for i in infos]
when = time.gmtime(int(sys.argv[2]) // 2 * 2)[:6]
bad = [f'{i.filename}: {i.date_time} {oct(i.external_attr >> 16)} system {i.create_system}'
       for i in infos if (i.date_time, i.external_attr, i.create_system) != (when, 0o100644 << 16, 3)]
if names != sorted(names) or bad:
    sys.exit(f'order {names}, expected time {when}, rw-r--r--, system 3: {bad}')
EOF
); then
  fail "$out"
fi

echo "-- the bill of materials is valid CycloneDX and names what the build used"
"$python" "$(dirname "${BASH_SOURCE[0]}")/check_bom.py" "$dir/ensure-indexes.cdx.json" \
  "$dir/ensure-indexes.exe" "$version" "$SOURCE_DATE_EPOCH" "$SOURCE_DIR" "$CYCLONEDX_SCHEMAS" ||
  fail "the bill of materials (above)"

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

echo "-- the guides say how to set DB_URI (in PowerShell at a prompt) and to check the download, and the licences are the real texts"
commands() {  # file: its command lines (indented code that starts as a command does), in order
  grep -E '^    (\$|\(|\[|\.\\|set |setx |ensure-indexes\.exe|notepad |cd |for /f |if |find |chcp |type |cmd /c |certutil |[A-Z][a-z]+-[A-Z])' "$1" |
    tr -d '\r'
}
# The checks as PowerShell's -eq does them, the note by its name, and the
# signature's status with its reason (UnknownError tells it only there).
for guide in GUIDE-en.txt GUIDE-zh-TW.txt; do
  for phrase in 'set "DB_URI=' '$env:DB_URI' 'setx DB_URI' "SetEnvironmentVariable('DB_URI'" \
    "Read-Host 'DB_URI' -AsSecureString" \
    '程式執行完成。' '程式執行發生錯誤，請查看上方錯誤訊息。' \
    "(Get-FileHash .\\ensure-indexes-<version>-windows-x64.zip -Algorithm SHA256).Hash -eq '<checksum>'" \
    'ensure-indexes-<version>-release-note.md' 'Get-AuthenticodeSignature .\ensure-indexes.exe' \
    'StatusMessage' 'UnknownError'; do
    grep -qF -- "$phrase" "$dir/$guide" 2>/dev/null || fail "$guide does not contain '$phrase'"
  done
  # The string is read at a prompt: typed on a PowerShell command line, it
  # stays in PSReadLine's history file.
  grep -qF -- "\$env:DB_URI = Read-Host 'DB_URI'" "$dir/$guide" 2>/dev/null ||
    fail "$guide does not set DB_URI with Read-Host"
  # DB_URI is given no literal string. A line may join the scheme, ':', the
  # hosts and options ('@...') and the encoded user to the encoding of a
  # password read at a prompt into a variable, and no other literal.
  while IFS= read -r literal; do
    rest=$(sed -E "s/'mongodb(\+srv)?:\/\/'|':'|'@[^']*'|EscapeDataString\('[^']*'\)//g" <<<"$literal")
    if [[ $literal != "    \$env:DB_URI = 'mongodb"* || $rest == *"'"* || $rest == *'"'* ||
      $literal != *'EscapeDataString($'* ]]; then
      fail "$guide puts the string on a PowerShell command line: $literal"
    fi
  done < <(grep -E $'\\$env:DB_URI *= *[\'"]' "$dir/$guide" | tr -d '\r')
  if grep -qF -- "SetEnvironmentVariable('DB_URI', '" "$dir/$guide" 2>/dev/null; then
    fail "$guide puts the string on a PowerShell command line: 'SetEnvironmentVariable('DB_URI', ''"
  fi
  # Nor does any command line but Command Prompt's own set (which keeps no
  # history on disk and starts no program) hold a user and a password.
  if literal=$(commands "$dir/$guide" | grep -vE '^    set "' |
    grep -E $'mongodb(\\+srv)?://[^\'"[:space:]/@]+:[^\'"[:space:]@]*@'); then
    fail "$guide puts a password on a command line: $literal"
  fi
done

echo "-- the two guides give the same commands, none that redirects standard output alone, and their history cleaning finds every form of the string"
if ! diff <(commands "$dir/GUIDE-en.txt") <(commands "$dir/GUIDE-zh-TW.txt") >"$tmp/commands.diff"; then
  fail "the guides' commands differ (< en, > zh-TW):"
  cat "$tmp/commands.diff"
fi
[[ $(commands "$dir/GUIDE-en.txt" | wc -l) -ge 15 ]] ||
  fail "fewer than 15 command lines found in GUIDE-en.txt: $(commands "$dir/GUIDE-en.txt")"
for guide in GUIDE-en.txt GUIDE-zh-TW.txt; do
  # The log, ✅ and ❌ included, goes to standard error. (A redirection
  # follows a space, unlike the > of a <placeholder>.)
  if redirect=$(commands "$dir/$guide" | grep -F 'ensure-indexes.exe' | grep -E '[[:space:]]1?>' |
    grep -vF '2>&1'); then
    fail "$guide redirects standard output alone: $redirect"
  fi
  # One command keeps the output (the one run below), wherever it is given,
  # and PowerShell hands that same line to Command Prompt.
  kept=$(commands "$dir/$guide" | grep -E '^    ensure-indexes\.exe < nul > run\.log' | sort -u)
  if [[ $(grep -c . <<<"$kept") != 1 ]]; then
    fail "$guide has not one command that keeps the output in run.log: $kept"
  elif ! commands "$dir/$guide" | grep -qxF -- "    cmd /c '${kept#    }'"; then
    fail "$guide has no PowerShell command cmd /c '${kept#    }'"
  fi
  # PowerShell's -notmatch: a .NET pattern, case-insensitive; these simple
  # ones read the same in Python.
  pattern=$(commands "$dir/$guide" | sed -n "s/.*-notmatch '\(.*\)'\$/\1/p")
  if [[ -z $pattern ]]; then
    fail "$guide has no -notmatch line that cleans the history"
  elif ! out=$("$python" - "$pattern" <<'EOF'
import re, sys
pattern = re.compile(sys.argv[1], re.IGNORECASE)
lines = {'$env:DB_URI = "mongodb://u:p@h/TALVO"': True,
         'set "DB_URI=mongodb://u:p@h/TALVO"': True,
         '$u = "mongodb+srv://u:p@cluster.example.net/TALVO"': True,
         'mongosh "MONGODB://u:p@h"': True,
         r'Get-FileHash .\ensure-indexes-1.0.0-windows-x64.zip -Algorithm SHA256': False,
         r'cd C:\Users\op\Downloads': False}
wrong = [line for line, removed in lines.items() if bool(pattern.search(line)) != removed]
if wrong:
    sys.exit(f'{sys.argv[1]} removes or keeps the wrong lines: {wrong}')
EOF
  ); then
    fail "$guide: $out"
  fi
done

echo "-- the release note beside the zip names the version and the commit, and its checksums are those of the zip and the .exe"
zip_name=$(basename "$zip")
[[ $(basename "$note") == "ensure-indexes-$version-release-note.md" ]] ||
  fail "note name $(basename "$note"), expected ensure-indexes-$version-release-note.md"
zip_hash=$(sha256sum "$zip" | cut -d' ' -f1)
exe_hash=$(sha256sum "$dir/ensure-indexes.exe" | cut -d' ' -f1)
commit=$(git -C "$SOURCE_DIR" rev-parse HEAD)
commit_date=$(TZ=UTC date -d "@$(git -C "$SOURCE_DIR" log -1 --format=%ct)" '+%Y-%m-%d %H:%M:%S UTC')
for line in "# ensure-indexes $version" "- Version: $version" "- Commit: $commit" \
  "- Commit date: $commit_date" \
  "- Signed: no: ensure-indexes.exe carries no Authenticode signature" \
  "    $zip_hash  $zip_name" "    $exe_hash  $top/ensure-indexes.exe" \
  "    git checkout $commit" "    sha256sum dist/$zip_name"; do
  grep -qxF -- "$line" "$note" 2>/dev/null || fail "the note has no line '$line'"
done
# Its commands are the guides' with the version and the checksums filled in.
while IFS= read -r line; do
  general=${line//$version/<version>}
  general=${general//$zip_hash/<checksum>}
  general=${general//$exe_hash/<checksum>}
  grep -qxF -- "$general" <(commands "$dir/GUIDE-en.txt") ||
    fail "the note's command '$line' is not in the guides as '$general'"
done < <(commands "$note" | grep -E '^    (\(Get-|Get-)')
for line in "(Get-FileHash .\\$zip_name -Algorithm SHA256).Hash -eq '$zip_hash'" \
  "(Get-FileHash .\\ensure-indexes.exe -Algorithm SHA256).Hash -eq '$exe_hash'"; do
  grep -qxF -- "    $line" "$note" 2>/dev/null || fail "the note does not give the check '$line'"
done

echo "-- the note quotes the version's changelog entry, and VERSION is the changelog's newest release"
# entry NAME: the lines under "## [NAME]" up to the next heading of that level.
entry() {
  awk -v want="## [$1]" 'index($0, "## ") == 1 { on = index($0, want) == 1; next } on' \
    "$SOURCE_DIR/CHANGELOG.md"
}
newest=$(grep -m 1 -oE '^## \[[0-9]+\.[0-9]+\.[0-9]+\]' "$SOURCE_DIR/CHANGELOG.md" | tr -d '#[] ')
[[ $newest == "$declared" ]] || fail "CHANGELOG.md's newest release is ${newest:-none}, VERSION declares $declared"
if [[ $version == "$declared" ]]; then
  quoted=$(entry "$declared" | grep -v '^$')
  [[ -n $quoted ]] || fail "CHANGELOG.md has no entry for $declared"
else
  quoted=$(entry Unreleased | grep -v '^$')
fi
if missing=$(grep -vxFf "$note" <<<"$quoted"); then
  fail "the note leaves out lines of the changelog's entry: $missing"
fi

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

steps=$("$python" "$e2e/catalogue.py") || fail "the index catalogue cannot be read"
echo "-- the .exe from the zip ensures the catalogue's $steps indexes on the scripted server"
if start_scripted_server "$python" "$server_script"; then
  rc=0
  WINE_RUN_EXIT_CODE_FILE=$tmp/code DB_URI=$(head -n 1 "$tmp/uri") timeout 120 "${runner[@]}" \
    "$exe" </dev/null >"$tmp/out" 2>"$tmp/err" || rc=$?
  how=$(ended_with $rc)
  [[ $how == "$ended_cleanly" ]] || fail "$how (exit status 124: still running after 120 s)"
  [[ $(<"$tmp/out") == $'\n程式執行完成。\n按 Enter 鍵結束程式...' ]] ||
    { fail "stdout is not the success summary:"; cat "$tmp/out"; }
  if [[ $(grep -c 'Indexes created/ensured' "$tmp/err") != "$steps" ]] ||
    ! grep -q '✅ MongoDB indexes ensured successfully$' "$tmp/err"; then
    fail "stderr is not a successful run:"
    cat "$tmp/err"
  fi

  echo "-- the guides' command that keeps the output in a file, run by cmd.exe, keeps the log and the summary and does not wait"
  line=$(commands "$dir/GUIDE-en.txt" | grep -E '^ *ensure-indexes\.exe < nul > run\.log' | head -n 1 | sed 's/^ *//')
  rc=0
  (cd "$dir" && WINE_RUN_EXIT_CODE_FILE=$tmp/code DB_URI=$(head -n 1 "$tmp/uri") timeout 120 \
    "${runner[@]}" cmd /c "$line") >"$tmp/cmd.out" 2>&1 || rc=$?
  how=$(ended_with $rc)
  [[ $how == "$ended_cleanly" ]] ||
    fail "cmd /c $line: $how (exit status 124: still running after 120 s): $(cat "$tmp/cmd.out")"
  if ! grep -q '✅ MongoDB indexes ensured successfully' "$dir/run.log" 2>/dev/null ||
    ! grep -qF '程式執行完成。' "$dir/run.log"; then
    fail "run.log does not hold the ✅ line and the summary:"
    cat "$dir/run.log"
  fi
  kill "$background"
  wait "$background"
  background=
  "$python" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["command_counts"].get("createIndexes") != 2 * int(sys.argv[2]))' \
    "$tmp/stats.json" "$steps" || fail "the server did not receive $steps createIndexes from each run: $(cat "$tmp/stats.json")"
fi

verdict release
