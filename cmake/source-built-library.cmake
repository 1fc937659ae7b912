# The prefix of a library that a script of scripts/ builds from Debian's
# source package and keeps in a cache (scripts/build-libraw,
# scripts/build-libde265), in variable `out`: the one the cache variable
# `prefix_setting` names, or else the script's, which runs at every
# configure (it only hashes when its build is cached), so that a new pin
# or a change of the script takes effect. Fails unless the prefix holds
# `archive` (a path below it). ARGN: more files whose change reconfigures.
function(veskador_source_built_library out prefix_setting script archive)
  set(prefix "${${prefix_setting}}")
  if(NOT prefix)
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/${script}" OUTPUT_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "scripts/${script} failed")
    endif()
    string(STRIP "${output}" output)
    string(REGEX REPLACE ".*\n" "" prefix "${output}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/${script}" ${ARGN})
  endif()
  if(NOT EXISTS "${prefix}/${archive}")
    message(FATAL_ERROR "No ${archive} in ${prefix}: run scripts/${script}")
  endif()
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()
