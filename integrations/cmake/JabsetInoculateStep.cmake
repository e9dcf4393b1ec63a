# The post-build step of jabset_inoculate: runs jabset on the target's file, then jabcheck --quiet,
# quietly when the program is inoculated and passes. When jabset cannot open the file (status 2),
# it tries again, for a few seconds at most: a scanner or an indexer may hold a program just
# linked. When the file is not inoculated, or jabcheck's status is not 0 (jabset filled a decoy
# ahead of the program's area, say), or either cannot be started, it shows their lines and what
# to change, and removes the file, so that no generator keeps a program that looks built but fails
# its self-check (Makefiles delete it, Ninja would not) and an install of it fails. It goes by
# exit statuses alone, never by words.
# Run as: cmake -DJABSET=<jabset> -DJABCHECK=<jabcheck> -DTARGET_FILE=<file>
#               -P JabsetInoculateStep.cmake

# Shows the lines, then why and what to change, removes the file and fails the build.
function(fail said why)
  file(REMOVE "${TARGET_FILE}")
  string(STRIP "${said}" said)
  # As plain lines, which CMake does not fold, then the failure.
  if(NOT said STREQUAL "")
    message("${said}")
  endif()
  message("${TARGET_FILE} ${why} The program was removed, so that the next build makes it again.")
  message(FATAL_ERROR "jabset_inoculate: ${TARGET_FILE} does not pass its self-check")
endfunction()

# The waits before each try after the first, in seconds: six tries over five seconds.
set(waits 0.25 0.5 0.75 1.5 2)
set(tries 0)
foreach(wait IN ITEMS 0 ${waits})
  if(NOT wait STREQUAL "0")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep ${wait})
  endif()
  math(EXPR tries "${tries} + 1")
  execute_process(COMMAND "${JABSET}" "${TARGET_FILE}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT status STREQUAL "2")
    break()
  endif()
endforeach()

set(again "")
if(tries GREATER 1)
  set(again " It could not open the file at first, and tried ${tries} times.")
endif()
# A status that is no number is why the command could not be started.
if(NOT status MATCHES "^[0-9]+$")
  fail("" "was not inoculated: ${JABSET} could not be started (${status}); JABSET_EXECUTABLE \
names the jabset to run (jabset(1), BUILD SYSTEMS).")
elseif(status STREQUAL "1")
  # jabcheck says why the scan sees no area, and what to change.
  execute_process(COMMAND "${JABCHECK}" --quiet "${TARGET_FILE}" OUTPUT_VARIABLE checked
                  ERROR_VARIABLE checked)
  fail("${said}${checked}" "was not inoculated (jabset exit status 1): jabset finds no area in it \
whose slot the file holds.${again}")
elseif(status STREQUAL "2")
  fail("${said}" "was not inoculated (jabset exit status 2): it could not open the file, and \
tried ${tries} times over five seconds.")
elseif(NOT status STREQUAL "0")
  fail("${said}" "was not inoculated (jabset exit status ${status}): the slot could not be \
written.${again}")
endif()

execute_process(COMMAND "${JABCHECK}" --quiet "${TARGET_FILE}" RESULT_VARIABLE checked
                OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT checked MATCHES "^[0-9]+$")
  fail("" "was inoculated, but ${JABCHECK} could not be started (${checked}); \
JABCHECK_EXECUTABLE names the jabcheck to run (jabset(1), BUILD SYSTEMS).")
elseif(NOT checked STREQUAL "0")
  fail("${said}" "was inoculated, but does not pass jabcheck (exit status ${checked}): its line \
above says what to change.")
endif()
