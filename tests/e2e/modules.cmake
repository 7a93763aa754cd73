# The end-to-end classes, module.Class, as Python's own test loader finds them
# in tests/e2e (classes.py): one CTest test each, on Linux
# (tests/CMakeLists.txt) and under Wine (tests/windows/CMakeLists.txt). A
# changed module configures the build again, and the loader reads it anew.
file(GLOB _e2e_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_e2e_files})
execute_process(COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/classes.py
                OUTPUT_VARIABLE _e2e_classes ERROR_VARIABLE _e2e_errors
                RESULT_VARIABLE _e2e_failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_e2e_failed OR NOT _e2e_classes)
  message(FATAL_ERROR "tests/e2e: Python's test loader found no classes:\n${_e2e_errors}")
endif()
string(REPLACE "\n" ";" ENSURE_INDEXES_E2E_CLASSES "${_e2e_classes}")
