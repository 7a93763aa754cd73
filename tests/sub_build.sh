#!/usr/bin/env bash
# The loop's other builds, as tests of the Linux build (tests/CMakeLists.txt),
# each through its preset (CMakePresets.json):
#   sub_build.sh build PRESET CORES  scripts/build PRESET, on CORES cores
#   sub_build.sh test PRESET CORES   the tests of test preset PRESET, as many
#                                    at once as CORES cores hold
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case ${1-} in
  build) JOBS=$3 exec scripts/build "$2" ;;
  test)
    cores=$(mktemp)
    trap 'rm -f "$cores"' EXIT
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
      "$3" >"$cores"
    ctest --preset "$2" --resource-spec-file "$cores"
    ;;
  *) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
