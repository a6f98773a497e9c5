# Windows on 64-bit x86, built with mingw-w64 (platform windows of
# cmake/platforms.txt): the module is linked against pd.dll, exporting only
# quillo_tilde_setup, with the C++ runtime linked in. Needs g++-mingw-w64-x86-64
# (and wine64 to run the tests; set WINEPREFIX to keep wine's state out of your
# home).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
# The posix thread model: GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their runtime (libstdc++, libgcc, winpthread), so wine
# needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
