# Makes the deken archives (run by the `deken` target with cmake -P):
#   quillo~[vVERSION](ARCH).dek     a zip of one folder quillo~/: module and FILES
#   quillo~[vVERSION](Sources).dek  a zip of one folder quillo~/: the source tree
# and beside each an objects list (.dek.txt: object, tab, description) taken
# from the DESCRIPTION line of the help patch's [pd META].
foreach(var MODULE SOURCE_DIR OUT_DIR VERSION ARCH FILES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "deken.cmake needs -D${var}=...")
  endif()
endforeach()

set(name "quillo~")
set(stage "${OUT_DIR}/deken-stage")
file(REMOVE_RECURSE "${stage}")

function(zip_folder folder archive)
  file(REMOVE "${archive}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip "${name}"
                  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not write ${archive}")
  endif()
endfunction()

# The objects list, from the help patch.
file(STRINGS "${SOURCE_DIR}/help/${name}-help.pd" description REGEX "^#X text [0-9]+ [0-9]+ DESCRIPTION ")
if(NOT description)
  message(FATAL_ERROR "the help patch has no DESCRIPTION line in its [pd META]")
endif()
list(GET description 0 description)
string(REGEX REPLACE "^#X text [0-9]+ [0-9]+ DESCRIPTION (.*);$" "\\1" description "${description}")
string(REGEX REPLACE ", f [0-9]+$" "" description "${description}")
string(REPLACE "\\," "," description "${description}")
string(REPLACE "\\;" ";" description "${description}")

# The binary package.
set(binary_dir "${stage}/binary")
file(MAKE_DIRECTORY "${binary_dir}/${name}")
file(COPY "${MODULE}" ${FILES} DESTINATION "${binary_dir}/${name}")
set(binary "${OUT_DIR}/${name}[v${VERSION}](${ARCH}).dek")
zip_folder("${binary_dir}" "${binary}")
file(WRITE "${binary}.txt" "${name}\t${description}\n")

# The source package: the files git tracks, or the whole tree less builds.
set(source_dir "${stage}/source")
find_package(Git QUIET)
set(sources "")
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" ls-files
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE sources
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    set(sources "")
  endif()
  string(REPLACE "\n" ";" sources "${sources}")
endif()
if(NOT sources)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(FILTER sources EXCLUDE REGEX "^(build[^/]*|out|\\.git)/")
endif()
foreach(file IN LISTS sources)
  if(EXISTS "${SOURCE_DIR}/${file}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${file}")
    get_filename_component(sub "${file}" DIRECTORY)
    file(COPY "${SOURCE_DIR}/${file}" DESTINATION "${source_dir}/${name}/${sub}")
  endif()
endforeach()
set(source "${OUT_DIR}/${name}[v${VERSION}](Sources).dek")
zip_folder("${source_dir}" "${source}")
file(WRITE "${source}.txt" "${name}\t${description}\n")

file(REMOVE_RECURSE "${stage}")
message(STATUS "wrote ${binary}")
message(STATUS "wrote ${source}")
