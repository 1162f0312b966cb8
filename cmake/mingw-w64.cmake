# Cross-building for 64-bit Windows on Debian with mingw-w64 (posix threads, for std::thread and
# the C++ runtime's mutexes). The Windows libraries come from scripts/build-windows-libs.sh, into
# a prefix that build/windows-libs points at; QVL_WINDOWS_PREFIX in the environment overrides it
# (the script itself builds with it). Nothing from the host's /usr/include or /usr/lib is seen.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QVL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QVL_MINGW}-windres)

if(DEFINED ENV{QVL_WINDOWS_PREFIX})
  set(QVL_WINDOWS_PREFIX "$ENV{QVL_WINDOWS_PREFIX}")
else()
  get_filename_component(QVL_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QVL_MINGW} "${QVL_WINDOWS_PREFIX}")
set(CMAKE_PREFIX_PATH "${QVL_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe that needs no DLL beside Windows' own: the C and C++ runtimes and winpthreads inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config answers from the prefix only, with the private libraries a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${QVL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Tests and tools built here run under Wine.
find_program(QVL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QVL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QVL_WINE}")
endif()
