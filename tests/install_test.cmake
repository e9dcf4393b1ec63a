# Installs a build into a scratch prefix and checks what lands there, renders the man page,
# packages the build as a .deb, and builds a project against the installed package.
# Run as: cmake -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch folder> -P ...

# step(<0|fail> <output variable> <command...>): runs the command; its standard output and error
# go to the variable; stops the test when the exit status is not as expected.
function(step expect var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(JOIN " " shown ${ARGN})
  if((expect STREQUAL "0" AND NOT status EQUAL 0) OR (expect STREQUAL "fail" AND status EQUAL 0))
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

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

step(0 out ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
foreach(file IN ITEMS "${prefix}/bin/jabset" "${prefix}/bin/jabcheck"
                     "${prefix}/share/man/man1/jabset.1" "${prefix}/share/man/man1/jabcheck.1"
                     "${config}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

step(0 out "${prefix}/bin/jabset")
expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "the installed command")

set(ENV{MANWIDTH} 80)
step(0 page man -l "${prefix}/share/man/man1/jabset.1")
foreach(wanted IN ITEMS "jabset - inoculate" "FILE LAYOUT" "OKAY! Innoculated" "EXIT STATUS"
                        "ERROR: Unable to write" "EXAMPLES")
  expect_in("${page}" "${wanted}" "the man page")
endforeach()

step(0 page man -l "${prefix}/share/man/man1/jabcheck.1")
foreach(wanted IN ITEMS "JABCHECK(1)" "REPORT" "EXIT STATUS" "RESERVING THE AREA" "TRAPS")
  expect_in("${page}" "${wanted}" "the jabcheck man page")
endforeach()

step(0 out cpack -G DEB -B "${WORK}/package" --config "${BUILD}/CPackConfig.cmake")
file(GLOB deb "${WORK}/package/*.deb")
step(0 listing dpkg-deb -c "${deb}")
foreach(wanted IN ITEMS "./usr/bin/jabset" "./usr/bin/jabcheck" "./usr/share/man/man1/jabset.1"
                        "./usr/share/man/man1/jabcheck.1" "/JabsetConfig.cmake")
  expect_in("${listing}" "${wanted}" "the package ${deb}")
endforeach()

# A project built against the installed package: its program is inoculated as it is built.
set(consumer "${WORK}/consumer")
step(0 out ${CMAKE_COMMAND} -S "${SOURCE}/tests/consumer" -B "${consumer}"
     "-DCMAKE_PREFIX_PATH=${prefix}" "-DSELFCHECK_SOURCE=${SOURCE}/examples/selfcheck.cc")
step(0 out ${CMAKE_COMMAND} --build "${consumer}")
expect_in("${out}" "OKAY! Innoculated" "building the program")
step(0 out "${consumer}/guarded")
expect_in("${out}" "self-check holds" "the inoculated program")
# The package's jabcheck confirms it without running it.
step(0 out ${CMAKE_COMMAND} --build "${consumer}" --target check_guarded)
expect_in("${out}" "outcome inoculated" "checking the program")

# A program without the reserved area fails its build, with the command's message, every time.
foreach(attempt IN ITEMS first second)
  step(fail out ${CMAKE_COMMAND} --build "${consumer}" --target plain)
  expect_in("${out}" "ERROR: Unable to locate self check code in" "the ${attempt} failed build")
endforeach()
