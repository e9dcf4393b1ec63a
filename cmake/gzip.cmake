# Compresses one file as Debian packages want it: gzip -9, with no name or time in the header.
# Run as: cmake -DIN=<file> -DOUT=<file.gz> -P gzip.cmake
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND gzip -9nc "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
