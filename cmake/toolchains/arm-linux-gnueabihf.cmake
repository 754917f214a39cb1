# Cross build for 32-bit ARM (armhf) Linux with Debian's g++-arm-linux-gnueabihf; ctest runs the programs under
# qemu-arm (Debian's qemu-user).
set(XELO_CROSS_TRIPLE arm-linux-gnueabihf)
set(XELO_CROSS_PROCESSOR arm)
set(XELO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
