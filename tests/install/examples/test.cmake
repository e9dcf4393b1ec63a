# The documents' examples, run with the installed commands as they show them, in a folder that
# holds what they say: build/myprog, the README's main.c linked (and inoculated where the example
# says so), build/old, the same program just linked, and build/plain, a program without the area.
# Each session's commands run in one shell, and what it writes is held to the lines the document
# shows, each number in either standing for any (another compiler gives other offsets):
#   README.md     the jabcheck report of build/myprog and build/old
#   jabset.1      EXAMPLES
#   jabcheck.1    EXAMPLES, the JSON document, the SARIF log's command and its log, --files0-from
#                 from find
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../common.cmake")
skip_without(cc gcc)
markdown_block(main_c "${readme}" "A whole program in C" c)
set(folder "${WORK}/examples")

# A folder as the examples find it, their myprog inoculated or not.
function(scenario inoculated)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}/build" "${folder}/dist")
  file(WRITE "${folder}/main.c" "${main_c}")
  file(WRITE "${folder}/plain.c" "int main(void) { return 0; }\n")
  step(0 out cc -O2 -o "${folder}/build/myprog" "${folder}/main.c")
  step(0 out cc -O2 -o "${folder}/build/plain" "${folder}/plain.c")
  file(COPY_FILE "${folder}/build/myprog" "${folder}/build/old")
  if(inoculated)
    step(0 out "${prefix}/bin/jabset" "${folder}/build/myprog")
    file(COPY_FILE "${folder}/build/myprog" "${folder}/dist/myprog")
  endif()
endfunction()

# Any number stands for any other.
function(numbers_as_any text var)
  string(REGEX REPLACE "[0-9]+" "0" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# session(<what> <example>): runs the example's "$ " lines in one shell in the folder, their
# standard output and error as a terminal shows them, and holds that to the example's other lines.
function(session what example)
  set(script "cd '${folder}' || exit 1\nPATH='${prefix}/bin':\$PATH\n")
  set(wanted "")
  string(REGEX MATCHALL "[^\n]*\n" lines "${example}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\$ (.*)\n$")
      string(APPEND script "${CMAKE_MATCH_1} 2>&1\n")
    else()
      string(APPEND wanted "${line}")
    endif()
  endforeach()
  file(WRITE "${folder}/session.sh" "${script}")
  # Its statuses are those the example shows with echo $?.
  execute_process(COMMAND sh "${folder}/session.sh" OUTPUT_VARIABLE out ERROR_VARIABLE out)
  numbers_as_any("${out}" got)
  numbers_as_any("${wanted}" wanted)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${what} shows:\n${wanted}\nbut writes:\n${got}")
  endif()
endfunction()

scenario(TRUE)
markdown_block(example "${readme}" "## jabcheck" console)
session("the README's jabcheck report" "${example}")

scenario(FALSE)
man_block(example "${jabset_page}" ".SH EXAMPLES")
session("jabset(1)'s EXAMPLES" "${example}")

scenario(TRUE)
man_block(example "${jabcheck_page}" ".SH EXAMPLES")
session("jabcheck(1)'s EXAMPLES" "${example}")

# The JSON document of its example: the same members and values, but for the numbers.
man_block(document "${jabcheck_page}" "(its lines broken here between members")
file(READ "${jabcheck_page}" page)
if(NOT page MATCHES "\n\\.B jabcheck ([^\n]*)\n\\(its lines broken here")
  message(FATAL_ERROR "jabcheck(1) no longer says which command writes its JSON example")
endif()
string(REPLACE "\\-" "-" arguments "${CMAKE_MATCH_1}")
separate_arguments(arguments UNIX_COMMAND "${arguments}")
execute_process(COMMAND "${prefix}/bin/jabcheck" ${arguments} WORKING_DIRECTORY "${folder}"
                OUTPUT_VARIABLE got ERROR_QUIET)
numbers_as_any("${got}" got)
numbers_as_any("${document}" document)
string(JSON same EQUAL "${got}" "${document}")
if(NOT same)
  message(FATAL_ERROR "jabcheck(1)'s JSON example:\n${document}\nbut jabcheck writes:\n${got}")
endif()

# The SARIF log, written as the page says, is a SARIF 2.1.0 log.
man_block(command "${jabcheck_page}" "so that the names are those of the")
string(STRIP "${command}" command)
file(WRITE "${folder}/sarif.sh" "cd '${folder}' && PATH='${prefix}/bin':\$PATH && ${command}\n")
step(0 out sh "${folder}/sarif.sh")
file(READ "${folder}/jabcheck.sarif" log)
string(JSON version GET "${log}" version)
if(NOT version STREQUAL "2.1.0")
  message(FATAL_ERROR "${command} wrote a log of version ${version}")
endif()

# The log the page shows is the golden log that jabcheck writes for that file (golden_test holds
# the one to the other).
man_block(shown "${jabcheck_page}" "The log of a program whose message spells the marker ahead")
file(READ "${SOURCE}/tests/golden/decoy.sarif" golden)
if(NOT shown STREQUAL golden)
  message(FATAL_ERROR "jabcheck(1)'s SARIF log:\n${shown}\nis not tests/golden/decoy.sarif:\n${golden}")
endif()

# Every program in dist is inoculated: one status for them all, and nothing said.
man_block(command "${jabcheck_page}" "instead:")
string(STRIP "${command}" command)
file(WRITE "${folder}/list.sh" "cd '${folder}' && PATH='${prefix}/bin':\$PATH && ${command}\n")
step(0 out sh "${folder}/list.sh")
if(NOT out STREQUAL "")
  message(FATAL_ERROR "${command} over inoculated programs wrote:\n${out}")
endif()
file(COPY_FILE "${folder}/build/old" "${folder}/dist/old")
step(3 out sh "${folder}/list.sh")
expect_in("${out}" "dist/old\toutcome not-inoculated:" "${command} over a program not inoculated")
