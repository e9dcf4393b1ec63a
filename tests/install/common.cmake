# What the tests of the installed package share, beside steps.cmake and snippets.cmake:
#   expect_none(<text> <what> <words...>) fails when text holds any of the words.
#   expect_quiet(<text> <what>) fails when text holds any of jabset's or jabcheck's lines: a
#     build step says nothing when the program passes.
#   skip_without(<program> <package>) ends the part with a SKIPPED line when program is missing.
#   built(<folder> <name> <var>): the file of a program built in folder, there or in a folder of
#     its configuration (multi-config), or empty.
#   file_state(<file> <var>): the file's inode, size and modification time (to the nanosecond),
#     which a build that redoes nothing leaves as they were.
# The variables: prefix, the scratch prefix the package is installed into (PART install), and
# readme, build_systems, jabset_page, jabcheck_page, windows_readme, the documents.
include("${CMAKE_CURRENT_LIST_DIR}/../steps.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../snippets.cmake")

set(prefix "${WORK}/prefix")
set(readme "${SOURCE}/README.md")
set(build_systems "${SOURCE}/docs/build-systems.md")
set(jabset_page "${SOURCE}/docs/jabset.1")
set(jabcheck_page "${SOURCE}/docs/jabcheck.1")
set(windows_readme "${SOURCE}/docs/windows-readme.txt")

function(expect_none text what)
  foreach(word IN LISTS ARGN)
    string(FIND "${text}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${what}: \"${word}\" in:\n${text}")
    endif()
  endforeach()
endfunction()

function(expect_quiet text what)
  expect_none("${text}" "${what}, the build's output" "Brevanor" "OKAY!" "ERROR:" "outcome ")
endfunction()

macro(skip_without program package)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message("SKIPPED: ${program} is missing (apt-get install ${package})")
    return()
  endif()
endmacro()

function(built folder name var)
  file(GLOB found "${folder}/${name}" "${folder}/${name}.exe" "${folder}/*/${name}"
       "${folder}/*/${name}.exe")
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

function(file_state file var)
  execute_process(COMMAND stat -c "%i %s %y" "${file}" OUTPUT_VARIABLE state
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    set(state "missing")
  endif()
  set(${var} "${state}" PARENT_SCOPE)
endfunction()
