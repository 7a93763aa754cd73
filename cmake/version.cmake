# The version of this build. The file VERSION at the root declares the
# release, X.Y.Z; it travels with every copy of the repository, as a tag
# does not. The commit that last changed VERSION, following first parents
# (so that the merge bringing the change into a branch counts as the change),
# is the release: a build of it is "X.Y.Z". A later commit is no release and
# says how far it is from it: "X.Y.Z-N-gHASH" (N commits later, HASH its
# own). Uncommitted changes to tracked files add "-dirty". When the history
# cannot tell the distance (no git checkout, or a shallow clone that stops
# short of the release), the version is "X.Y.Z-unknown[-gHASH]". Sets:
#   ENSURE_INDEXES_VERSION          the text, e.g. 1.0.0-12-gdfd63e8
#   ENSURE_INDEXES_VERSION_NUMBERS  X,Y,Z,N for numeric version fields
#   ENSURE_INDEXES_VERSION_YEAR     the year of the commit, for the copyright
#   ENSURE_INDEXES_COMMIT           the commit's full hash (empty without git)
#   ENSURE_INDEXES_COMMIT_TIME      the commit's time (seconds since 1970)
#   ENSURE_INDEXES_SOURCE_DATE_EPOCH  the commit's time (or $SOURCE_DATE_EPOCH):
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

set(version_file ${CMAKE_SOURCE_DIR}/VERSION)
if(NOT EXISTS ${version_file})
  message(FATAL_ERROR "no file VERSION: it declares the version, X.Y.Z")
endif()
file(STRINGS ${version_file} declared LIMIT_COUNT 1)
if(NOT declared MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION holds \"${declared}\", not a version X.Y.Z")
endif()
set(release ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${version_file})

_ensure_indexes_git(ENSURE_INDEXES_COMMIT rev-parse HEAD)
_ensure_indexes_git(release_commit log -1 --first-parent --format=%H -- VERSION)
set(distance "")
set(dirty "")
if(ENSURE_INDEXES_COMMIT)
  string(SUBSTRING ${ENSURE_INDEXES_COMMIT} 0 7 hash)
  # A shallow clone's first commit shows every file as new: it may not be
  # the one that changed VERSION.
  _ensure_indexes_git(shallow_file rev-parse --path-format=absolute --git-path shallow)
  set(boundaries "")
  if(EXISTS "${shallow_file}")
    file(STRINGS "${shallow_file}" boundaries)
  endif()
  if(NOT release_commit)
    message(WARNING "VERSION is not committed: the version is ${declared}-unknown")
  elseif(release_commit IN_LIST boundaries)
    message(WARNING "a shallow clone, which may not reach the commit that set VERSION: the version "
                    "is ${declared}-unknown (git fetch --unshallow, then configure again)")
  else()
    _ensure_indexes_git(distance rev-list --count ${release_commit}..HEAD)
  endif()
  _ensure_indexes_git(status status --porcelain --untracked-files=no)
  if(status)
    set(dirty "-dirty")
  endif()
else()
  message(WARNING "not a git checkout: the version is ${declared}-unknown")
endif()

set(ENSURE_INDEXES_VERSION ${declared})
if(distance STREQUAL "")
  string(APPEND ENSURE_INDEXES_VERSION "-unknown")
  if(ENSURE_INDEXES_COMMIT)
    string(APPEND ENSURE_INDEXES_VERSION "-g${hash}${dirty}")
  endif()
  set(distance 0)
elseif(NOT distance EQUAL 0 OR dirty)
  string(APPEND ENSURE_INDEXES_VERSION "-${distance}-g${hash}${dirty}")
endif()
list(APPEND release ${distance})
list(JOIN release "," ENSURE_INDEXES_VERSION_NUMBERS)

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
