# Cross build for s390x (big-endian) Linux with Debian's g++-s390x-linux-gnu; ctest runs the programs under
# qemu-s390x (Debian's qemu-user).
set(XELO_CROSS_TRIPLE s390x-linux-gnu)
set(XELO_CROSS_PROCESSOR s390x)
set(XELO_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
