# Install and package rules: one ready quillo~/ folder (module, help patch,
# examples, README, CHANGELOG, LICENSE), installed into a Pd search folder or
# zipped for deken.

# By default install for the user who configures: ~/.local/lib/pd/extra is the
# first per-user folder Pd 0.53 searches on Linux, so a plain `pd` finds the
# object afterwards. `cmake --install BUILD --prefix DIR` picks another folder.
# (A build folder configured before these rules existed still holds CMake's
# /usr/local, where Pd does not look: that too counts as not chosen.)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (NOT DEFINED CACHE{QUILLO_INSTALL_PREFIX_SEEN} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(quillo_default_prefix "$ENV{HOME}/.local/lib/pd/extra")
  else()
    set(quillo_default_prefix "/usr/local/lib/pd-externals")
  endif()
  set(CMAKE_INSTALL_PREFIX "${quillo_default_prefix}" CACHE PATH
      "Pd search folder that receives the quillo~/ folder" FORCE)
endif()
set(QUILLO_INSTALL_PREFIX_SEEN ON CACHE INTERNAL "")

# What a user gets beside the module: the help patch and the two example
# patches it opens (side by side in help/ as in the package, for the help
# patch opens them from its own folder), the user README (package/README.md; the repository's README is for developers),
# the changes and the licence.
set(quillo_package_files
    "${PROJECT_SOURCE_DIR}/help/quillo~-help.pd"
    "${PROJECT_SOURCE_DIR}/help/quillo~-looper.pd"
    "${PROJECT_SOURCE_DIR}/help/quillo~-drawing.pd"
    "${PROJECT_SOURCE_DIR}/package/README.md"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    "${PROJECT_SOURCE_DIR}/LICENSE")

install(TARGETS quillo_module LIBRARY DESTINATION "quillo~")
install(FILES ${quillo_package_files} DESTINATION "quillo~")

# deken names a package by version and by system, processor and Pd's float
# size: quillo~[v0.5.0](Linux-amd64-32).dek, or (Linux-amd64-64) for a build with
# QUILLO_PD_FLOATSIZE=64, whose module pd64 alone loads. The tag is this
# build's row of cmake/platforms.txt (QUILLO_PLATFORM_DEKEN_TAG).
set(QUILLO_DEKEN_ARCH "" CACHE STRING
    "System, processor and float size in the deken package name (empty: this build's)")
if(NOT QUILLO_DEKEN_ARCH)
  # Not cached: a folder reconfigured for the other float size gets its tag.
  set(QUILLO_DEKEN_ARCH "${QUILLO_PLATFORM_DEKEN_TAG}")
endif()

# The binaries the deken archive holds beside the files, each "FILE|TAG" with
# TAG deken's system-processor-floatsize; the archive is named with every tag.
# This build's module, then other builds' modules given at configure time, e.g.
#   -DQUILLO_DEKEN_EXTRA_BINARIES="B/quillo~.l_arm64|Linux-arm64-32;W/quillo~.m_amd64|Windows-amd64-32"
# Another module of this build goes in by one more list(APPEND).
set(QUILLO_DEKEN_EXTRA_BINARIES "" CACHE STRING
    "More FILE|TAG pairs for the deken archive: other platforms' modules")
set(quillo_deken_binaries "$<TARGET_FILE:quillo_module>|${QUILLO_DEKEN_ARCH}")
list(APPEND quillo_deken_binaries ${QUILLO_DEKEN_EXTRA_BINARIES})

add_custom_target(deken
  COMMAND "${CMAKE_COMMAND}"
          "-DBINARIES=${quillo_deken_binaries}"
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DOUT_DIR=${PROJECT_BINARY_DIR}"
          "-DVERSION=${PROJECT_VERSION}"
          "-DFILES=${quillo_package_files}"
          -P "${CMAKE_CURRENT_LIST_DIR}/deken.cmake"
  DEPENDS quillo_module
  COMMENT "Packing the quillo~ deken archive and its (Sources) archive"
  VERBATIM)

# The archive of every platform the table packages (a deken tag in
# cmake/platforms.txt and a preset that builds it): this build's module for its
# own row, each other from its preset's folder (build them first; say
# scripts/checks/50-platforms.sh), into every-platform/ of this build.
set(quillo_every_platform "")
foreach(quillo_name IN LISTS QUILLO_PLATFORMS)
  set(quillo_preset ${QUILLO_PLATFORM_${quillo_name}_preset})
  set(quillo_tag ${QUILLO_PLATFORM_${quillo_name}_deken})
  if(quillo_preset STREQUAL "-" OR quillo_tag STREQUAL "-")
    continue()
  endif()
  if(quillo_name STREQUAL QUILLO_PLATFORM_ROW)
    list(APPEND quillo_every_platform "$<TARGET_FILE:quillo_module>|${quillo_tag}")
  else()
    quillo_preset_binary_dir(${quillo_preset} quillo_folder)
    list(APPEND quillo_every_platform
         "${quillo_folder}/quillo~/${QUILLO_PLATFORM_${quillo_name}_module}|${quillo_tag}")
  endif()
endforeach()
add_custom_target(deken_every_platform
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/every-platform"
  COMMAND "${CMAKE_COMMAND}"
          "-DBINARIES=${quillo_every_platform}"
          "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DOUT_DIR=${PROJECT_BINARY_DIR}/every-platform"
          "-DVERSION=${PROJECT_VERSION}"
          "-DFILES=${quillo_package_files}"
          -P "${CMAKE_CURRENT_LIST_DIR}/deken.cmake"
  DEPENDS quillo_module
  COMMENT "Packing the deken archive of every platform"
  VERBATIM)
