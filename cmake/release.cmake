# The operators' release of the Windows build, in the build directory:
#   release/ensure-indexes-<version>-windows-x64.zip
#   release/ensure-indexes-<version>-release-note.md
# made with every build (it takes a second). scripts/release copies them to
# dist/ with the zip's checksum. The driver's licence texts and what it was built
# from come with its build (scripts/build-driver records them from the
# vendored source). Packed by pack-release.py.

get_filename_component(driver_licenses "${mongoc_DIR}/../../../share/licenses" ABSOLUTE)
if(NOT EXISTS "${driver_licenses}/mongo-c-driver-COPYING.txt")
  message(WARNING "no licence texts in the driver's build (${driver_licenses}): no release zip")
  return()
endif()

set(ENSURE_INDEXES_RELEASE_NAME ensure-indexes-${ENSURE_INDEXES_VERSION}-windows-x64)
set(ENSURE_INDEXES_RELEASE_ZIP ${CMAKE_BINARY_DIR}/release/${ENSURE_INDEXES_RELEASE_NAME}.zip)
set(note_name ensure-indexes-${ENSURE_INDEXES_VERSION}-release-note.md)
set(ENSURE_INDEXES_RELEASE_NOTE ${CMAKE_BINARY_DIR}/release/${note_name})
file(WRITE ${CMAKE_BINARY_DIR}/release/zip-name.txt "${ENSURE_INDEXES_RELEASE_NAME}.zip\n")
file(WRITE ${CMAKE_BINARY_DIR}/release/note-name.txt "${note_name}\n")

# The runtime licences come from the toolchain's own Debian packages.
set(mingw_copyright /usr/share/doc/mingw-w64-x86-64-dev/copyright)
set(gcc_copyright /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright)
execute_process(
  COMMAND dpkg-query -W "-f=\${Package} \${Version}\\n"
          mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime
  OUTPUT_VARIABLE toolchain_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" "\n  " ENSURE_INDEXES_TOOLCHAIN_VERSIONS "  ${toolchain_versions}")
set(ENSURE_INDEXES_DRIVER_VERSION ${mongoc_VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/licenses.txt.in
               ${CMAKE_BINARY_DIR}/release/licenses.txt @ONLY)

# Each text file as "name in the zip=source"; they get Windows line ends.
set(release_texts
  "GUIDE-en.txt=${CMAKE_SOURCE_DIR}/docs/operator-guide.en.md"
  "GUIDE-zh-TW.txt=${CMAKE_SOURCE_DIR}/docs/operator-guide.zh-TW.md"
  "licenses/README.txt=${CMAKE_BINARY_DIR}/release/licenses.txt"
  "licenses/mongo-c-driver-COPYING.txt=${driver_licenses}/mongo-c-driver-COPYING.txt"
  "licenses/mongo-c-driver-THIRD_PARTY_NOTICES.txt=${driver_licenses}/mongo-c-driver-THIRD_PARTY_NOTICES.txt"
  "licenses/utf8proc-LICENSE.txt=${driver_licenses}/utf8proc-LICENSE.txt"
  "licenses/zlib-LICENSE.txt=${driver_licenses}/zlib-LICENSE.txt"
  "licenses/mingw-w64-runtime.txt=${mingw_copyright}"
  "licenses/gcc-runtime-libraries.txt=${gcc_copyright}"
)
# Everything the packer needs but the .exe, one argument a line, so that
# scripts/release --sign packs again with the signed .exe alone.
get_filename_component(driver_prefix "${driver_licenses}/../.." ABSOLUTE)
set(commit "${ENSURE_INDEXES_COMMIT}")
set(commit_time "${ENSURE_INDEXES_COMMIT_TIME}")
if(NOT commit)
  set(commit "unknown (not a git checkout)")
  set(commit_time ${ENSURE_INDEXES_SOURCE_DATE_EPOCH})
endif()
set(pack_args
  --zip ${ENSURE_INDEXES_RELEASE_ZIP}
  --note-name ${note_name}
  --top ${ENSURE_INDEXES_RELEASE_NAME}
  --epoch ${ENSURE_INDEXES_SOURCE_DATE_EPOCH}
  --version ${ENSURE_INDEXES_VERSION}
  --vendor ${ENSURE_INDEXES_VENDOR}
  --driver-prefix ${driver_prefix}
  --compiler ${CMAKE_C_COMPILER}
  --commit ${commit}
  --commit-time ${commit_time}
  --changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
set(release_sources ${driver_prefix}/share/components.txt ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
foreach(text IN LISTS release_texts)
  list(APPEND pack_args --text "${text}")
  string(REGEX REPLACE "^[^=]*=" "" source "${text}")
  list(APPEND release_sources "${source}")
endforeach()
list(JOIN pack_args "\n" pack_args)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/release/pack-args.txt CONTENT "${pack_args}\n")

add_custom_command(
  OUTPUT ${ENSURE_INDEXES_RELEASE_ZIP}
  BYPRODUCTS ${ENSURE_INDEXES_RELEASE_NOTE}
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/pack-release.py
          @${CMAKE_BINARY_DIR}/release/pack-args.txt --exe $<TARGET_FILE:ensure-indexes>
  DEPENDS ensure-indexes ${release_sources} ${CMAKE_BINARY_DIR}/release/pack-args.txt
          ${CMAKE_CURRENT_LIST_DIR}/pack-release.py
  COMMENT "Packing ${ENSURE_INDEXES_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(release_zip ALL DEPENDS ${ENSURE_INDEXES_RELEASE_ZIP})
