# The Windows build (mingw-w64 cross build; scripts/build-windows sets it up).
# Included by the top-level CMakeLists.txt before its targets exist: what needs
# them is deferred to the end of that file.

# System DLLs the driver needs that are not among Windows' KnownDLLs: for
# these Windows searches the .exe's own folder before System32, so a DLL of
# the same name planted beside the .exe (in Downloads, say) would run inside
# the tool, with DB_URI in its environment. They are delay-loaded instead, and
# platform::protectProcess() restricts the search to System32 before their
# first call. (DependentLoadFlags in the load configuration would cover static
# imports too, but Debian 12's ld 2.40 fills no load configuration directory.)
# Each link of the .exe refuses a plain import of any other such DLL
# (windows/check-imports.sh, src/CMakeLists.txt).
set(ENSURE_INDEXES_DELAY_DLLS bcrypt crypt32 dnsapi ncrypt secur32)
set(ENSURE_INDEXES_DELAY_DIR ${CMAKE_BINARY_DIR}/delay-import)
file(MAKE_DIRECTORY ${ENSURE_INDEXES_DELAY_DIR})
foreach(dll IN LISTS ENSURE_INDEXES_DELAY_DLLS)
  # The delay-import library exports the functions of mingw's import library.
  find_library(ENSURE_INDEXES_IMPORT_${dll} ${dll} REQUIRED NO_CACHE)
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${ENSURE_INDEXES_IMPORT_${dll}}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "\n[0-9a-f]+ T [^\n]+" functions "\n${symbols}")
  list(TRANSFORM functions REPLACE "^\n[0-9a-f]+ T " "")
  list(FILTER functions EXCLUDE REGEX "^__imp_")
  list(REMOVE_DUPLICATES functions)
  list(SORT functions)
  list(JOIN functions "\n" exports)
  set(def ${ENSURE_INDEXES_DELAY_DIR}/${dll}.def)
  file(WRITE ${def} "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  # dlltool leaves two empty temporary files behind on each call: in a
  # folder of ours, not in /tmp.
  set(scratch ${ENSURE_INDEXES_DELAY_DIR}/tmp)
  file(MAKE_DIRECTORY ${scratch})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch}
                          ${CMAKE_DLLTOOL} -d ${def} -D ${dll}.dll
                          -y ${ENSURE_INDEXES_DELAY_DIR}/lib${dll}-delay.a
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${scratch})
endforeach()

# The driver (found by the top-level CMakeLists.txt) asks for some system
# libraries in mixed case or with MSVC's ".lib" (Bcrypt.lib, Dnsapi), which
# mingw's case-sensitive library search does not find: ask for lower case,
# and for the delay-import library where there is one.
get_property(driver_targets DIRECTORY PROPERTY IMPORTED_TARGETS)
foreach(imported IN LISTS driver_targets)
  get_target_property(libraries ${imported} INTERFACE_LINK_LIBRARIES)
  if(NOT libraries)
    continue()
  endif()
  set(fixed)
  foreach(library IN LISTS libraries)
    if(library MATCHES "^([A-Za-z0-9_]+)(\\.lib)?$")
      string(TOLOWER "${CMAKE_MATCH_1}" library)
    elseif(library MATCHES "^(.*:)([A-Za-z0-9_]+)\\.lib>$")
      string(TOLOWER "${CMAKE_MATCH_2}" name)
      set(library "${CMAKE_MATCH_1}${name}>")
    endif()
    if(library IN_LIST ENSURE_INDEXES_DELAY_DLLS)
      set(library ${ENSURE_INDEXES_DELAY_DIR}/lib${library}-delay.a)
    endif()
    list(APPEND fixed "${library}")
  endforeach()
  list(REMOVE_DUPLICATES fixed)
  set_target_properties(${imported} PROPERTIES INTERFACE_LINK_LIBRARIES "${fixed}")
endforeach()

enable_language(RC)

include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
set(ENSURE_INDEXES_VENDOR "The ensure-indexes authors" CACHE STRING
    "Company and copyright holder in the .exe's version resource")

# <windows.h> without min/max macros and the rarely used parts, everywhere.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

# No link time in the PE header: one commit gives one .exe (the time of a
# release is that of its commit, see release.cmake). A release carries no
# symbol table: it would end the file at any length, and Authenticode pads a
# file to 8 bytes before its signature, so that a signed .exe less its
# signature would no longer be the unsigned one (ld's PE checksum is of the
# file as it is: osslsigncode remove-signature gives the same bytes back).
add_link_options(-Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)

# GoogleTest from Debian's sources (package googletest), built by the cross
# compiler. A stub package file lets tests/CMakeLists.txt's find_package(GTest)
# take these targets.
if(ENSURE_INDEXES_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_BINARY_DIR}/gtest-package/GTestConfig.cmake
       "# Targets come from the source build in cmake/windows.cmake.\n")
  set(GTest_DIR ${CMAKE_BINARY_DIR}/gtest-package CACHE PATH "" FORCE)
endif()

# All tests of a CTest run share one Wine prefix, made fresh at the start of
# the run and removed at its end: a test joins with the CTest property
# FIXTURES_REQUIRED wine_prefix (without it, each run boots a prefix of its own).
# The runner of the tests that start a Windows program themselves is CTest's
# emulator, written once in cmake/mingw-w64.cmake.
set(ENSURE_INDEXES_WINE_RUN ${CMAKE_CROSSCOMPILING_EMULATOR})

function(_ensure_indexes_windows_finish)
  # The manifest must sit in the .exe itself: a resource in a static library
  # is dropped by the linker.
  set(manifest ${CMAKE_SOURCE_DIR}/cmake/windows/ensure-indexes.manifest)
  set(manifest_rc ${CMAKE_BINARY_DIR}/ensure-indexes-manifest.rc)
  file(WRITE ${manifest_rc}
       "#include <winuser.h>\nCREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"\n")
  target_sources(ensure-indexes PRIVATE ${manifest_rc})
  set_property(SOURCE ${manifest_rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})

  # Product, version and copyright for the file's Properties in Explorer.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/version.rc.in
                 ${CMAKE_BINARY_DIR}/ensure-indexes-version.rc @ONLY)
  target_sources(ensure-indexes PRIVATE ${CMAKE_BINARY_DIR}/ensure-indexes-version.rc)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _ensure_indexes_windows_finish)

include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
