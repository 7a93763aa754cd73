#!/usr/bin/env bash
# The loop's other builds, as tests of the Linux build (tests/CMakeLists.txt),
# each through its preset (CMakePresets.json):
#   sub_build.sh build PRESET DRIVER CORES  the driver (scripts/build-driver
#                                           DRIVER), then PRESET's configure
#                                           and build, on CORES cores
#   sub_build.sh test PRESET CORES          the tests of test preset PRESET,
#                                           as many at once as CORES cores hold
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
case ${1-} in
  build)
    prefix=$(JOBS=$4 scripts/build-driver "$3")
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    cmake --preset "$2" "-DCMAKE_PREFIX_PATH=$prefix" >"$log" 2>&1 || { cat "$log"; exit 1; }
    exec cmake --build --preset "$2" -j "$4"
    ;;
  test)
    cores=$(mktemp)
    trap 'rm -f "$cores"' EXIT
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' \
      "$3" >"$cores"
    ctest --preset "$2" --resource-spec-file "$cores"
    ;;
  *) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
esac
