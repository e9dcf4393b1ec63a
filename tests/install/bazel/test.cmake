# docs/build-systems.md's WORKSPACE and BUILD.bazel, for the installed package (its prefix for
# /usr/local), the WORKSPACE the one the install wrote for that prefix, built offline with
# Debian's Bazel through the recipe cases; a folder of commands is named by jabset_tools' path
# attribute; then the project whole, with its commands, which copy the WORKSPACE from the install.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")
skip_without(bazel bazel-bootstrap)
markdown_block(workspace "${build_systems}" "The `WORKSPACE`" python)
markdown_block(build_file "${build_systems}" "The `BUILD.bazel`" python)
markdown_block(commands "${build_systems}" "## Bazel" sh)
# The document's lines are those the install wrote for its prefix, whatever the prefix.
string(REPLACE "\"/usr/local/share/jabset/" "\"${prefix}/share/jabset/" workspace "${workspace}")
file(READ "${prefix}/share/jabset/bazel/WORKSPACE.lines" written)
if(NOT written STREQUAL workspace)
  message(FATAL_ERROR "the install wrote the WORKSPACE lines\n${written}\nwhere the document has, "
                      "for its prefix,\n${workspace}")
endif()
set(tools_line "jabset_tools(name = \"jabset_tools\")")
string(FIND "${workspace}" "${tools_line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the document's WORKSPACE has no ${tools_line}")
endif()

function(recipe_write folder)
  recipe_programs(text "${build_file}" ${ARGN})
  file(WRITE "${folder}/BUILD.bazel" "${text}")
endfunction()

function(recipe_tools folder tools)
  set(text "${workspace}")
  if(NOT tools STREQUAL "installed")
    string(REPLACE "${tools_line}" "jabset_tools(name = \"jabset_tools\", path = \"${tools}\")"
                   text "${text}")
  endif()
  file(WRITE "${folder}/WORKSPACE" "${text}")
endfunction()

# One Bazel run a command, its output base in the scratch folder, nothing fetched.
function(recipe_build folder expect var)
  set(jobs "")
  if(ARGN)
    set(jobs --jobs=3)
  endif()
  step(${expect} out ${CMAKE_COMMAND} -E chdir "${folder}" bazel --batch
       "--output_user_root=${WORK}/bazel-root" build ${jobs} //...)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/bazel-bin/${name}" PARENT_SCOPE)
endfunction()

recipe_cases("${WORK}/bazel")

# Bazel's server, whose output base is in the project's home, ends with each command.
set(bazelrc "startup --batch\n")
recipe_whole(bazel "${commands}" BUILD.bazel build_file ~/.bazelrc bazelrc)
