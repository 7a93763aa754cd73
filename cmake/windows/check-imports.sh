#!/bin/sh
# Only DLLs every Windows has: the .exe is copied to the operators' machines
# on its own. And only KnownDLLs, which Windows takes from System32 whatever
# lies beside the .exe: any other system DLL is delay-loaded after the search
# is restricted to System32 (cmake/windows.cmake), so that a planted one
# cannot come first. (The delay-loaded ones do not show here.)
#   check-imports.sh EXE OBJDUMP KNOWN-DLLS-FILE   (after each link)
set -eu
exe=$1 objdump=$2 known=$3
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $imports; do
  name=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
  if ! grep -v '^#' "$known" | grep -qx "${name%.dll}"; then
    echo "$(basename "$exe") imports $dll, which is not among Windows' KnownDLLs: a DLL of" \
      "that name beside the .exe would be loaded instead; delay-load it (cmake/windows.cmake)" >&2
    exit 1
  fi
done
