# The platform table, cmake/platforms.txt, for the build. The top CMakeLists.txt
# includes this file before project(), where QUILLO_PLATFORM chooses the
# toolchain file and the float size, and calls quillo_platform_of_build() after
# it, where this build's row gives the module's file name, the deken tag and,
# in a cross build, the emulator that ctest runs the programs with.
#
# Each row NAME becomes QUILLO_PLATFORM_NAME_COLUMN (COLUMN: preset, system,
# processor, float, toolchain, module, deken, emulator); QUILLO_PLATFORMS lists
# the names in the table's order.

set(QUILLO_PLATFORM_TABLE "${CMAKE_CURRENT_LIST_DIR}/platforms.txt")
set(quillo_platform_columns name preset system processor float toolchain module deken emulator)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLO_PLATFORM_TABLE}")

set(QUILLO_PLATFORMS "")
file(STRINGS "${QUILLO_PLATFORM_TABLE}" quillo_platform_lines REGEX "^[^#]")
foreach(quillo_line IN LISTS quillo_platform_lines)
  string(STRIP "${quillo_line}" quillo_line)
  if(quillo_line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" quillo_fields "${quillo_line}")
  list(LENGTH quillo_fields quillo_count)
  list(LENGTH quillo_platform_columns quillo_wanted)
  if(NOT quillo_count EQUAL quillo_wanted)
    message(FATAL_ERROR "${QUILLO_PLATFORM_TABLE}: '${quillo_line}' has ${quillo_count} "
                        "columns, not ${quillo_wanted} (${quillo_platform_columns})")
  endif()
  list(GET quillo_fields 0 quillo_name)
  foreach(quillo_index RANGE 1 8)
    list(GET quillo_platform_columns ${quillo_index} quillo_column)
    list(GET quillo_fields ${quillo_index} QUILLO_PLATFORM_${quillo_name}_${quillo_column})
  endforeach()
  list(APPEND QUILLO_PLATFORMS ${quillo_name})
endforeach()

set(QUILLO_PLATFORM "" CACHE STRING
    "A platform of cmake/platforms.txt to build for, e.g. arm64 (empty: this machine); chooses the toolchain file and the float size")
set(quillo_platform_floatsize 32)
if(QUILLO_PLATFORM)
  if(NOT QUILLO_PLATFORM IN_LIST QUILLO_PLATFORMS)
    message(FATAL_ERROR "QUILLO_PLATFORM is '${QUILLO_PLATFORM}', not one of cmake/platforms.txt: "
                        "${QUILLO_PLATFORMS}")
  endif()
  set(quillo_platform_floatsize ${QUILLO_PLATFORM_${QUILLO_PLATFORM}_float})
  set(quillo_toolchain ${QUILLO_PLATFORM_${QUILLO_PLATFORM}_toolchain})
  if(NOT quillo_toolchain STREQUAL "-")
    set(quillo_toolchain "${CMAKE_CURRENT_LIST_DIR}/toolchains/${quillo_toolchain}.cmake")
    if(NOT CMAKE_TOOLCHAIN_FILE)
      # Read by the first project() of a new build folder only.
      set(CMAKE_TOOLCHAIN_FILE "${quillo_toolchain}" CACHE FILEPATH "Toolchain file")
    endif()
  endif()
endif()

# After project(): this build's row (QUILLO_PLATFORM_ROW, empty when none
# matches), QUILLO_MODULE_SUFFIX, QUILLO_PLATFORM_DEKEN_TAG and, in a cross
# build, CMAKE_CROSSCOMPILING_EMULATOR.
macro(quillo_platform_of_build)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" quillo_processor)
  set(QUILLO_PLATFORM_ROW "")
  foreach(quillo_name IN LISTS QUILLO_PLATFORMS)
    if(CMAKE_SYSTEM_NAME STREQUAL QUILLO_PLATFORM_${quillo_name}_system AND
       quillo_processor MATCHES "^(${QUILLO_PLATFORM_${quillo_name}_processor})$" AND
       QUILLO_PD_FLOATSIZE STREQUAL QUILLO_PLATFORM_${quillo_name}_float)
      set(QUILLO_PLATFORM_ROW ${quillo_name})
      break()
    endif()
  endforeach()
  if(QUILLO_PLATFORM AND NOT QUILLO_PLATFORM STREQUAL QUILLO_PLATFORM_ROW)
    message(FATAL_ERROR "QUILLO_PLATFORM is ${QUILLO_PLATFORM}, but this folder builds for "
                        "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} with "
                        "QUILLO_PD_FLOATSIZE=${QUILLO_PD_FLOATSIZE} (platform "
                        "'${QUILLO_PLATFORM_ROW}'): a folder first configured for another "
                        "platform, or another toolchain file or float size given")
  endif()

  if(QUILLO_PLATFORM_ROW)
    string(REGEX REPLACE "^quillo~" "" QUILLO_MODULE_SUFFIX
           "${QUILLO_PLATFORM_${QUILLO_PLATFORM_ROW}_module}")
    set(QUILLO_PLATFORM_DEKEN_TAG ${QUILLO_PLATFORM_${QUILLO_PLATFORM_ROW}_deken})
    set(quillo_emulator ${QUILLO_PLATFORM_${QUILLO_PLATFORM_ROW}_emulator})
  else()
    # A platform the table does not know: the names every Pd of that kind tries.
    if(QUILLO_PD_FLOATSIZE STREQUAL "64")
      set(QUILLO_MODULE_SUFFIX ".linux-amd64-64.so")
    elseif(WIN32)
      set(QUILLO_MODULE_SUFFIX ".dll")
    else()
      set(QUILLO_MODULE_SUFFIX ".pd_linux")
    endif()
    set(QUILLO_PLATFORM_DEKEN_TAG "-")
    set(quillo_emulator "-")
  endif()
  if(QUILLO_PLATFORM_DEKEN_TAG STREQUAL "-")
    set(QUILLO_PLATFORM_DEKEN_TAG "${CMAKE_SYSTEM_NAME}-${quillo_processor}-${QUILLO_PD_FLOATSIZE}")
  endif()

  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR AND
     NOT quillo_emulator STREQUAL "-")
    list(GET CMAKE_FIND_ROOT_PATH 0 quillo_root)
    if(quillo_emulator MATCHES "^qemu-")
      set(CMAKE_CROSSCOMPILING_EMULATOR ${quillo_emulator} -L ${quillo_root})
    elseif(quillo_emulator STREQUAL "ld-linux.so.2")
      # This machine runs the target's code itself, through the target's loader.
      set(CMAKE_CROSSCOMPILING_EMULATOR ${quillo_root}/lib/ld-linux.so.2
          --library-path ${quillo_root}/lib)
    elseif(quillo_emulator STREQUAL "wine64")
      find_program(QUILLO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
      if(QUILLO_WINE)
        # Without wine's own chatter; set WINEPREFIX to keep its state out of your home.
        set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${QUILLO_WINE})
      else()
        message(WARNING "wine64 not found (Debian: wine64): the test programs cannot run")
      endif()
    else()
      message(FATAL_ERROR "${QUILLO_PLATFORM_TABLE}: emulator '${quillo_emulator}' of "
                          "${QUILLO_PLATFORM_ROW} is none the build knows")
    endif()
  endif()
  message(STATUS "quillo~: platform ${QUILLO_PLATFORM_ROW} (${CMAKE_SYSTEM_NAME} "
                 "${CMAKE_SYSTEM_PROCESSOR}, ${QUILLO_PD_FLOATSIZE}-bit Pd): quillo~${QUILLO_MODULE_SUFFIX}, "
                 "deken ${QUILLO_PLATFORM_DEKEN_TAG}")
endmacro()

# The folder a preset of CMakePresets.json builds in: build/ for the default
# one, build/PRESET for the others.
function(quillo_preset_binary_dir preset out)
  if(preset STREQUAL "default")
    set(${out} "${PROJECT_SOURCE_DIR}/build" PARENT_SCOPE)
  else()
    set(${out} "${PROJECT_SOURCE_DIR}/build/${preset}" PARENT_SCOPE)
  endif()
endfunction()
