# A build of its own that runs clang-tidy, with the checks of .clang-tidy, on
# every file of src/ as it compiles it (ENSURE_INDEXES_TIDY, the tests
# tidy.linux and tidy.windows in tests/CMakeLists.txt). The build's own
# dependency tracking decides what is analysed again: a file whose object is
# up to date passed with what it includes, and a finding fails its compile.
find_program(ENSURE_INDEXES_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)

# clang is told the target and the include search of the compiler the build
# uses, so that the Windows sources see mingw-w64's headers, not the host's;
# GCC's own headers (intrinsics, limits.h) it brings itself.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE machine
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENSURE_INDEXES_TIDY_COMMAND ${ENSURE_INDEXES_CLANG_TIDY} --quiet --warnings-as-errors=*
    --extra-arg-before=--target=${machine} --extra-arg-before=-nostdinc++
    --extra-arg-before=-nostdlibinc)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(NOT dir MATCHES "/gcc/[^/]+/[^/]+/include(-fixed)?$")
    list(APPEND ENSURE_INDEXES_TIDY_COMMAND --extra-arg=-isystem${dir})
  endif()
endforeach()

# clang-tidy reads no response file: the include folders go on the command
# line (mingw-w64's platform file passes them in one).
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)

# The compile after the analysis only preprocesses, for the list of headers
# that the build tracks (a tenth of a compile's time); empty files stand for
# the objects, the library and the executable, which nothing here runs.
file(WRITE ${CMAKE_BINARY_DIR}/preprocess [=[
for a; do
  shift
  if [ "${o-}" = -o ]; then object=$a; set -- "$@" /dev/null; else set -- "$@" "$a"; fi
  o=$a
done
"$@" -E && : >"$object"
]=])
set(CMAKE_CXX_COMPILER_LAUNCHER sh ${CMAKE_BINARY_DIR}/preprocess)
set(CMAKE_CXX_ARCHIVE_CREATE "${CMAKE_COMMAND} -E touch <TARGET>")
set(CMAKE_CXX_ARCHIVE_FINISH "")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_COMMAND} -E touch <TARGET>")

# Each file of src/ in TARGETS is analysed again when .clang-tidy, clang-tidy
# itself or this file changes, as when the file or a header it includes does.
set(ENSURE_INDEXES_TIDY_FILE ${CMAKE_CURRENT_LIST_FILE})
function(ensure_indexes_tidy)
  file(REAL_PATH ${ENSURE_INDEXES_CLANG_TIDY} binary)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${ENSURE_INDEXES_TIDY_COMMAND}")
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY
                 OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/.clang-tidy ${binary} ${ENSURE_INDEXES_TIDY_FILE})
  endforeach()
endfunction()
