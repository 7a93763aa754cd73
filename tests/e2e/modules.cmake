# The end-to-end modules, every tests/e2e/test_*.py by name: one CTest test
# each on Linux (tests/CMakeLists.txt), all in one run under Wine
# (tests/windows/CMakeLists.txt).
file(GLOB _e2e_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
set(ENSURE_INDEXES_E2E_MODULES)
foreach(_file ${_e2e_files})
  get_filename_component(_name ${_file} NAME_WE)
  list(APPEND ENSURE_INDEXES_E2E_MODULES ${_name})
endforeach()
