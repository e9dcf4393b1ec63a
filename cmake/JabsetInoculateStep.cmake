# The post-build step of jabset_inoculate: runs jabset on the target's file, then jabcheck --quiet,
# quietly when the program is inoculated and passes. When jabset cannot open the file (status 2),
# it tries again, for a few seconds at most: a scanner or an indexer may hold a program just
# linked. When the file is not inoculated, or jabcheck's status is not 0 (jabset filled a decoy
# ahead of the program's area, say), it shows their lines and removes the file, so that no
# generator keeps a program that looks built but fails its self-check (Makefiles delete it, Ninja
# would not) and an install of it fails. It goes by exit statuses alone, never by words.
# Run as: cmake -DJABSET=<jabset> -DJABCHECK=<jabcheck> -DTARGET_FILE=<file>
#               -P JabsetInoculateStep.cmake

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
if(status STREQUAL "0")
  execute_process(COMMAND "${JABCHECK}" --quiet "${TARGET_FILE}" RESULT_VARIABLE checked
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(checked STREQUAL "0")
    return()
  endif()
  file(REMOVE "${TARGET_FILE}")
  string(STRIP "${said}" said)
  message("${said}")
  message("${TARGET_FILE} was inoculated, but does not pass jabcheck (exit status ${checked}). "
          "The program was removed, so that the next build makes it again.")
  message(FATAL_ERROR "jabset_inoculate: ${TARGET_FILE} does not pass jabcheck")
endif()

file(REMOVE "${TARGET_FILE}")
string(STRIP "${said}" said)
set(again "")
if(status STREQUAL "2")
  set(again " It could not open the file, and tried ${tries} times over five seconds.")
elseif(tries GREATER 1)
  set(again " It could not open the file at first, and tried ${tries} times.")
endif()
# As plain lines, which CMake does not fold, then the failure.
message("${said}")
message("${TARGET_FILE} was not inoculated (jabset exit status ${status}).${again} The program "
        "was removed, so that the next build makes it again.")
message(FATAL_ERROR "jabset_inoculate: ${TARGET_FILE} not inoculated")
