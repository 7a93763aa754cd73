# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads
# flavour, so std::thread and std::mutex work) and runs test programs under
# Wine. Used for both the driver's build and ours by scripts/build-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Headers, libraries and CMake packages come from the mingw sysroot or from a
# prefix given in CMAKE_PREFIX_PATH (the cross-built driver), never from the
# host: the host's libmongoc-dev would otherwise be found first.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++/libgcc/winpthread DLLs next to the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Each run gets a Wine prefix of its own (see wine-run); inside a CTest run
# the prefix prepared by the wine_prefix fixture is shared.
find_program(ENSURE_INDEXES_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ENSURE_INDEXES_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run --wine ${ENSURE_INDEXES_WINE}
      --prefix ${CMAKE_BINARY_DIR}/wine-prefix
      --launcher ${CMAKE_BINARY_DIR}/tests/windows/wine-exit-code.exe)
endif()
