# Linux on IBM Z (s390x), platform s390x of cmake/platforms.txt: big-endian, a
# check that nothing depends on byte order; not packaged. Needs
# g++-s390x-linux-gnu and qemu-user.
set(quillo_target s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
