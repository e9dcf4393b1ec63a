# The post-build step of jabset_inoculate: runs jabset on the target's file, and when it does not
# inoculate it removes the file, so that no generator keeps an uninoculated program that looks
# built (Makefiles delete it, Ninja would not) and an install of it fails.
# Run as: cmake -DJABSET=<jabset> -DTARGET_FILE=<file> -P JabsetInoculateStep.cmake
execute_process(COMMAND "${JABSET}" "${TARGET_FILE}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${TARGET_FILE}")
  message(FATAL_ERROR "${TARGET_FILE} was not inoculated (jabset exit status ${status}): removed "
                      "it, so that the next build makes it again")
endif()
