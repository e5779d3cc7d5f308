# What both mingw-w64 toolchains share: the compilers of CUEMARK_MINGW_TRIPLE
# (set by the including file), the target's root for libraries and headers,
# and Wine as CTest's emulator.
set(CMAKE_C_COMPILER ${CUEMARK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CUEMARK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CUEMARK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CUEMARK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CUEMARK_WINE NAMES wine wine64)
if(CUEMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CUEMARK_WINE})
endif()
