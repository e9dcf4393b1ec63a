# docs/build-systems.md's meson.build, with the installed package found by pkg-config, through
# the recipe cases; nothing it leaves can be taken for the program but the program, and meson
# install installs that alone; then the project whole, with its commands.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")
skip_without(meson meson)
skip_without(ninja ninja-build)
skip_without(pkg-config pkg-config)
markdown_block(meson_build "${build_systems}" "## Meson" meson)
markdown_block(commands "${build_systems}" "## Meson" sh)

function(recipe_write folder)
  recipe_programs(text "${meson_build}" ${ARGN})
  file(WRITE "${folder}/meson.build" "${text}")
endfunction()

# The package as pkg-config gives it, or a jabset.pc of the test's own that names the folder's
# commands; a change of them is a new build folder.
function(recipe_tools folder tools)
  set(pc "${prefix}/share/pkgconfig")
  if(NOT tools STREQUAL "installed")
    set(pc "${tools}/pkgconfig")
    file(WRITE "${pc}/jabset.pc" "jabset=${tools}/jabset\njabcheck=${tools}/jabcheck
inoculated_copy=${prefix}/share/jabset/inoculated_copy.py\n
Name: jabset\nDescription: commands that cannot be started\nVersion: 1.0.0\n")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${pc}")
  file(REMOVE_RECURSE "${folder}/build")
  step(0 out meson setup "${folder}/build" "${folder}")
endfunction()

function(recipe_build folder expect var)
  set(jobs -j1)
  if(ARGN)
    set(jobs -j3)
  endif()
  step(${expect} out meson compile -C "${folder}/build" ${jobs})
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/build/${name}" PARENT_SCOPE)
endfunction()

recipe_cases("${WORK}/meson")

# What the build folder holds that is a program: the program, and the linked one, which says
# what it is; only the program is installed.
set(folder "${WORK}/meson")
file(GLOB programs LIST_DIRECTORIES false RELATIVE "${folder}/build" "${folder}/build/myprog*")
if(NOT programs STREQUAL "myprog;myprog-uninoculated")
  message(FATAL_ERROR "Meson's build folder holds ${programs}, not myprog and myprog-uninoculated")
endif()
step(0 out meson install -C "${folder}/build" --destdir "${folder}/installed")
file(GLOB_RECURSE installed RELATIVE "${folder}/installed" "${folder}/installed/*")
list(FILTER installed INCLUDE REGEX "myprog")
if(NOT installed MATCHES "^[^;]*/bin/myprog$")
  message(FATAL_ERROR "meson install installed ${installed}, not bin/myprog alone")
endif()
step(0 out "${folder}/installed/${installed}")
expect_in("${out}" "self-check holds" "the program meson install installed")

recipe_whole(meson "${commands}" meson.build meson_build)
