# The operators' release of the Windows build:
#   release/ensure-indexes-<version>-windows-x64.zip in the build directory,
# made with every build (it takes a second). scripts/release copies it to
# dist/ with its checksum. The driver's licence texts come with its build
# (scripts/build-driver copies them from the vendored source).

get_filename_component(driver_licenses "${mongoc_DIR}/../../../share/licenses" ABSOLUTE)
if(NOT EXISTS "${driver_licenses}/mongo-c-driver-COPYING.txt")
  message(WARNING "no licence texts in the driver's build (${driver_licenses}): no release zip")
  return()
endif()

set(ENSURE_INDEXES_RELEASE_NAME ensure-indexes-${ENSURE_INDEXES_VERSION}-windows-x64)
set(ENSURE_INDEXES_RELEASE_ZIP ${CMAKE_BINARY_DIR}/release/${ENSURE_INDEXES_RELEASE_NAME}.zip)
file(WRITE ${CMAKE_BINARY_DIR}/release/zip-name.txt "${ENSURE_INDEXES_RELEASE_NAME}.zip\n")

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

# Each text file as "name in the zip|source"; they get Windows line ends.
set(release_texts
  "GUIDE-en.txt|${CMAKE_SOURCE_DIR}/docs/operator-guide.en.md"
  "GUIDE-zh-TW.txt|${CMAKE_SOURCE_DIR}/docs/operator-guide.zh-TW.md"
  "licenses/README.txt|${CMAKE_BINARY_DIR}/release/licenses.txt"
  "licenses/mongo-c-driver-COPYING.txt|${driver_licenses}/mongo-c-driver-COPYING.txt"
  "licenses/mongo-c-driver-THIRD_PARTY_NOTICES.txt|${driver_licenses}/mongo-c-driver-THIRD_PARTY_NOTICES.txt"
  "licenses/utf8proc-LICENSE.txt|${driver_licenses}/utf8proc-LICENSE.txt"
  "licenses/zlib-LICENSE.txt|${driver_licenses}/zlib-LICENSE.txt"
  "licenses/mingw-w64-runtime.txt|${mingw_copyright}"
  "licenses/gcc-runtime-libraries.txt|${gcc_copyright}"
)
# Handed to the packing script in a file: a list does not survive a command line.
set(release_list ${CMAKE_BINARY_DIR}/release/texts.cmake)
file(WRITE ${release_list} "set(TEXTS \"${release_texts}\")\n")
set(release_sources)
foreach(text IN LISTS release_texts)
  string(REGEX REPLACE "^[^|]*\\|" "" source "${text}")
  list(APPEND release_sources "${source}")
endforeach()

add_custom_command(
  OUTPUT ${ENSURE_INDEXES_RELEASE_ZIP}
  COMMAND ${CMAKE_COMMAND}
          "-DZIP=${ENSURE_INDEXES_RELEASE_ZIP}"
          "-DTOP=${ENSURE_INDEXES_RELEASE_NAME}"
          "-DEXE=$<TARGET_FILE:ensure-indexes>"
          "-DTEXTS_FILE=${release_list}"
          -P ${CMAKE_CURRENT_LIST_DIR}/make-release-zip.cmake
  DEPENDS ensure-indexes ${release_sources} ${CMAKE_CURRENT_LIST_DIR}/make-release-zip.cmake
  COMMENT "Packing ${ENSURE_INDEXES_RELEASE_NAME}.zip"
  VERBATIM)
add_custom_target(release_zip ALL DEPENDS ${ENSURE_INDEXES_RELEASE_ZIP})
