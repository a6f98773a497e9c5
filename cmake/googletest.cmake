# GoogleTest for the unit tests: the installed package in a native build; in a
# cross build the sources QUILLO_GOOGLETEST_SOURCE names (the top
# CMakeLists.txt; Debian's /usr/src/googletest by default) built by the cross
# compiler inside the build folder, once.
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS "${QUILLO_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "no GoogleTest sources in '${QUILLO_GOOGLETEST_SOURCE}': install "
                        "Debian's googletest or set QUILLO_GOOGLETEST_SOURCE")
  endif()
  if(NOT TARGET gtest)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${QUILLO_GOOGLETEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL)
  endif()
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
