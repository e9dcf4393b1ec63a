# docs/build-systems.md's SConstruct, the installed commands found on PATH, through the recipe
# cases; then with a CacheDir (jabset(1)): built again from the cache, the program as its
# post-action left it; then the project whole, with its commands.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")
skip_without(scons scons)
markdown_block(sconstruct "${build_systems}" "## SCons" python)
markdown_block(commands "${build_systems}" "## SCons" sh)
set(path "$ENV{PATH}")

function(recipe_write folder)
  recipe_programs(text "${sconstruct}" ${ARGN})
  file(WRITE "${folder}/SConstruct" "${text}")
endfunction()

function(recipe_tools folder tools)
  if(tools STREQUAL "installed")
    set(tools "${prefix}/bin")
  endif()
  set(ENV{PATH} "${tools}:${path}")
endfunction()

function(recipe_build folder expect var)
  set(jobs "")
  if(ARGN)
    set(jobs -j3)
  endif()
  step(${expect} out ${CMAKE_COMMAND} -E chdir "${folder}" scons -Q ${jobs})
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/${name}" PARENT_SCOPE)
endfunction()

recipe_cases("${WORK}/scons")

# With a cache: built again from it, where SCons put the program as its post-action left it.
set(folder "${WORK}/scons")
file(APPEND "${folder}/SConstruct" "CacheDir(\"${folder}/cache\")\n")
step(0 out ${CMAKE_COMMAND} -E chdir "${folder}" scons -Q -c)
recipe_build("${folder}" 0 out)
expect_quiet("${out}" "the build with a cache")
step(0 out ${CMAKE_COMMAND} -E chdir "${folder}" scons -Q -c)
recipe_build("${folder}" 0 out)
expect_in("${out}" "Retrieved `myprog' from cache" "the build from the cache")
recipe_passes("${folder}" myprog "self-check holds" "the program SCons took from its cache")

recipe_whole(scons "${commands}" SConstruct sconstruct)
