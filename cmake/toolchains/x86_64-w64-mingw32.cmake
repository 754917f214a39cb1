# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64 (its POSIX-threads variant).
# ctest runs the programs under Debian's wine64; its first start creates a prefix in a few seconds
# (tools/check-platforms.sh makes it before the tests, which would race to make it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all /usr/lib/wine/wine64)
# Programs of the tests carry their C++ runtime too, so that wine needs no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
