# Cross build of the Windows DLL for i686 with Debian's mingw-w64 compilers (the
# -posix thread model, which std::thread and std::mutex need). Tests run under
# Wine through CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CUEMARK_MINGW_TRIPLE i686-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
