# docs/build-systems.md's configure.ac and Makefile.am, with the programs linked against a libtool
# library in place of its own program lines (so that each in the build tree is a wrapper script
# that runs the real one in .libs), through the recipe cases; then make check on a fresh build and
# after an edit, and make install, whose program passes, and whose hook removes a program it
# cannot inoculate; then the project whole, with its commands.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")
skip_without(autoreconf autoconf)
skip_without(automake automake)
skip_without(libtoolize libtool)
skip_without(make make)
markdown_block(configure_ac "${build_systems}" "The `configure.ac`" m4)
markdown_block(makefile_am "${build_systems}" "the `Makefile.am`" make)
markdown_block(commands "${build_systems}" "## Autotools" sh)
set(program_lines "bin_PROGRAMS = myprog\nmyprog_SOURCES = main.c\nTESTS = $(bin_PROGRAMS)\n")
string(FIND "${makefile_am}" "${program_lines}" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the document's Makefile.am no longer begins with\n${program_lines}")
endif()
string(LENGTH "${program_lines}" length)
string(SUBSTRING "${makefile_am}" ${length} -1 makefile_rules)
set(path "$ENV{PATH}")
# The real programs in .libs need the library beside them, as their wrapper scripts give it.
set(ENV{LD_LIBRARY_PATH} "${WORK}/autotools/.libs:${WORK}/autotools-three/.libs")

function(recipe_write folder)
  file(WRITE "${folder}/configure.ac" "${configure_ac}")
  file(WRITE "${folder}/greet.c" "int greet(void) { return 0; }\n")
  set(programs "lib_LTLIBRARIES = libgreet.la\nlibgreet_la_SOURCES = greet.c\n")
  list(JOIN ARGN " " names)
  string(APPEND programs "bin_PROGRAMS = ${names}\nTESTS = ${names}\n")
  foreach(name IN LISTS ARGN)
    string(REPLACE "myprog" "" n "${name}")
    string(APPEND programs "${name}_SOURCES = main${n}.c\n${name}_LDADD = libgreet.la\n")
  endforeach()
  file(WRITE "${folder}/Makefile.am" "${programs}${makefile_rules}")
  step(0 out ${CMAKE_COMMAND} -E chdir "${folder}" autoreconf -fi)
endfunction()

# The installed commands found on PATH, as the document's lines find them, or those of the folder
# given to configure.
function(recipe_tools folder tools)
  set(ENV{PATH} "${prefix}/bin:${path}")
  set(named "")
  if(NOT tools STREQUAL "installed")
    set(ENV{PATH} "${path}")
    set(named "JABSET=${tools}/jabset" "JABCHECK=${tools}/jabcheck")
  endif()
  step(0 out ${CMAKE_COMMAND} -E chdir "${folder}" ./configure ${named})
endfunction()

function(recipe_build folder expect var)
  set(jobs "")
  if(ARGN)
    set(jobs -j3)
  endif()
  step(${expect} out make -C "${folder}" ${jobs})
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/.libs/${name}" PARENT_SCOPE)
endfunction()

set(folder "${WORK}/autotools")
recipe_cases("${folder}")

# make check tests the build tree's programs, inoculated: on a fresh build and after an edit.
step(0 out make -C "${folder}" clean)
step(0 out make -C "${folder}" check)
expect_in("${out}" "# PASS:  1" "make check on a fresh build")
file(WRITE "${folder}/main.c" "${edited_c}")
step(0 out make -C "${folder}" check)
expect_in("${out}" "# PASS:  1" "make check after an edit")
foreach(wrapper IN ITEMS myprog)
  step(0 out "${folder}/${wrapper}")
  expect_in("${out}" "self-check holds, as edited" "the wrapper script after make check")
endforeach()

# What make install installs passes, however libtool installed it; a program that its hook
# cannot inoculate is not left installed.
set(installed "${folder}/installed")
step(0 out make -C "${folder}" install "DESTDIR=${installed}")
expect_quiet("${out}" "make install")
file(GLOB_RECURSE program "${installed}/myprog")
file(GLOB_RECURSE library "${installed}/libgreet.so")
get_filename_component(library "${library}" DIRECTORY)
step(0 out ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${library}" "${program}")
expect_in("${out}" "self-check holds, as edited" "the installed program")
file(REMOVE_RECURSE "${installed}")
cannot_start("${folder}" jabset tools)
step(fail out make -C "${folder}" install "DESTDIR=${installed}" "JABSET=${tools}/jabset")
file(GLOB_RECURSE left "${installed}/myprog")
if(left)
  message(FATAL_ERROR "make install whose jabset cannot start left ${left}")
endif()

recipe_whole(autotools "${commands}" configure.ac configure_ac Makefile.am makefile_am)
