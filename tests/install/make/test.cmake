# docs/build-systems.md's Makefile, with the installed package named by pkg-config (or, without
# it, the commands on PATH, as the recipe takes them then), through the recipe cases; and a list
# of programs that came out empty fails jabset; then the project whole, with its commands.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch> -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")
skip_without(make make)
markdown_block(makefile "${build_systems}" "## Make" make)
markdown_block(commands "${build_systems}" "## Make" sh)

function(recipe_write folder)
  recipe_programs(text "${makefile}" ${ARGN})
  # The first rule is the default goal: all of them, for more than one program.
  list(JOIN ARGN " " programs)
  file(WRITE "${folder}/Makefile" "all: ${programs}\n${text}")
endfunction()

function(recipe_tools folder tools)
  set(arguments "")
  if(NOT tools STREQUAL "installed")
    set(arguments "JABSET=${tools}/jabset" "JABCHECK=${tools}/jabcheck")
  endif()
  set_property(GLOBAL PROPERTY make_arguments "${arguments}")
endfunction()

function(recipe_build folder expect var)
  get_property(arguments GLOBAL PROPERTY make_arguments)
  set(jobs "")
  if(ARGN)
    set(jobs -j3)
  endif()
  step(${expect} out make -C "${folder}" ${jobs} ${arguments})
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/${name}" PARENT_SCOPE)
endfunction()

find_program(pkg_config pkg-config)
if(pkg_config)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
else()
  set(ENV{PATH} "${prefix}/bin:$ENV{PATH}")
endif()
recipe_cases("${WORK}/make")

# A list of programs that came out empty is a failure.
file(WRITE "${WORK}/make/listed.mk" "include Makefile\nlisted:\n\t$(JABSET) $(PROGRAMS)\n")
step(fail out make -C "${WORK}/make" -f listed.mk listed PROGRAMS=)
expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "make with an empty list")

recipe_whole(make "${commands}" Makefile makefile)
