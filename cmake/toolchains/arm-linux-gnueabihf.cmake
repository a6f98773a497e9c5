# Linux on 32-bit ARM with hard float (Raspberry Pi OS 32-bit, Bela, Organelle):
# the module is quillo~.l_arm. Needs g++-arm-linux-gnueabihf and qemu-user.
set(quillo_target arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
# ctest runs the test programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${quillo_target})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
