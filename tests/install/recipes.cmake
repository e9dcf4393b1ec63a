# A build system's recipe from docs/build-systems.md, as its users meet it: a project made of its
# own lines and the README's main.c, built against the installed package, through the cases that
# keep the promise "a green build is a program that passes its own self-check":
#   the program passes its self-check, and the build says nothing of jabset or jabcheck;
#   a build that has nothing to do leaves the program as it was;
#   an edit is built, inoculated and checked again;
#   a decoy ahead of the area fails the build, twice in a row, and leaves no program;
#   a program without the area fails the build, twice in a row, and leaves no program;
#   a jabset, and then a jabcheck, that cannot be started fails the build and leaves no program;
#   three programs built in parallel pass.
# The test of each build system defines, then calls recipe_cases(<folder>):
#   recipe_write(<folder> <programs...>)  writes the project's build files for those programs
#                                         (recipe_programs helps), beside their sources
#   recipe_tools(<folder> <tools>)        makes the next build run the jabset and jabcheck of the
#                                         folder tools, or those of the package ("installed"), as
#                                         the system is told where they are
#   recipe_build(<folder> <0|fail> <var> [parallel])  builds, the output in var
#   recipe_program(<folder> <name> <var>) the built program's file
# (recipe_cases leaves the package's own commands in place), and then calls
# recipe_whole(<name> <commands> <file> <variable>...): the project as the document gives it
# whole, each file the named variable's text (a file named ~/... in the home), and the document's
# commands run in it as they stand, one shell each, with a home of the test's own: each succeeds
# quietly, and the program they install under ~/.local passes its self-check and jabcheck.
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")

# The README's main.c, and its forms for the cases.
markdown_block(main_c "${readme}" "A whole program in C" c)
string(REPLACE "self-check holds" "self-check holds, as edited" edited_c "${main_c}")
string(REPLACE "puts(\"self-check FAILED\");" "puts(\"self-check FAILED: no $WARD$ area\");"
               decoy_c "${main_c}")
if(decoy_c STREQUAL main_c)
  message(FATAL_ERROR "the README's main.c no longer says \"self-check FAILED\"")
endif()
set(no_area_c "int main(void) { return 0; }\n")

# recipe_programs(<var> <snippet> <programs...>): the snippet for those programs, as the document
# says: its lines before the first that names main.c (or main.o) as they stand, then the lines
# from there on once for each program, myprog and main.* renamed to the program's (myprog2 and
# main2.*, say).
function(recipe_programs var snippet)
  string(FIND "${snippet}" "main." first)
  if(first EQUAL -1)
    message(FATAL_ERROR "the snippet names no main.c:\n${snippet}")
  endif()
  string(SUBSTRING "${snippet}" 0 ${first} head)
  string(FIND "${head}" "\n" line REVERSE)
  math(EXPR line "${line} + 1")
  string(SUBSTRING "${snippet}" 0 ${line} head)
  string(SUBSTRING "${snippet}" ${line} -1 body)
  set(out "${head}")
  foreach(program IN LISTS ARGN)
    string(REPLACE "myprog" "${program}" named "${body}")
    string(REPLACE "myprog" "" n "${program}")
    string(REPLACE "main." "main${n}." named "${named}")
    string(APPEND out "${named}")
  endforeach()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# cannot_start(<folder> <command> <var>): a folder beside folder whose command cannot be
# started, the other command beside it the package's: a file that the system refuses to run (an
# ELF magic number, and nothing of an ELF file after it).
function(cannot_start folder broken var)
  set(tools "${folder}-cannot-start-${broken}")
  file(REMOVE_RECURSE "${tools}")
  file(MAKE_DIRECTORY "${tools}")
  string(ASCII 127 delete)
  foreach(command IN ITEMS jabset jabcheck)
    if(command STREQUAL broken)
      file(WRITE "${tools}/${command}" "${delete}ELF\n")
      file(CHMOD "${tools}/${command}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CREATE_LINK "${prefix}/bin/${command}" "${tools}/${command}" SYMBOLIC)
    endif()
  endforeach()
  set(${var} "${tools}" PARENT_SCOPE)
endfunction()

# recipe_passes(<folder> <name> <wanted> <what>): the program is there and its self-check holds.
function(recipe_passes folder name wanted what)
  recipe_program("${folder}" ${name} program)
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${what}: no program ${name} in ${folder}")
  endif()
  step(0 out "${program}")
  expect_in("${out}" "${wanted}" "${what}: ${name}")
endfunction()

function(recipe_leaves_none folder name what)
  recipe_program("${folder}" ${name} program)
  if(EXISTS "${program}")
    message(FATAL_ERROR "${what} left ${program}")
  endif()
endfunction()

function(recipe_cases folder)
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/main.c" "${main_c}")
  recipe_write("${folder}" myprog)
  recipe_tools("${folder}" installed)
  recipe_build("${folder}" 0 out)
  expect_quiet("${out}" "the first build")
  recipe_passes("${folder}" myprog "self-check holds" "the first build")

  recipe_program("${folder}" myprog program)
  file_state("${program}" before)
  recipe_build("${folder}" 0 out)
  expect_quiet("${out}" "a build with nothing to do")
  file_state("${program}" after)
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "a build with nothing to do changed ${program}: ${before}, now ${after}")
  endif()

  file(WRITE "${folder}/main.c" "${edited_c}")
  recipe_build("${folder}" 0 out)
  expect_quiet("${out}" "the build of an edit")
  recipe_passes("${folder}" myprog "self-check holds, as edited" "the build of an edit")

  file(WRITE "${folder}/main.c" "${decoy_c}")
  foreach(attempt IN ITEMS first second)
    recipe_build("${folder}" fail out)
    expect_in("${out}" "outcome not-inoculated: a decoy: jabset fills the slot behind the marker"
              "the ${attempt} build with a decoy")
    expect_in("${out}" "spell the marker only in the area (jabset(1), CAVEATS)"
              "the ${attempt} build with a decoy")
    recipe_leaves_none("${folder}" myprog "the ${attempt} build with a decoy")
  endforeach()

  file(WRITE "${folder}/main.c" "${no_area_c}")
  foreach(attempt IN ITEMS first second)
    recipe_build("${folder}" fail out)
    expect_in("${out}" "ERROR: Unable to locate self check code in"
              "the ${attempt} build without the area")
    # And jabcheck's line, which says what to change.
    expect_in("${out}" "outcome no-slot: the scan sees no marker whose slot the file holds"
              "the ${attempt} build without the area")
    recipe_leaves_none("${folder}" myprog "the ${attempt} build without the area")
  endforeach()

  foreach(broken IN ITEMS jabset jabcheck)
    cannot_start("${folder}" ${broken} tools)
    recipe_tools("${folder}" "${tools}")
    file(WRITE "${folder}/main.c" "${main_c}/* built with a ${broken} that cannot start */\n")
    recipe_build("${folder}" fail out)
    recipe_leaves_none("${folder}" myprog "a build whose ${broken} cannot be started")
  endforeach()
  recipe_tools("${folder}" installed)
  file(WRITE "${folder}/main.c" "${main_c}")
  recipe_build("${folder}" 0 out)
  recipe_passes("${folder}" myprog "self-check holds" "the build after the failures")

  set(three "${folder}-three")
  file(REMOVE_RECURSE "${three}")
  file(MAKE_DIRECTORY "${three}")
  foreach(n IN ITEMS "" 2 3)
    file(WRITE "${three}/main${n}.c" "${main_c}")
  endforeach()
  recipe_write("${three}" myprog myprog2 myprog3)
  recipe_tools("${three}" installed)
  recipe_build("${three}" 0 out parallel)
  expect_quiet("${out}" "the parallel build of three programs")
  foreach(name IN ITEMS myprog myprog2 myprog3)
    recipe_passes("${three}" ${name} "self-check holds" "the parallel build of three programs")
  endforeach()
endfunction()

function(recipe_whole name commands)
  set(folder "${WORK}/${name}-whole")
  set(home "${folder}-home")
  file(REMOVE_RECURSE "${folder}" "${home}")
  file(MAKE_DIRECTORY "${folder}" "${home}")
  file(WRITE "${folder}/main.c" "${main_c}")
  set(files ${ARGN})
  while(files)
    list(POP_FRONT files file variable)
    string(REGEX REPLACE "^~/" "${home}/" file "${file}")
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${folder}/${file}")
    endif()
    file(WRITE "${file}" "${${variable}}")
  endwhile()
  # The package where the document says it is, /usr/local, is the test's prefix.
  string(REPLACE "/usr/local/" "${prefix}/" commands "${commands}")
  string(REGEX MATCHALL "[^\n]+" lines "${commands}")
  if(NOT lines)
    message(FATAL_ERROR "${name}: the document gives no commands")
  endif()
  foreach(line IN LISTS lines)
    step(0 out env "HOME=${home}" sh -c "cd \"\$0\" && ${line}" "${folder}")
    # (An Automake test summary has a line "# ERROR: 0" of its own.)
    expect_none("${out}" "${name}: ${line}" "Brevanor" "OKAY!" "ERROR: Unable" "outcome ")
  endforeach()
  set(program "${home}/.local/bin/myprog")
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${name}: the document's commands installed no ${program}")
  endif()
  step(0 out "${program}")
  expect_in("${out}" "self-check holds" "${name}: the installed program")
  step(0 out "${prefix}/bin/jabcheck" --quiet "${program}")
endfunction()
