# inoculated_copy.py on a read-only program, as Bazel and Nix leave their inputs: the copy made
# and inoculated by a user whom permissions bind. Run as root, that is nobody, who may not reach
# the build folder (a clone in /root, or under mktemp -d, is root's alone): then everything it
# runs and reads is copied into a scratch folder of the system's, open to every user.
# Run as: cmake -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../common.cmake")

# The system's Python, which any user may run (one of root's own, as pyenv's, may not be).
find_program(python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT python)
  skip_without(python3 python3)
  set(python "${found_python3}")
endif()
set(folder "${WORK}/copy")
set(as_user "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  skip_without(setpriv util-linux)
  set(as_user setpriv --reuid=nobody --regid=nogroup --clear-groups)
  step(0 folder mktemp -d)
  string(STRIP "${folder}" folder)
endif()
file(REMOVE_RECURSE "${folder}")
file(MAKE_DIRECTORY "${folder}")
file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
     GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
file(COPY "${prefix}/share/jabset/inoculated_copy.py" "${prefix}/bin/jabset"
     "${prefix}/bin/jabcheck" DESTINATION "${folder}")
file(COPY_FILE "${BUILD}/selfcheck" "${folder}/linked")
file(CHMOD "${folder}/linked" PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND ${as_user} "${python}" "${folder}/inoculated_copy.py" "${folder}/jabset"
                        "${folder}/linked" "${folder}/copy"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  execute_process(COMMAND "${folder}/copy" OUTPUT_VARIABLE ran ERROR_VARIABLE ran)
  execute_process(COMMAND stat -c %a "${folder}/copy" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(uid STREQUAL "0")
  file(REMOVE_RECURSE "${folder}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "inoculated_copy.py on a read-only program: exit status ${status}\n${out}")
endif()
expect_in("${ran}" "self-check holds" "the copy of a read-only program")
if(NOT mode STREQUAL "755")
  message(FATAL_ERROR "the copy's mode is ${mode}, not the program's 555 and the owner's write")
endif()
