# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; ctest runs the programs under
# qemu-aarch64 (Debian's qemu-user).
set(XELO_CROSS_TRIPLE aarch64-linux-gnu)
set(XELO_CROSS_PROCESSOR aarch64)
set(XELO_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
