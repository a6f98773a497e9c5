# Linux on 32-bit ARM with hard float (Raspberry Pi OS 32-bit, Bela, Organelle),
# platform armhf of cmake/platforms.txt. Needs g++-arm-linux-gnueabihf and
# qemu-user.
set(quillo_target arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
