# The documents of the .zip for Windows: a text file with CR LF line ends from IN, or a man page
# IN rendered as HTML with mandoc or groff (from Debian's packages).
# Run as: cmake -DIN=<file> -DOUT=<file> [-DMANDOC=<mandoc>] [-DGROFF=<groff>] -P windows_docs.cmake
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(OUT MATCHES "\\.html$")
  if(MANDOC)
    execute_process(COMMAND "${MANDOC}" -Thtml "${IN}" OUTPUT_FILE "${OUT}"
                    RESULT_VARIABLE status)
  elseif(GROFF)
    execute_process(COMMAND "${GROFF}" -mandoc -Thtml "${IN}" OUTPUT_FILE "${OUT}"
                    RESULT_VARIABLE status ERROR_QUIET)
  else()
    message(FATAL_ERROR "rendering ${IN} needs mandoc or groff (apt-get install mandoc)")
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "rendering ${IN}: ${status}")
  endif()
else()
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
