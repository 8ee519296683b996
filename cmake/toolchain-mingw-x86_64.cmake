# Cross-compiles zeqiconv for 64-bit Windows with mingw-w64 (x86_64) into
# ZEQICONV.dll:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
#         -DZEQ_TESTS=OFF -DZEQ_TOOLS=OFF -DZEQ_BENCH=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEQ_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "Target triplet of the mingw-w64 tools")

# The win32 thread model first, as for the 32-bit build: the DLL then imports
# system DLLs only.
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
