# The cores that a test run shares, as a CTest resource: each test takes the
# cores it keeps busy (tests/CMakeLists.txt), so that however many run at
# once, the tests that time a deadline never wait behind a build for a core.
# The Windows build and its Wine run, the longest chain, take half of them
# (ENSURE_INDEXES_WIDE_CORES); each other build or run of another build's
# tests a quarter (ENSURE_INDEXES_SIDE_CORES), so that they run side by side
# and beside the tests that take one. The count is that of the cores this
# configure may use (nproc: an affinity mask counts), read again at each
# configure.
execute_process(COMMAND nproc OUTPUT_VARIABLE ENSURE_INDEXES_CORES
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed OR NOT ENSURE_INDEXES_CORES GREATER 0)
  cmake_host_system_information(RESULT ENSURE_INDEXES_CORES QUERY NUMBER_OF_LOGICAL_CORES)
endif()
math(EXPR ENSURE_INDEXES_WIDE_CORES "(${ENSURE_INDEXES_CORES} + 1) / 2")
math(EXPR ENSURE_INDEXES_SIDE_CORES "${ENSURE_INDEXES_CORES} / 4")
if(ENSURE_INDEXES_SIDE_CORES LESS 1)
  set(ENSURE_INDEXES_SIDE_CORES 1)
endif()

# The file of the cores, which a bare ctest in this build reads too.
set(cores_file ${CMAKE_BINARY_DIR}/resources.json)
file(WRITE ${cores_file}.new
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"cores\": "
     "[{\"id\": \"0\", \"slots\": ${ENSURE_INDEXES_CORES}}]}]}\n")
file(COPY_FILE ${cores_file}.new ${cores_file} ONLY_IF_DIFFERENT)
file(REMOVE ${cores_file}.new)
set(CTEST_RESOURCE_SPEC_FILE ${cores_file})

# Each test of the current folder that says nothing of its cores takes one.
#   ensure_indexes_one_core_each()   (last in the folder's CMakeLists.txt)
function(ensure_indexes_one_core_each)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS cores:1)
    endif()
  endforeach()
endfunction()
