# What the tests' CMake scripts share:
#   step(<status|fail> <variable> <command...>) runs the command, its standard output and error
#   going to the variable, and stops the test unless it ends with that status (fail: not 0).
#   expect_in(<text> <wanted> <what>) stops the test unless text holds wanted.
cmake_minimum_required(VERSION 3.25)

function(step expect var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if((expect STREQUAL "fail" AND status STREQUAL "0") OR
     (NOT expect STREQUAL "fail" AND NOT status STREQUAL "${expect}"))
    string(JOIN " " shown ${ARGN})
    message(FATAL_ERROR "${shown}: exit status ${status}, expected ${expect}\n${out}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_in text wanted what)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no \"${wanted}\" in:\n${text}")
  endif()
endfunction()
