# Packs the operators' zip; run by `cmake -P` from the release_zip target
# (cmake/release.cmake) with -D ZIP, TOP (the folder inside the zip), EXE and
# TEXTS_FILE (sets TEXTS: "name in the zip|source" pairs).
include(${TEXTS_FILE})
get_filename_component(zip_dir ${ZIP} DIRECTORY)
set(stage ${zip_dir}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${TOP})

file(COPY_FILE ${EXE} ${stage}/${TOP}/ensure-indexes.exe)
set(entries ${TOP}/ensure-indexes.exe)

# Windows line ends and a UTF-8 byte order mark, so that any Notepad shows
# the Chinese and the marks as they are.
string(ASCII 239 187 191 bom)
foreach(text IN LISTS TEXTS)
  string(REGEX MATCH "^[^|]*" name "${text}")
  string(REGEX REPLACE "^[^|]*\\|" "" source "${text}")
  file(READ ${source} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${stage}/${TOP}/${name} "${bom}${content}")
  list(APPEND entries ${TOP}/${name})
endforeach()

# A new version makes a zip of a new name: only the current one stays.
file(GLOB old ${zip_dir}/*.zip)
if(old)
  file(REMOVE ${old})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${entries}
  WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${ZIP})
  message(FATAL_ERROR "could not pack ${ZIP}")
endif()
file(REMOVE_RECURSE ${stage})
