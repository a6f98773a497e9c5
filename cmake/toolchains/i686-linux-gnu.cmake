# Linux on 32-bit x86, platform i386 of cmake/platforms.txt. Needs
# g++-i686-linux-gnu; this machine runs the test programs itself, through the
# target's loader.
set(quillo_target i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
# SSE2 arithmetic: x87's wider intermediates round differently from every
# other platform (CMakeLists.txt refuses x87).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
