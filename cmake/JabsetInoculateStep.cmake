# The post-build step of jabset_inoculate: runs jabset on the target's file, quietly when it
# inoculates it. When jabset cannot open the file (status 2), it tries again, for a few seconds
# at most: a scanner or an indexer may hold a program just linked. When the file is not
# inoculated, it shows jabset's lines and removes the file, so that no generator keeps an
# uninoculated program that looks built (Makefiles delete it, Ninja would not) and an install of
# it fails. It goes by jabset's exit status alone, never by its words.
# Run as: cmake -DJABSET=<jabset> -DTARGET_FILE=<file> -P JabsetInoculateStep.cmake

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
  return()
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
