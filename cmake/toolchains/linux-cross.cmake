# What every Linux cross build shares: Debian's <triple>-g++, its sysroot under /usr/<triple>,
# and, where the processor differs, qemu's user-mode emulation for ctest. Included by the
# per-platform files, which set XELO_CROSS_TRIPLE, XELO_CROSS_PROCESSOR and XELO_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${XELO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${XELO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${XELO_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${XELO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(XELO_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XELO_CROSS_QEMU} -L /usr/${XELO_CROSS_TRIPLE})
endif()
