# Linux on 64-bit ARM (Raspberry Pi OS 64-bit and other arm64 boards): the
# module is quillo~.l_arm64. Needs g++-aarch64-linux-gnu and qemu-user.
set(quillo_target aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# ctest runs the test programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${quillo_target})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
