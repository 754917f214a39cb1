# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. The programs run natively:
# an x86-64 kernel runs 32-bit x86 ones, given the i386 runtime (dpkg --add-architecture i386;
# libc6:i386 libstdc++6:i386). qemu-i386 hangs in pthread_create.
set(XELO_CROSS_TRIPLE i686-linux-gnu)
set(XELO_CROSS_PROCESSOR i686)
set(XELO_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
