# What every Linux cross build here shares, included by its toolchain file
# after it has set quillo_target (the GNU triple, e.g. aarch64-linux-gnu) and
# CMAKE_SYSTEM_PROCESSOR. The emulator that runs the test programs comes from
# cmake/platforms.txt, with the cross compiler's root (/usr/TRIPLE) as theirs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${quillo_target}-gcc)
set(CMAKE_CXX_COMPILER ${quillo_target}-g++)

# Libraries and headers of the target come from the cross compiler's own root;
# programs (python, pkg-config for Pd's headers) from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${quillo_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
