# Linux on IBM Z (s390x): big-endian, a check that nothing depends on byte
# order; not packaged. The module is quillo~.pd_linux. Needs g++-s390x-linux-gnu
# and qemu-user.
set(quillo_target s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
# ctest runs the test programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${quillo_target})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
