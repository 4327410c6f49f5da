# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (the
# POSIX-thread flavour, so that std::thread works). The tests run under
# Debian's wine64, in a Wine prefix of the build tree's own, so that a run
# never touches the user's ~/.wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CELDUMP_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CELDUMP_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CELDUMP_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CELDUMP_MINGW}-windres)
# Libraries and headers come from the MinGW tree alone (zlib of
# libz-mingw-w64-dev); the host's are never seen. Header-only libraries of
# the host are added folder by folder (see CMakeLists.txt).
set(CMAKE_FIND_ROOT_PATH /usr/${CELDUMP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CELDUMP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(CELDUMP_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CELDUMP_WINE64)
  # Wine reads the programs' arguments and file names in the locale's
  # character set: UTF-8, whatever the caller's.
  set(CELDUMP_WINE_ENV WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all LC_ALL=C.UTF-8)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${CELDUMP_WINE_ENV} ${CELDUMP_WINE64})
endif()

# Windows keeps the stack aligned to 16 bytes only, and GCC may still spill
# a 32- or 64-byte vector with an aligned move (the pixel kernels' wide
# levels); the assembler makes every aligned vector move an unaligned one,
# which costs nothing on the processors that run those levels.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Every program links statically (the C++ runtime and winpthreads
# included), so that it needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
