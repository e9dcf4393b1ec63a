# The CMake package as its users meet it, one PART a test:
#   recipe        docs/build-systems.md's CMakeLists.txt (the README's the same) against the
#                 installed package, through the recipe cases; then the project whole, with its
#                 commands
#   subdirectory  the same with add_subdirectory(jabset) in place of find_package, jabset's
#                 sources in the project
#   fetchcontent  the same with the document's FetchContent lines, from a repository of jabset's
#                 sources made here
#   consumer      a project built against the package with GENERATOR: its program (named
#                 through an alias) is inoculated and checked, one with a note after its area
#                 too; a program without the area fails its build, is removed, fails again, and
#                 cannot be installed; targets that cannot be inoculated fail at configure time
#   step          the build step around jabset: quiet, patient with a file it cannot open yet,
#                 and quick to give up on one it never can, with a stand-in named by
#                 JABSET_EXECUTABLE
#   cross         cross-built for Windows with mingw-w64 and a toolchain file of the project's
#                 own: the consumer in the three ways jabset(1) gives (the package found as the
#                 build host's tool by the call or by Jabset_DIR, or the target's package in its
#                 root with JABSET_EXECUTABLE naming the host's jabset); the README's lines with
#                 add_subdirectory, whose commands are built for the build host; and the lines
#                 of the .zip's README, its program with them
# A part whose tools are missing says so in a line that starts with SKIPPED.
# Run as: cmake -DPART=<part> -DSOURCE=<source folder> -DWORK=<scratch> [-DGENERATOR=<generator>]
#               -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../recipes.cmake")

set(consumer_source "${CMAKE_CURRENT_LIST_DIR}/consumer")
set(use_prefix "-DCMAKE_PREFIX_PATH=${prefix}" "-DSELFCHECK_SOURCE=${SOURCE}/examples/selfcheck.cc"
               "-DDECOY_SOURCE=${SOURCE}/tests/decoy.cc")
markdown_block(cmake_lists "${build_systems}" "## CMake" cmake)
markdown_block(readme_lists "${readme}" "With CMake, the project's" cmake)
if(NOT readme_lists STREQUAL cmake_lists)
  message(FATAL_ERROR "the README's CMakeLists.txt\n${readme_lists}\nis not docs/build-systems.md's"
                      "\n${cmake_lists}")
endif()
set(find_line "find_package(Jabset 1 REQUIRED)\n")
string(FIND "${cmake_lists}" "${find_line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the document's CMakeLists.txt has no ${find_line}")
endif()

# jabset's sources as a repository of their own, its version tagged, as FetchContent fetches
# them: the tree under test, without its build folders.
function(jabset_repository folder)
  file(REMOVE_RECURSE "${folder}")
  file(GLOB entries LIST_DIRECTORIES true "${SOURCE}/*")
  list(FILTER entries EXCLUDE REGEX "/(build|\\.git)$")
  file(COPY ${entries} DESTINATION "${folder}")
  set(git git -C "${folder}" -c user.name=jabset -c user.email=jabset@example.org)
  step(0 out ${git} init -q)
  step(0 out ${git} add -A)
  step(0 out ${git} commit -q -m sources)
  step(0 commit ${git} rev-parse HEAD)
  string(STRIP "${commit}" commit)
  set(repository_commit "${commit}" PARENT_SCOPE)
endfunction()

# The document's lines, the package found in one of the ways it gives: find_package, or the other
# lines in its place.
set(way_lines "${find_line}")
if(PART STREQUAL "subdirectory")
  set(way_lines "add_subdirectory(jabset)\n")
elseif(PART STREQUAL "fetchcontent")
  # The repository's place and the commit taken, where the document says to put them.
  markdown_block(way_lines "${build_systems}" "jabset's sources are fetched" cmake)
  if(NOT way_lines MATCHES "GIT_TAG COMMIT\\)")
    message(FATAL_ERROR "the document's FetchContent lines no longer take COMMIT:\n${way_lines}")
  endif()
  string(REPLACE "https://example.org/jabset.git" "${WORK}/jabset-repository" way_lines
                 "${way_lines}")
endif()

function(recipe_write folder)
  recipe_programs(text "${cmake_lists}" ${ARGN})
  string(REPLACE "${find_line}" "${way_lines}" text "${text}")
  file(WRITE "${folder}/CMakeLists.txt" "${text}")
  if(PART STREQUAL "subdirectory")
    file(CREATE_LINK "${SOURCE}" "${folder}/jabset" SYMBOLIC)
  endif()
endfunction()

function(recipe_tools folder tools)
  set(jabset Jabset::jabset)
  if(NOT tools STREQUAL "installed")
    set(jabset "${tools}/jabset")
  endif()
  step(0 out ${CMAKE_COMMAND} -S "${folder}" -B "${folder}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
       "-DJABSET_EXECUTABLE=${jabset}")
endfunction()

function(recipe_build folder expect var)
  set(jobs "")
  if(ARGN)
    set(jobs --parallel 3)
  endif()
  step(${expect} out ${CMAKE_COMMAND} --build "${folder}/build" ${jobs})
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(recipe_program folder name var)
  set(${var} "${folder}/build/${name}" PARENT_SCOPE)
endfunction()

if(PART MATCHES "^(recipe|subdirectory|fetchcontent)$")
  if(PART STREQUAL "fetchcontent")
    skip_without(git git)
    jabset_repository("${WORK}/jabset-repository")
    string(REPLACE "GIT_TAG COMMIT)" "GIT_TAG ${repository_commit})" way_lines "${way_lines}")
  endif()
  recipe_cases("${WORK}/cmake-${PART}")
  if(PART STREQUAL "recipe")
    markdown_block(commands "${build_systems}" "## CMake" sh)
    set(ENV{CMAKE_PREFIX_PATH} "${prefix}")
    recipe_whole(cmake "${commands}" CMakeLists.txt cmake_lists)
  else()
    # Only the commands are built of jabset: none of its tests, examples or install rules.
    built("${WORK}/cmake-${PART}/build" selfcheck example)
    file(GLOB_RECURSE tests "${WORK}/cmake-${PART}/build/*_test")
    if(example OR tests)
      message(FATAL_ERROR "taken into a project, jabset built more than its commands: "
                          "${example} ${tests}")
    endif()
    step(0 out ${CMAKE_COMMAND} --install "${WORK}/cmake-${PART}/build"
         --prefix "${WORK}/cmake-${PART}/installed")
    # The project's own program alone.
    file(GLOB_RECURSE installed "${WORK}/cmake-${PART}/installed/*")
    list(REMOVE_ITEM installed "${WORK}/cmake-${PART}/installed/bin/myprog")
    if(installed)
      message(FATAL_ERROR "taken into a project, jabset installed ${installed}")
    endif()
  endif()

elseif(PART STREQUAL "consumer")
  string(MAKE_C_IDENTIFIER "${GENERATOR}" name)
  set(folder "${WORK}/consumer-${name}")
  file(REMOVE_RECURSE "${folder}")
  if(GENERATOR MATCHES "Ninja")
    skip_without(ninja ninja-build)
  endif()

  # The program is inoculated as it is built, quietly, and jabcheck confirms it without running
  # it.
  step(0 out ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${consumer_source}" -B "${folder}/good"
       ${use_prefix})
  step(0 out ${CMAKE_COMMAND} --build "${folder}/good")
  expect_quiet("${out}" "building the program")
  built("${folder}/good" guarded program)
  step(0 out "${program}")
  expect_in("${out}" "self-check holds" "the inoculated program")
  # The marker text after the area is a decoy that changes nothing.
  built("${folder}/good" noted noted)
  step(0 out "${prefix}/bin/jabcheck" "${noted}")
  expect_in("${out}" " role=decoy\n" "the program with a note after its area")
  step(0 out ${CMAKE_COMMAND} --build "${folder}/good" --target check_guarded)
  expect_in("${out}" "outcome inoculated" "checking the program")
  step(0 out ${CMAKE_COMMAND} --build "${folder}/good")
  string(FIND "${out}" "Inoculating" again)
  if(NOT again EQUAL -1)
    message(FATAL_ERROR "a build without changes inoculated again:\n${out}")
  endif()

  # A program without the area fails its build with jabset's lines, every time, and is never
  # left to install.
  step(0 out ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${consumer_source}" -B "${folder}/broken"
       ${use_prefix} -DBROKEN=plain)
  foreach(attempt IN ITEMS first second)
    step(fail out ${CMAKE_COMMAND} --build "${folder}/broken")
    expect_in("${out}" "ERROR: Unable to locate self check code in" "the ${attempt} failed build")
    expect_in("${out}" "was not inoculated (jabset exit status 1)" "the ${attempt} failed build")
    expect_in("${out}" "The program was removed" "the ${attempt} failed build")
    built("${folder}/broken" plain left)
    if(left)
      message(FATAL_ERROR "the ${attempt} failed build left ${left}")
    endif()
  endforeach()
  step(fail out ${CMAKE_COMMAND} --install "${folder}/broken" --prefix "${folder}/installed" --config Debug)

  # A program whose message spells the marker ahead of its area: jabset says OKAY, but fills the
  # decoy, so jabcheck fails the build, every time, and the program is removed.
  step(0 out ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${consumer_source}" -B "${folder}/decoy"
       ${use_prefix} -DBROKEN=decoy)
  foreach(attempt IN ITEMS first second)
    step(fail out ${CMAKE_COMMAND} --build "${folder}/decoy")
    expect_in("${out}" "outcome not-inoculated: a decoy: jabset fills the slot behind the marker"
              "the ${attempt} build with a decoy")
    expect_in("${out}" "does not pass jabcheck (exit status 3)" "the ${attempt} build with a decoy")
    built("${folder}/decoy" decoy left)
    if(left)
      message(FATAL_ERROR "the ${attempt} build with a decoy left ${left}")
    endif()
  endforeach()

  # Targets that cannot be inoculated are refused at configure time, by name and with why.
  foreach(broken IN ITEMS static elsewhere)
    step(fail out ${CMAKE_COMMAND} -G "${GENERATOR}" -S "${consumer_source}" -B "${folder}/${broken}"
         ${use_prefix} -DBROKEN=${broken})
    if(broken STREQUAL "static")
      expect_in("${out}" "jabset_inoculate: archive is a static library" "an archive")
    else()
      expect_in("${out}" "jabset_inoculate: made_elsewhere is made in" "another folder's target")
    endif()
  endforeach()


elseif(PART STREQUAL "step")
  # Stand-ins for jabset, named by JABSET_EXECUTABLE: one that refuses to open the file twice,
  # as a scanner holding a just-linked program makes jabset do, then runs the real one; and one
  # that always refuses.
  set(folder "${WORK}/step")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/refuses-twice" "#!/bin/sh
count=\"\$1.refused\"
if [ \"\$(wc -c < \"\$count\" 2>/dev/null || echo 0)\" -lt 2 ]; then
  printf x >> \"\$count\"
  echo 'ERROR: Unable to open' \"\$1\" 'for writing' >&2
  exit 2
fi
exec '${prefix}/bin/jabset' \"\$1\"
")
  file(WRITE "${folder}/always-refuses" "#!/bin/sh
printf x >> \"\$1.refused\"
echo 'ERROR: Unable to open' \"\$1\" 'for writing' >&2
exit 2
")
  file(CHMOD "${folder}/refuses-twice" "${folder}/always-refuses" PERMISSIONS OWNER_READ
       OWNER_WRITE OWNER_EXECUTE)
  step(0 out ${CMAKE_COMMAND} -S "${consumer_source}" -B "${folder}/patient" ${use_prefix}
       "-DJABSET_EXECUTABLE=${folder}/refuses-twice")
  step(0 out ${CMAKE_COMMAND} --build "${folder}/patient")
  expect_quiet("${out}" "a build whose jabset refused twice")
  built("${folder}/patient" guarded program)
  step(0 out "${program}")
  expect_in("${out}" "self-check holds" "the program inoculated at the third try")

  step(0 out ${CMAKE_COMMAND} -S "${consumer_source}" -B "${folder}/refused" ${use_prefix}
       "-DJABSET_EXECUTABLE=${folder}/always-refuses")
  step(fail out ${CMAKE_COMMAND} --build "${folder}/refused")
  # The step's bounded patience, counted rather than timed: six tries, then the build fails.
  file(GLOB_RECURSE refusals "${folder}/refused/*.refused")
  file(READ "${refusals}" tries)
  if(NOT tries STREQUAL "xxxxxx")
    message(FATAL_ERROR "a jabset that always refuses was run \"${tries}\" times, not 6: ${refusals}")
  endif()
  expect_in("${out}" "ERROR: Unable to open" "a build whose jabset always refused")
  expect_in("${out}" "tried 6 times over five seconds" "a build whose jabset always refused")
  built("${folder}/refused" guarded left)
  if(left)
    message(FATAL_ERROR "a build whose jabset always refused left ${left}")
  endif()


elseif(PART STREQUAL "cross")
  skip_without(x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64)
  # The package found as the host's tool: by the call (NO_CMAKE_FIND_ROOT_PATH), or by Jabset_DIR
  # with the plain call; or the plain call finds the target's package in the target's root, whose
  # jabset cannot run here (a stand-in that fails), and JABSET_EXECUTABLE names the host's, with
  # the .zip README's line; without it, configuring says what to give.
  text_block(executable_line "${windows_readme}" "on PATH:")
  string(STRIP "${executable_line}" executable_line)
  string(REPLACE "$(command -v jabset)" "${prefix}/bin/jabset" executable_line
                 "${executable_line}")
  foreach(way IN ITEMS call dir executable target)
    set(folder "${WORK}/consumer-cross-${way}")
    file(REMOVE_RECURSE "${folder}")
    set(toolchain "${consumer_source}/mingw.cmake")
    set(how "-DHOST_TOOL=ON")
    if(way STREQUAL "dir")
      file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
      get_filename_component(config_dir "${config}" DIRECTORY)
      set(how "-DHOST_TOOL=OFF" "-DJabset_DIR=${config_dir}")
    elseif(way MATCHES "^(executable|target)$")
      set(root "${folder}/target-root")
      file(COPY "${prefix}" DESTINATION "${root}${WORK}")
      file(WRITE "${root}${prefix}/bin/jabset" "#!/bin/sh\necho 'the target jabset ran' >&2\nexit 99\n")
      set(toolchain "${folder}/toolchain.cmake")
      file(WRITE "${toolchain}" "include(${consumer_source}/mingw.cmake)\n"
                                "list(APPEND CMAKE_FIND_ROOT_PATH ${root})\n")
      set(how "-DHOST_TOOL=OFF" "${executable_line}")
    endif()
    if(way STREQUAL "target")
      step(fail out ${CMAKE_COMMAND} -S "${consumer_source}" -B "${folder}"
           "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" ${use_prefix} -DHOST_TOOL=OFF)
      expect_in("${out}" "does not run on this build host" "the target's package in a cross build")
      expect_in("${out}" "-DJABSET_EXECUTABLE=" "the target's package in a cross build")
      continue()
    endif()
    step(0 out ${CMAKE_COMMAND} -S "${consumer_source}" -B "${folder}"
         "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" ${use_prefix} ${how})
    step(0 out ${CMAKE_COMMAND} --build "${folder}")
    expect_quiet("${out}" "cross-building the program")
    step(0 out "${prefix}/bin/jabcheck" "${folder}/guarded.exe")
    expect_in("${out}" "outcome inoculated" "checking the cross-built program")
  endforeach()


  # The document's lines with add_subdirectory: the commands built for the build host, the program
  # for Windows; its main.c the .zip README's program.
  text_between(windows_main_c "${windows_readme}" "/* selfcheck.c */" "/* end of selfcheck.c */")
  set(folder "${WORK}/cmake-cross-subdirectory")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  string(REPLACE "${find_line}" "add_subdirectory(jabset)\n" text "${cmake_lists}")
  file(WRITE "${folder}/CMakeLists.txt" "${text}")
  file(WRITE "${folder}/main.c" "${windows_main_c}")
  file(CREATE_LINK "${SOURCE}" "${folder}/jabset" SYMBOLIC)
  step(0 out ${CMAKE_COMMAND} -S "${folder}" -B "${folder}/build"
       "-DCMAKE_TOOLCHAIN_FILE=${consumer_source}/mingw.cmake")
  step(0 out ${CMAKE_COMMAND} --build "${folder}/build")
  expect_quiet("${out}" "the cross build with add_subdirectory")
  step(0 out "${prefix}/bin/jabcheck" "${folder}/build/myprog.exe")
  expect_in("${out}" " section=.ward loaded=yes role=area\n" "the program cross-built with add_subdirectory")

  # The .zip README's lines, after a project() line, for its program: here the build host's
  # package, named by Jabset_DIR, as a cross build names it.
  text_block(zip_lines "${windows_readme}" "CMakeLists.txt after its project() line:")
  set(folder "${WORK}/cmake-cross-zip-readme")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/CMakeLists.txt"
       "cmake_minimum_required(VERSION 3.25)\nproject(myprog C)\n${zip_lines}")
  file(WRITE "${folder}/main.c" "${windows_main_c}")
  file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
  get_filename_component(config_dir "${config}" DIRECTORY)
  step(0 out ${CMAKE_COMMAND} -S "${folder}" -B "${folder}/build"
       "-DCMAKE_TOOLCHAIN_FILE=${consumer_source}/mingw.cmake" "-DJabset_DIR=${config_dir}")
  step(0 out ${CMAKE_COMMAND} --build "${folder}/build")
  expect_quiet("${out}" "the cross build with the .zip README's lines")
  step(0 out "${prefix}/bin/jabcheck" "${folder}/build/myprog.exe")
  expect_in("${out}" "outcome inoculated:" "the program of the .zip README's lines")

else()
  message(FATAL_ERROR "no such part: ${PART}")
endif()
