#!/usr/bin/env bash
# One commit gives one zip: the release of the repository's HEAD (committed
# changes only), made twice by scripts/release, each time from a fresh clone
# in a folder of its own and under a HOME of its own (so that each builds the
# driver: about 4 minutes each on 2 free cores), with another time zone,
# locale and umask, must be the same bytes; diffoscope names what differs
# when it is not. Neither .exe holds a path of its build machine: the clone's
# folder, the scratch folder, the HOME of the build or of the user.
#   reproducible_test.sh REPO
# Environment: JOBS (default 2).
set -uo pipefail
repo=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

commit=$(git -C "$repo" rev-parse HEAD)
user_home=$(getent passwd "$(id -un)" | cut -d: -f6)
# Names that cannot turn up in an .exe by chance.
unique=$(basename "$tmp")-$$

# build NAME TZ LOCALE UMASK: a clone of the commit in $tmp/NAME-clone-..., and
# scripts/release in it with nothing of this environment but PATH and JOBS.
build() {
  local dir=$tmp/$1-clone-$unique home=$tmp/$1-home-$unique
  mkdir -p "$home"
  git clone -q --no-hardlinks "$repo" "$dir" && git -C "$dir" checkout -q --detach "$commit" ||
    { fail "cannot clone $repo at $commit"; return 1; }
  echo "   $1: TZ=$2 LC_ALL=$3 umask $4 HOME=$home in $dir"
  local start=$SECONDS
  if ! env -i "PATH=$PATH" "HOME=$home" "TZ=$2" "LC_ALL=$3" "JOBS=${JOBS:-2}" \
    bash -c 'umask "$1" && cd "$2" && scripts/release' _ "$4" "$dir" >"$tmp/$1.log" 2>&1; then
    fail "$1: scripts/release failed:"
    tail -n 30 "$tmp/$1.log"
    return 1
  fi
  echo "   $1: released in $((SECONDS - start)) s: $(cat "$dir"/dist/*.sha256)"
}

echo "-- two releases of $commit, each from a fresh clone under a HOME of its own"
build first UTC0 C.UTF-8 022 && build second '<+14>-14' C 077 || { verdict reproducible; exit; }
first=$tmp/first-clone-$unique
second=$tmp/second-clone-$unique

echo "-- the two .exe and the two zips are the same bytes"
for file in build-windows/ensure-indexes.exe "dist/$(basename "$first"/dist/*.zip)"; do
  if ! cmp -s "$first/$file" "$second/$file"; then
    fail "$file differs between the two builds; diffoscope says:"
    diffoscope --no-progress --max-report-size 20000 --text - \
      "$first/$file" "$second/$file" | head -n 200
  fi
done

echo "-- no path of the build machine in the .exe"
for dir in "$first" "$second"; do
  strings -a "$dir/build-windows/ensure-indexes.exe" >"$tmp/strings"
  for path in "$unique" "$tmp" "$user_home/" "$repo"; do
    if grep -F -m 3 -- "$path" "$tmp/strings" >"$tmp/found"; then
      fail "$(basename "$dir")/ensure-indexes.exe holds $path: $(tr '\n' ' ' <"$tmp/found")"
    fi
  done
done

verdict reproducible
