# jabset_inoculate(<target>): after each build of <target>, jabset on its file, then
# jabcheck --quiet, quietly when it passes; when either fails, or cannot be started, the build
# fails with their lines and the file is removed. What the package (JabsetConfig.cmake) and a
# project that builds jabset itself (add_subdirectory, FetchContent) share: both give the
# executables Jabset::jabset and Jabset::jabcheck, programs of the build host.
#
# JABSET_EXECUTABLE names the jabset the step runs: by default Jabset::jabset; and
# JABCHECK_EXECUTABLE the jabcheck: by default the one beside JABSET_EXECUTABLE (Jabset::jabcheck
# when that names no jabset).
include_guard(GLOBAL)

set(JABSET_EXECUTABLE Jabset::jabset CACHE STRING
    "The jabset that jabset_inoculate runs: a program of the build host, or its target")
set(JABCHECK_EXECUTABLE "" CACHE STRING
    "The jabcheck that jabset_inoculate runs after jabset; empty: the one beside JABSET_EXECUTABLE")

# What a target's type is, in words.
function(_jabset_type_words type var)
  if(type STREQUAL "STATIC_LIBRARY")
    set(words "a static library")
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(words "an interface library")
  elseif(type STREQUAL "OBJECT_LIBRARY")
    set(words "an object library")
  elseif(type STREQUAL "UTILITY")
    set(words "a custom target")
  else()
    string(TOLOWER "a ${type}" words)
  endif()
  set(${var} "${words}" PARENT_SCOPE)
endfunction()

# In a cross build, the package found may be the target's, whose jabset cannot run on the build
# host (the .zip's jabset.exe on Linux): said once, at configure time, with what to give instead,
# rather than as a step that fails on every build.
function(_jabset_runs_here jabset)
  get_target_property(packaged "${jabset}" JABSET_PACKAGED)
  get_property(checked GLOBAL PROPERTY _jabset_runs_here)
  if(NOT CMAKE_CROSSCOMPILING OR NOT packaged OR checked)
    return()
  endif()
  set_property(GLOBAL PROPERTY _jabset_runs_here TRUE)
  get_target_property(configurations "${jabset}" IMPORTED_CONFIGURATIONS)
  list(GET configurations 0 configuration)
  get_target_property(location "${jabset}" IMPORTED_LOCATION_${configuration})
  if(NOT location)
    get_target_property(location "${jabset}" IMPORTED_LOCATION)
  endif()
  # Given no file, jabset says how it is used, and does nothing else.
  execute_process(COMMAND "${location}" RESULT_VARIABLE status OUTPUT_VARIABLE said
                  ERROR_VARIABLE said)
  if(NOT said MATCHES "Use is:  JABSET <filename>")
    message(FATAL_ERROR "jabset_inoculate: ${location}, the package's jabset, does not run on "
                        "this build host (${CMAKE_HOST_SYSTEM_NAME}): it is the target's. Give "
                        "a jabset of the build host: -DJABSET_EXECUTABLE=/usr/bin/jabset (where "
                        "the host's package put it)")
  endif()
endfunction()

function(jabset_inoculate target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "jabset_inoculate: no target named ${target}")
  endif()
  set(real ${target})
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(real ${aliased})
  endif()
  get_target_property(type ${real} TYPE)
  get_target_property(imported ${real} IMPORTED)
  get_target_property(dir ${real} SOURCE_DIR)
  if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    _jabset_type_words(${type} words)
    message(FATAL_ERROR "jabset_inoculate: ${target} is ${words}; only an executable or a shared "
                        "or module library is a program file that can be inoculated")
  elseif(imported)
    message(FATAL_ERROR "jabset_inoculate: ${target} is imported; this project does not build "
                        "it, so no step can follow its build")
  elseif(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "jabset_inoculate: ${target} is made in ${dir}; call jabset_inoculate "
                        "there, where CMake can add a step after its build")
  endif()
  set(jabset "${JABSET_EXECUTABLE}")
  set(jabcheck "${JABCHECK_EXECUTABLE}")
  if(jabcheck STREQUAL "")
    get_filename_component(name "${jabset}" NAME)
    if(TARGET "${jabset}" OR NOT name MATCHES "jabset")
      set(jabcheck Jabset::jabcheck)
    else()
      string(REGEX REPLACE "jabset([^/\\]*)$" "jabcheck\\1" jabcheck "${jabset}")
    endif()
  endif()
  if(TARGET "${jabset}")
    _jabset_runs_here("${jabset}")
  endif()
  foreach(program IN ITEMS jabset jabcheck)
    if(TARGET "${${program}}")
      # Built by this project (or for it), the command is built before the program's step runs.
      get_target_property(built "${${program}}" ALIASED_TARGET)
      if(NOT built)
        set(built "${${program}}")
      endif()
      add_dependencies(${real} "${built}")
      set(${program} "$<TARGET_FILE:${${program}}>")
    endif()
  endforeach()
  add_custom_command(TARGET ${real} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} "-DJABSET=${jabset}" "-DJABCHECK=${jabcheck}"
                             -DTARGET_FILE=$<TARGET_FILE:${real}>
                             -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/JabsetInoculateStep.cmake
                     COMMENT "Inoculating ${target}"
                     VERBATIM)
endfunction()

