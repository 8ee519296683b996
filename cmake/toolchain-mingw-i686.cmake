# Cross-compiles zeqiconv for 32-bit Windows with mingw-w64 (i686) into
# ZEQICONV.dll:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
#         -DZEQ_TESTS=OFF -DZEQ_TOOLS=OFF -DZEQ_BENCH=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZEQ_MINGW_TRIPLET i686-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")

# The win32 thread model first: its libstdc++ needs no libwinpthread-1.dll,
# so the DLL imports system DLLs only. The library takes no lock of the
# compiler's runtime (platform_win32.cpp uses Win32 mutexes).
find_program(CMAKE_C_COMPILER NAMES ${ZEQ_MINGW_TRIPLET}-gcc-win32 ${ZEQ_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZEQ_MINGW_TRIPLET}-g++-win32 ${ZEQ_MINGW_TRIPLET}-g++
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZEQ_MINGW_TRIPLET}-windres)

# Headers and libraries from the target's root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
