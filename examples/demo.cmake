# Shows the whole story on a copy of the example program: its self-check fails, jabcheck sees its
# slot empty, jabset inoculates it, and its self-check then holds, as jabcheck confirms.
# Run as: cmake -DJABSET=... -DJABCHECK=... -DEXAMPLE=... -DWORK=<folder> -P demo.cmake
#
# Everything goes to one stream, in the order it happens: each command's output (its standard
# output and error merged as written) is taken whole and then shown with the lines around it, so
# that a pipe or a log cannot put cmake's lines and the programs' in another order.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${EXAMPLE}" DESTINATION "${WORK}")
get_filename_component(name "${EXAMPLE}" NAME)

function(step)
  string(JOIN " " shown ${ARGV})
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE said ERROR_VARIABLE said)
  message("$ ${shown}\n${said}  (exit status ${status})\n")
  set(status ${status} PARENT_SCOPE)
endfunction()

message("\nA fresh copy of the example program, in ${WORK}:\n")
step("./${name}")
if(status EQUAL 0)
  message(FATAL_ERROR "the example passed its self-check before it was inoculated")
endif()
step("${JABCHECK}" "${name}")
step("${JABSET}" "${name}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jabset did not inoculate the example")
endif()
step("./${name}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the inoculated example failed its self-check")
endif()
step("${JABCHECK}" "${name}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jabcheck does not see the example inoculated")
endif()
message("The example now passes its own self-check.")
