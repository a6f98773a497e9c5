# Linux on 64-bit ARM (Raspberry Pi OS 64-bit and other arm64 boards), platform
# arm64 of cmake/platforms.txt. Needs g++-aarch64-linux-gnu and qemu-user.
set(quillo_target aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
