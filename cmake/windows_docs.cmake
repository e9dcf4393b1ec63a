# The documents of the .zip for Windows: a text file with CR LF line ends from IN, or a man page
# IN rendered as HTML by RENDERER (mandoc, or groff with its HTML device), its references to the
# other manual made links to that manual's page beside it.
# Run as: cmake -DIN=<file> -DOUT=<file> [-DRENDERER=<mandoc or groff>] -P windows_docs.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(OUT MATCHES "\\.html$")
  get_filename_component(renderer_name "${RENDERER}" NAME_WE)
  if(renderer_name STREQUAL "groff")
    execute_process(COMMAND "${RENDERER}" -mandoc -Thtml "${IN}" OUTPUT_VARIABLE page
                    RESULT_VARIABLE status ERROR_QUIET)
  else()
    execute_process(COMMAND "${RENDERER}" -Thtml "${IN}" OUTPUT_VARIABLE page
                    RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "rendering ${IN} with ${RENDERER}: ${status}")
  endif()
  # mandoc breaks a no-fill block's line that begins with a blank with <br/>, which inside <pre>
  # doubles it: the block's lines stand as the page gives them, and nothing else.
  set(rest "${page}")
  set(page "")
  while(TRUE)
    string(FIND "${rest}" "<pre>" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} before)
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "</pre>" close)
    string(SUBSTRING "${rest}" 0 ${close} block)
    string(SUBSTRING "${rest}" ${close} -1 rest)
    string(REPLACE "\n<br/>\n" "\n" block "${block}")
    string(APPEND page "${before}${block}")
  endwhile()
  string(APPEND page "${rest}")
  # Both renderers write a reference such as ".BR jabcheck (1)" as <b>jabcheck</b>(1).
  get_filename_component(self "${IN}" NAME_WE)
  foreach(other IN ITEMS jabset jabcheck)
    if(NOT other STREQUAL self)
      string(REPLACE "<b>${other}</b>(1)" "<a href=\"${other}.html\"><b>${other}</b>(1)</a>" page
                     "${page}")
    endif()
  endforeach()
  file(WRITE "${OUT}" "${page}")
else()
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
