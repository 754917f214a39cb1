# Cross build for 32-bit ARM (armhf) Linux with Debian's g++-arm-linux-gnueabihf; ctest runs the programs under
# qemu-arm (Debian's qemu-user).
set(XELO_CROSS_TRIPLE arm-linux-gnueabihf)
set(XELO_CROSS_PROCESSOR arm)
set(XELO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# GCC notes that passing some structs by value changed its ABI in GCC 7.1: nothing of ours
# crosses a boundary built by an older compiler, so the notes are noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
