# The version of this build, from git. A tag vX.Y.Z on or before HEAD gives
# "X.Y.Z" on the tagged commit itself and "X.Y.Z-N-gHASH" N commits later;
# with no such tag the count runs from the first commit: "0.0.0-N-gHASH".
# Uncommitted changes to tracked files add "-dirty". Sets:
#   ENSURE_INDEXES_VERSION          the text, e.g. 0.0.0-12-gdfd63e8
#   ENSURE_INDEXES_VERSION_NUMBERS  X,Y,Z,N for numeric version fields
#   ENSURE_INDEXES_VERSION_YEAR     the year of the commit, for the copyright
#   ENSURE_INDEXES_COMMIT           the commit's full hash (empty without git)
#   ENSURE_INDEXES_COMMIT_TIME      the commit's time (seconds since 1970)
#   ENSURE_INDEXES_SOURCE_DATE_EPOCH  the time of the commit (or $SOURCE_DATE_EPOCH):
#                                   the only time in a release, so that one
#                                   commit gives one zip

function(_ensure_indexes_git out)
  execute_process(COMMAND git ${ARGN}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

_ensure_indexes_git(described describe --tags --long --match "v[0-9]*" --dirty --abbrev=7)
_ensure_indexes_git(hash rev-parse --short=7 HEAD)
_ensure_indexes_git(ENSURE_INDEXES_COMMIT rev-parse HEAD)
set(dirty "")
if(described MATCHES "^v([0-9]+)\\.([0-9]+)\\.([0-9]+)-([0-9]+)-g([0-9a-f]+)(-dirty)?$")
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  set(hash ${CMAKE_MATCH_5})
  set(dirty "${CMAKE_MATCH_6}")
elseif(hash)
  _ensure_indexes_git(count rev-list --count HEAD)
  _ensure_indexes_git(status status --porcelain --untracked-files=no)
  set(numbers 0 0 0 ${count})
  if(status)
    set(dirty "-dirty")
  endif()
else()
  message(WARNING "not a git checkout: the version is 0.0.0")
  set(numbers 0 0 0 0)
endif()

list(GET numbers 0 1 2 release)
list(JOIN release "." ENSURE_INDEXES_VERSION)
list(GET numbers 3 distance)
if(NOT distance EQUAL 0 OR dirty)
  string(APPEND ENSURE_INDEXES_VERSION "-${distance}-g${hash}${dirty}")
endif()
list(JOIN numbers "," ENSURE_INDEXES_VERSION_NUMBERS)

_ensure_indexes_git(ENSURE_INDEXES_COMMIT_TIME log -1 --format=%ct)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENSURE_INDEXES_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(ENSURE_INDEXES_COMMIT_TIME)
  set(ENSURE_INDEXES_SOURCE_DATE_EPOCH ${ENSURE_INDEXES_COMMIT_TIME})
else()
  set(ENSURE_INDEXES_SOURCE_DATE_EPOCH 315532800)  # 1980-01-01, the first time a zip can hold
endif()
_ensure_indexes_git(ENSURE_INDEXES_VERSION_YEAR log -1 --format=%cd --date=format:%Y)
if(NOT ENSURE_INDEXES_VERSION_YEAR)
  string(TIMESTAMP ENSURE_INDEXES_VERSION_YEAR "%Y" UTC)
endif()

# A new commit or checkout changes the version: configure again then.
_ensure_indexes_git(head_log rev-parse --path-format=absolute --git-path logs/HEAD)
if(head_log AND EXISTS "${head_log}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
endif()
message(STATUS "ensure-indexes version ${ENSURE_INDEXES_VERSION}")
