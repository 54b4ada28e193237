# Cross-build for 32-bit Windows (msvcrt runtime) with MinGW-w64.
#
# The programs use the win32 thread model of the compilers (vok brings its
# own threads). A build of the unit tests for Wine sets VOK_MINGW_THREADS to
# posix, because GoogleTest needs std::mutex, which only that model has.
if(NOT VOK_MINGW_THREADS)
  set(VOK_MINGW_THREADS win32)
endif()
set(VOK_MINGW_THREADS ${VOK_MINGW_THREADS} CACHE STRING "Thread model of the MinGW-w64 compilers (win32 or posix)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOK_MINGW_THREADS)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${VOK_MINGW_THREADS})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${VOK_MINGW_THREADS})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link zlib statically like everything else, so that vok.exe needs no DLL
# beside it.
set(ZLIB_USE_STATIC_LIBS ON)
