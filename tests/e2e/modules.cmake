# The end-to-end classes, module.Class for each class of tests/e2e/test_*.py
# that defines a test: one CTest test each, on Linux (tests/CMakeLists.txt) and
# under Wine (tests/windows/CMakeLists.txt). A new module or class is found at
# the next build, which configures again.
file(GLOB _e2e_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
set(ENSURE_INDEXES_E2E_CLASSES)
foreach(_file ${_e2e_files})
  get_filename_component(_module ${_file} NAME_WE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
  file(STRINGS ${_file} _lines REGEX "^(class [A-Za-z_]|    def test_)")
  set(_class)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^class ([A-Za-z_0-9]+)")
      set(_class ${CMAKE_MATCH_1})
    elseif(_class)
      list(APPEND ENSURE_INDEXES_E2E_CLASSES ${_module}.${_class})
      set(_class)
    endif()
  endforeach()
endforeach()
