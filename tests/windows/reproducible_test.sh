#!/usr/bin/env bash
# One commit gives one zip: a release of the repository's HEAD (committed
# changes only), made by scripts/release from a fresh clone in a folder of
# its own, under a HOME of its own (so that it builds the driver again: about
# 2 to 3 minutes on 2 free cores), with another time zone, locale and umask
# than this run's, must be the same bytes as the release just made in BUILD
# (its .exe and zip, unsigned); diffoscope names what differs when it is
# not. With uncommitted changes that release is not HEAD's, so a second
# clone makes the one to compare with. Neither .exe holds a path of its build
# machine: the clone's folder, the scratch folder, the HOME of the build or of
# the user, the checkout.
#
# A commit that passed with the same toolchain on this machine is not built
# again (a stamp in the driver's cache folder): the case says so and is
# skipped.
#   reproducible_test.sh REPO BUILD
# Environment: JOBS (default 2).
set -uo pipefail
repo=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

commit=$(git -C "$repo" rev-parse HEAD)
user_home=$(getent passwd "$(id -un)" | cut -d: -f6)
# Names that cannot turn up in an .exe by chance.
unique=$(basename "$tmp")-$$

# What makes the bytes besides the commit: the cross toolchain, CMake, and
# the Python that packs the zip.
toolchain=$(dpkg-query -W -f='${Package} ${Version}\n' 'gcc-mingw-w64-x86-64*' \
  'g++-mingw-w64-x86-64*' 'binutils-mingw-w64-x86-64' 'mingw-w64-x86-64-dev' cmake make python3 \
  2>/dev/null | sort)
stamp=${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/ensure-indexes/reproducible-passed/$(
  printf '%s\n%s\n' "$commit" "$toolchain" | sha256sum | cut -c1-16)

# The release to compare with: this checkout's own, unless it has
# uncommitted changes or was made from another commit.
# Its note names the commit (a release commit's zip name has no hash).
name=$(cat "$build_dir/release/zip-name.txt" 2>/dev/null)
zip=$build_dir/release/$name
note=$build_dir/release/$(cat "$build_dir/release/note-name.txt" 2>/dev/null)
reference=
if [[ -n $name && $name != *-dirty-* && -f $zip && -f $note &&
  -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] &&
  grep -qxF -- "- Commit: $commit" "$note"; then
  reference=$repo
fi

echo "-- the release of $commit, again from a fresh clone: the same bytes"
if [[ -f $stamp ]] && { [[ -z $reference ]] ||
  [[ $(sha256sum <"$zip" | cut -d' ' -f1) == "$(cat "$stamp")" ]]; }; then
  echo "SKIP: this commit passed with this toolchain on this machine already ($stamp)"
  verdict reproducible
  exit
fi

# Settings that differ from this run's.
[[ ${TZ-} == '<+14>-14' ]] && clone_tz=UTC0 || clone_tz='<+14>-14'
[[ ${LC_ALL:-${LANG:-C}} == C ]] && clone_locale=C.UTF-8 || clone_locale=C
[[ $(umask) == 0077 ]] && clone_umask=022 || clone_umask=077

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

if [[ -z $reference ]]; then
  echo "   uncommitted changes, or no release of HEAD in $build_dir: a first clone makes one"
  build first UTC0 C.UTF-8 022 || { verdict reproducible; exit; }
  reference=$tmp/first-clone-$unique
  build_dir=$reference/build-windows
  name=$(basename "$reference"/dist/*.zip)
  zip=$build_dir/release/$name
  clone_tz='<+14>-14' clone_locale=C clone_umask=077
fi
build clone "$clone_tz" "$clone_locale" "$clone_umask" || { verdict reproducible; exit; }
clone=$tmp/clone-clone-$unique

echo "-- the two .exe and the two zips are the same bytes"
same() {  # MINE THEIRS
  cmp -s "$1" "$2" && return
  fail "$(basename "$2") differs between the two builds; diffoscope says:"
  diffoscope --no-progress --max-report-size 20000 --text - "$1" "$2" | head -n 200
}
same "$build_dir/ensure-indexes.exe" "$clone/build-windows/ensure-indexes.exe"
same "$zip" "$clone/dist/$name"

echo "-- no path of the build machine in the .exe"
for file in "$build_dir/ensure-indexes.exe" "$clone/build-windows/ensure-indexes.exe"; do
  strings -a "$file" >"$tmp/strings"
  for path in "$unique" "$tmp" "$user_home/" "$repo"; do
    if grep -F -m 3 -- "$path" "$tmp/strings" >"$tmp/found"; then
      fail "$file holds $path: $(tr '\n' ' ' <"$tmp/found")"
    fi
  done
done

if ((failures == 0)); then
  mkdir -p "$(dirname "$stamp")"
  sha256sum <"$clone/dist/$name" | cut -d' ' -f1 >"$stamp"
fi
verdict reproducible
