# The installed package as its users meet it, one PART a test:
#   install    install into a scratch prefix and check what lands there (the other parts use the
#              prefix)
#   man        man renders the installed man pages with their sections
#   deb        make the .deb and check its contents and dependencies
#   lintian    lintian finds no error and no warning in the .deb that deb made
#   consumer   a project built against the prefix with GENERATOR: its program is inoculated and
#              checked; a program without the area fails its build, is removed, fails again, and
#              cannot be installed; targets that cannot be inoculated fail at configure time
#   step       the build step around jabset: quiet, patient with a file it cannot open yet,
#              and quick to give up on one it never can, with a stand-in named by
#              JABSET_EXECUTABLE
#   cross      the same project cross-built with a toolchain file of its own for mingw-w64, in the
#              three ways jabset(1) gives: the package found as the build host's tool by the
#              call or by Jabset_DIR, or the target's package found in its root with
#              JABSET_EXECUTABLE naming the host's jabset
#   pkgconfig  jabset.pc names the installed programs
#   make       a project built with make, as the README's recipe
#   meson      a project built with Meson, as the README's recipe
#   bazel      a project built with Bazel through the package's jabset_binary rule, offline
#   copy       inoculated_copy.py on a read-only program, as a user whom permissions bind
#   autotools  a project built with Autotools and libtool: what make install installs, and the
#              build tree's real binary at make check, inoculated and checked
#   scons      a project built with SCons, with a cache, built twice
#   zip        (a Windows build) the .zip: the commands, the README and the licence as text with
#              CR LF line ends, the manuals as HTML linked to each other; the README's program
#              built with mingw-w64 (COMPILER) and, under wine (WINE_RUN), checked, inoculated
#              and checked again with the .zip's commands on PATH, as its steps give
# A part whose tools are missing says so in a line that starts with SKIPPED.
# Run as: cmake -DPART=<part> -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch>
#               [-DGENERATOR=<generator>] -P install_test.cmake

include("${CMAKE_CURRENT_LIST_DIR}/../steps.cmake")

# expect_none(<text> <what> <words...>) fails when text holds any of the words.
function(expect_none text what)
  foreach(word IN LISTS ARGN)
    string(FIND "${text}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${what}: \"${word}\" in:\n${text}")
    endif()
  endforeach()
endfunction()

# Fails when text holds anything of jabset's own lines: the build step says nothing when it
# inoculates.
function(expect_quiet text what)
  expect_none("${text}" "${what}, the build's output" "Brevanor" "OKAY!" "ERROR:")
endfunction()

# Ends the part with the reason when the program is missing.
macro(skip_without program package)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    message("SKIPPED: ${program} is missing (apt-get install ${package})")
    return()
  endif()
endmacro()

# The file of a program built in folder: there, or in a folder of its configuration (multi-config).
function(built folder name var)
  file(GLOB found "${folder}/${name}" "${folder}/${name}.exe" "${folder}/*/${name}" "${folder}/*/${name}.exe")
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK}/prefix")
set(consumer_source "${SOURCE}/tests/install/consumer")
set(use_prefix "-DCMAKE_PREFIX_PATH=${prefix}" "-DSELFCHECK_SOURCE=${SOURCE}/examples/selfcheck.cc"
               "-DDECOY_SOURCE=${SOURCE}/tests/decoy.cc")

if(PART STREQUAL "install")
  file(REMOVE_RECURSE "${WORK}")
  step(0 out ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
  file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
  foreach(file IN ITEMS bin/jabset bin/jabcheck share/man/man1/jabset.1.gz
                        share/man/man1/jabcheck.1.gz share/doc/jabset/copyright
                        share/doc/jabset/changelog.gz share/pkgconfig/jabset.pc
                        share/jabset/inoculated_copy.py share/jabset/bazel/jabset.bzl
                        share/jabset/bazel/BUILD.bazel share/jabset/bazel/WORKSPACE)
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  if(NOT config)
    message(FATAL_ERROR "not installed: JabsetConfig.cmake")
  endif()

  step(fail out "${prefix}/bin/jabset")
  expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "the installed command")
  file(READ "${prefix}/share/doc/jabset/copyright" copyright)
  expect_in("${copyright}" "License: Expat" "the copyright file")

elseif(PART STREQUAL "man")
  skip_without(man man-db)
  set(ENV{MANWIDTH} 80)
  step(0 page man -l "${prefix}/share/man/man1/jabset.1.gz")
  foreach(wanted IN ITEMS "jabset - inoculate" "FILE LAYOUT" "RESERVING THE AREA" "CAVEATS"
                          "OKAY! Innoculated" "EXIT STATUS" "ERROR: Unable to write" "EXAMPLES"
                          "jabset_inoculate(myprog)" "BUILD SYSTEMS" "NOTES")
    expect_in("${page}" "${wanted}" "the jabset man page")
  endforeach()
  step(0 page man -l "${prefix}/share/man/man1/jabcheck.1.gz")
  foreach(wanted IN ITEMS "JABCHECK(1)" "REPORT" "JSON" "EXIT STATUS" "jabset(1)")
    expect_in("${page}" "${wanted}" "the jabcheck man page")
  endforeach()

elseif(PART STREQUAL "deb")
  # CPack asks dpkg-shlibdeps for the libraries the programs need.
  skip_without(dpkg-shlibdeps dpkg-dev)
  file(REMOVE_RECURSE "${WORK}/package")
  step(0 out cpack -G DEB -B "${WORK}/package" --config "${BUILD}/CPackConfig.cmake")
  file(GLOB deb "${WORK}/package/*.deb")
  step(0 listing dpkg-deb -c "${deb}")
  foreach(wanted IN ITEMS ./usr/bin/jabset ./usr/bin/jabcheck ./usr/share/man/man1/jabset.1.gz
                          ./usr/share/man/man1/jabcheck.1.gz ./usr/share/doc/jabset/copyright
                          ./usr/share/doc/jabset/changelog.gz /JabsetConfig.cmake
                          ./usr/share/pkgconfig/jabset.pc ./usr/share/jabset/inoculated_copy.py
                          ./usr/share/jabset/bazel/jabset.bzl)
    expect_in("${listing}" "${wanted}" "the package ${deb}")
  endforeach()
  step(0 depends dpkg-deb -f "${deb}" Depends)
  expect_in("${depends}" "libc6 (>= 2." "the package's dependencies")

elseif(PART STREQUAL "lintian")
  skip_without(lintian lintian)
  file(GLOB deb "${WORK}/package/*.deb")
  if(NOT deb)
    message("SKIPPED: no .deb to check (the deb part was skipped)")
    return()
  endif()
  step(0 out lintian --fail-on error,warning "${deb}")
  message("${out}")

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
  # jabset cannot run here (a stand-in that fails), and JABSET_EXECUTABLE names the host's.
  foreach(way IN ITEMS call dir executable)
    set(folder "${WORK}/consumer-cross-${way}")
    file(REMOVE_RECURSE "${folder}")
    set(toolchain "${consumer_source}/mingw.cmake")
    set(how "-DHOST_TOOL=ON")
    if(way STREQUAL "dir")
      file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
      get_filename_component(config_dir "${config}" DIRECTORY)
      set(how "-DHOST_TOOL=OFF" "-DJabset_DIR=${config_dir}")
    elseif(way STREQUAL "executable")
      set(root "${folder}/target-root")
      file(COPY "${prefix}" DESTINATION "${root}${WORK}")
      file(WRITE "${root}${prefix}/bin/jabset" "#!/bin/sh\necho 'the target\'s jabset ran' >&2\nexit 99\n")
      set(toolchain "${folder}/toolchain.cmake")
      file(WRITE "${toolchain}" "include(${consumer_source}/mingw.cmake)\n"
                                "list(APPEND CMAKE_FIND_ROOT_PATH ${root})\n")
      set(how "-DHOST_TOOL=OFF" "-DJABSET_EXECUTABLE=${prefix}/bin/jabset")
    endif()
    step(0 out ${CMAKE_COMMAND} -S "${consumer_source}" -B "${folder}"
         "-DCMAKE_TOOLCHAIN_FILE=${toolchain}" ${use_prefix} ${how})
    step(0 out ${CMAKE_COMMAND} --build "${folder}")
    expect_quiet("${out}" "cross-building the program")
    step(0 out "${prefix}/bin/jabcheck" "${folder}/guarded.exe")
    expect_in("${out}" "outcome inoculated" "checking the cross-built program")
  endforeach()

elseif(PART STREQUAL "pkgconfig")
  skip_without(pkg-config pkg-config)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
  foreach(program IN ITEMS jabset jabcheck inoculated_copy)
    step(0 path pkg-config --variable=${program} jabset)
    string(STRIP "${path}" path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "pkg-config names ${path} for ${program}, which is not there")
    endif()
  endforeach()
  step(0 path pkg-config --variable=jabset jabset)
  string(STRIP "${path}" path)
  step(fail out "${path}")
  expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "the program pkg-config names")

elseif(PART STREQUAL "make")
  skip_without(make make)
  skip_without(pkg-config pkg-config)
  set(folder "${WORK}/make")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${SOURCE}/tests/install/make/Makefile" "${consumer_source}/plain.cc"
       DESTINATION "${folder}")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
  foreach(program IN ITEMS jabset jabcheck)
    step(0 ${program} pkg-config --variable=${program} jabset)
    string(STRIP "${${program}}" ${program})
  endforeach()
  set(make make -C "${folder}" "JABSET=${jabset}" "JABCHECK=${jabcheck}"
           "SELFCHECK=${SOURCE}/examples/selfcheck.cc" "DECOY=${SOURCE}/tests/decoy.cc")
  step(0 out ${make} guarded noted)
  step(0 out "${folder}/guarded")
  expect_in("${out}" "self-check holds" "the program make inoculated")
  # A failed inoculation, or a decoy filled, leaves no program, so the next make fails again.
  foreach(attempt IN ITEMS first second)
    step(fail out ${make} plain)
    expect_in("${out}" "ERROR: Unable to locate self check code in plain" "the ${attempt} make")
    step(fail out ${make} decoy)
    expect_in("${out}" "decoy\toutcome not-inoculated: a decoy:" "the ${attempt} make of decoy")
    foreach(left IN ITEMS plain decoy)
      if(EXISTS "${folder}/${left}")
        message(FATAL_ERROR "the ${attempt} failed make left ${folder}/${left}")
      endif()
    endforeach()
  endforeach()
  # A list of programs that came out empty is a failure.
  step(fail out ${make} listed PROGRAMS=)
  expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "make with an empty list")

elseif(PART STREQUAL "meson")
  skip_without(meson meson)
  skip_without(ninja ninja-build)
  skip_without(pkg-config pkg-config)
  set(folder "${WORK}/meson")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${SOURCE}/tests/install/meson/meson.build" "${SOURCE}/tests/install/meson/meson_options.txt"
            "${consumer_source}/plain.cc" "${SOURCE}/tests/decoy.cc"
            "${SOURCE}/examples/selfcheck.cc" DESTINATION "${folder}")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/share/pkgconfig")
  step(0 out meson setup "${folder}/good" "${folder}")
  step(0 out meson compile -C "${folder}/good")
  step(0 out "${folder}/good/guarded")
  expect_in("${out}" "self-check holds" "the program Meson inoculated")
  if(NOT EXISTS "${folder}/good/noted")
    message(FATAL_ERROR "Meson did not build noted, whose area comes first")
  endif()
  foreach(broken IN ITEMS plain decoy)
    step(0 out meson setup "${folder}/${broken}" "${folder}" -Dbroken=${broken})
    foreach(attempt IN ITEMS first second)
      step(fail out meson compile -C "${folder}/${broken}")
      if(broken STREQUAL "plain")
        expect_in("${out}" "ERROR: Unable to locate self check code in plain" "the ${attempt} build")
      else()
        expect_in("${out}" "outcome not-inoculated: a decoy:" "the ${attempt} build of decoy")
        expect_in("${out}" "does not pass jabcheck (exit status 3)" "the ${attempt} build of decoy")
      endif()
      if(EXISTS "${folder}/${broken}/${broken}")
        message(FATAL_ERROR "the ${attempt} failed build left ${folder}/${broken}/${broken}")
      endif()
    endforeach()
  endforeach()

elseif(PART STREQUAL "bazel")
  skip_without(bazel bazel-bootstrap)
  set(folder "${WORK}/bazel")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}/project")
  file(COPY "${SOURCE}/tests/install/bazel/BUILD.bazel" "${consumer_source}/plain.cc"
            "${SOURCE}/tests/decoy.cc" "${SOURCE}/examples/selfcheck.cc"
       DESTINATION "${folder}/project")
  # The WORKSPACE as the rules' documentation gives it, for this prefix.
  file(WRITE "${folder}/project/WORKSPACE" "local_repository(name = \"jabset\", path = \"${prefix}/share/jabset/bazel\")
load(\"@jabset//:jabset.bzl\", \"jabset_tools\")
jabset_tools(name = \"jabset_tools\")
")
  # One Bazel run a command, its output base in the scratch folder, nothing fetched.
  set(bazel bazel --batch "--output_user_root=${folder}/root")
  function(bazel_build expect target)
    execute_process(COMMAND ${bazel} build "//:${target}" WORKING_DIRECTORY "${folder}/project"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if((expect STREQUAL "fail" AND status EQUAL 0) OR (expect STREQUAL "0" AND NOT status EQUAL 0))
      message(FATAL_ERROR "bazel build //:${target}: exit status ${status}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
  endfunction()
  bazel_build(0 guarded)
  step(0 out "${folder}/project/bazel-bin/guarded")
  expect_in("${out}" "self-check holds" "the program Bazel inoculated")
  foreach(broken IN ITEMS plain decoy)
    foreach(attempt IN ITEMS first second)
      bazel_build(fail ${broken})
      if(broken STREQUAL "plain")
        expect_in("${out}" "ERROR: Unable to locate self check code in" "the ${attempt} build")
      else()
        expect_in("${out}" "outcome not-inoculated: a decoy:" "the ${attempt} build of decoy")
      endif()
      if(EXISTS "${folder}/project/bazel-bin/${broken}")
        message(FATAL_ERROR "the ${attempt} failed build left bazel-bin/${broken}")
      endif()
    endforeach()
  endforeach()

elseif(PART STREQUAL "autotools")
  skip_without(autoreconf autoconf)
  skip_without(automake automake)
  skip_without(libtoolize libtool)
  skip_without(make make)
  set(folder "${WORK}/autotools")
  file(REMOVE_RECURSE "${folder}")
  foreach(kind IN ITEMS good broken)
    file(MAKE_DIRECTORY "${folder}/${kind}")
    file(GLOB project "${SOURCE}/tests/install/autotools/*")
    file(COPY ${project} "${consumer_source}/plain.cc" "${SOURCE}/examples/selfcheck.cc"
         DESTINATION "${folder}/${kind}")
    set(in_${kind} ${CMAKE_COMMAND} -E chdir "${folder}/${kind}")
    step(0 out ${in_${kind}} autoreconf -fi)
    set(enable "")
    if(kind STREQUAL "broken")
      set(enable --enable-broken)
    endif()
    step(0 out ${in_${kind}} ./configure ${enable} "JABSET=${prefix}/bin/jabset"
         "JABCHECK=${prefix}/bin/jabcheck")
    step(0 out ${in_${kind}} make)
  endforeach()
  # make check inoculates the build tree's real binary, which the wrapper script runs.
  step(0 out ${in_good} make check)
  step(0 out "${folder}/good/greeted")
  expect_in("${out}" "self-check holds" "the build tree's program after make check")
  # What make install installs passes, however libtool installed it.
  step(0 out ${in_good} make install "DESTDIR=${folder}/good-installed")
  file(GLOB_RECURSE installed "${folder}/good-installed/greeted")
  file(GLOB_RECURSE library "${folder}/good-installed/libgreet.so")
  get_filename_component(library "${library}" DIRECTORY)
  step(0 out ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${library}" "${installed}")
  expect_in("${out}" "self-check holds" "the installed program")
  # A program without the area fails make install, and is not left installed, every time.
  foreach(attempt IN ITEMS first second)
    step(fail out ${in_broken} make install "DESTDIR=${folder}/broken-installed")
    expect_in("${out}" "ERROR: Unable to locate self check code in" "the ${attempt} make install")
    file(GLOB_RECURSE left "${folder}/broken-installed/plain")
    if(left)
      message(FATAL_ERROR "the ${attempt} failed make install left ${left}")
    endif()
  endforeach()

elseif(PART STREQUAL "scons")
  skip_without(scons scons)
  set(folder "${WORK}/scons")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${SOURCE}/tests/install/scons/SConstruct" "${consumer_source}/plain.cc"
            "${SOURCE}/examples/selfcheck.cc" DESTINATION "${folder}")
  set(scons ${CMAKE_COMMAND} -E chdir "${folder}" scons -Q "JABSET=${prefix}/bin/jabset"
            "JABCHECK=${prefix}/bin/jabcheck" "CACHE=${folder}/cache")
  step(0 out ${scons})
  expect_quiet("${out}" "the SCons build")
  step(0 out "${folder}/guarded")
  expect_in("${out}" "self-check holds" "the program SCons inoculated")
  # Built again from its cache, where SCons put the program as its post-action left it.
  step(0 out ${scons} -c)
  step(0 out ${scons})
  expect_in("${out}" "Retrieved `guarded' from cache" "the second build")
  step(0 out "${folder}/guarded")
  expect_in("${out}" "self-check holds" "the program SCons took from its cache")
  foreach(attempt IN ITEMS first second)
    step(fail out ${scons} BROKEN=1)
    expect_in("${out}" "ERROR: Unable to locate self check code in plain" "the ${attempt} build")
    if(EXISTS "${folder}/plain")
      message(FATAL_ERROR "the ${attempt} failed build left ${folder}/plain")
    endif()
  endforeach()

elseif(PART STREQUAL "copy")
  # The linked program read-only, as Bazel and Nix leave their inputs; the copy made and
  # inoculated by a user whom permissions bind (nobody, when the tests run as root).
  set(folder "${WORK}/copy")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${BUILD}/selfcheck" "${folder}/linked")
  file(CHMOD "${folder}/linked" PERMISSIONS OWNER_READ OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  set(as_user "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    skip_without(setpriv util-linux)
    set(as_user setpriv --reuid=nobody --regid=nogroup --clear-groups)
  endif()
  # The system's Python, which any user may run (one of root's own, as pyenv's, may not be).
  find_program(python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT python)
    skip_without(python3 python3)
    set(python "${found_python3}")
  endif()
  step(0 out ${as_user} "${python}" "${prefix}/share/jabset/inoculated_copy.py"
       "${prefix}/bin/jabset" "${folder}/linked" "${folder}/copy")
  step(0 out "${folder}/copy")
  expect_in("${out}" "self-check holds" "the copy of a read-only program")
  execute_process(COMMAND stat -c %a "${folder}/copy" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "755")
    message(FATAL_ERROR "the copy's mode is ${mode}, not the program's 555 and the owner's write")
  endif()

elseif(PART STREQUAL "zip")
  file(REMOVE_RECURSE "${WORK}")
  step(0 out cpack -G ZIP -B "${WORK}/package" --config "${BUILD}/CPackConfig.cmake")
  file(GLOB zip "${WORK}/package/*.zip")
  step(0 listing ${CMAKE_COMMAND} -E tar tf "${zip}")
  foreach(wanted IN ITEMS /bin/jabset.exe /bin/jabcheck.exe /README.txt /LICENSE.txt
                          /doc/jabset.html /doc/jabcheck.html)
    expect_in("${listing}" "${wanted}\n" "the package ${zip}")
  endforeach()
  file(MAKE_DIRECTORY "${WORK}/unpacked")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked")
  file(GLOB_RECURSE readme "${WORK}/unpacked/*/README.txt")
  file(GLOB_RECURSE licence "${WORK}/unpacked/*/LICENSE.txt")
  file(GLOB_RECURSE manual "${WORK}/unpacked/*/doc/jabcheck.html")
  foreach(text IN LISTS readme licence)
    # As hex, one word for each byte (file(READ) as text would drop the CRs).
    file(READ "${text}" bytes HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
    set(bytes " ${bytes}")
    string(REPLACE " 0d 0a" "" lone "${bytes}")
    if(bytes STREQUAL lone OR lone MATCHES " 0a ")
      message(FATAL_ERROR "${text}: not every line ends in CR LF")
    endif()
  endforeach()
  file(READ "${licence}" words)
  expect_in("${words}" "Copyright (c) 2026 the jabset authors" "the licence")
  file(READ "${manual}" page)
  expect_in("${page}" "<html" "the jabcheck manual")
  expect_in("${page}" "<a href=\"jabset.html\"><b>jabset</b>(1)</a>" "the jabcheck manual")
  file(GLOB_RECURSE manual "${WORK}/unpacked/*/doc/jabset.html")
  file(READ "${manual}" page)
  expect_in("${page}" "<a href=\"jabcheck.html\"><b>jabcheck</b>(1)</a>" "the jabset manual")

  # The README speaks to Windows users: the manuals are its HTML pages, nothing is apt-get.
  file(READ "${readme}" words)
  string(REPLACE "\r\n" "\n" words "${words}")
  expect_none("${words}" "the .zip's README" "apt-get" "man jabset" "/usr/")
  foreach(wanted IN ITEMS "doc\\jabset.html" "set PATH=" "GetModuleFileNameW" "_wfopen"
                          "Post-Build Event" "jabset_inoculate(myprog)")
    expect_in("${words}" "${wanted}" "the .zip's README")
  endforeach()

  # Its program, as its steps give: built, then run with the .zip's bin folder on PATH.
  string(FIND "${words}" "/* selfcheck.c */" begin)
  string(FIND "${words}" "/* end of selfcheck.c */" end)
  if(begin EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "the .zip's README holds no selfcheck.c")
  endif()
  math(EXPR length "${end} - ${begin}")
  string(SUBSTRING "${words}" ${begin} ${length} program)
  set(folder "${WORK}/readme-program")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/selfcheck.c" "${program}")
  string(REGEX REPLACE "g\\+\\+([^/]*)$" "gcc\\1" gcc "${COMPILER}")
  execute_process(COMMAND "${gcc}" -O2 -o selfcheck.exe selfcheck.c WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE status ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${gcc} -O2 -o selfcheck.exe selfcheck.c: ${status}\n${out}")
  endif()
  if(NOT WINE_RUN)
    message("SKIPPED: the README's program is not run without wine (apt-get install wine wine64)")
    return()
  endif()
  file(GLOB_RECURSE bin LIST_DIRECTORIES true "${WORK}/unpacked/*/bin")
  list(FILTER bin INCLUDE REGEX "/bin$")
  string(REPLACE "/" "\\" bin "Z:${bin}")
  string(REPLACE "/" "\\" here "Z:${folder}")
  # run(<status> <wanted> <command>): the command as typed in a Command Prompt in the program's
  # folder, with the bin folder on PATH (a batch file, as CMake's lists would split at a ;).
  separate_arguments(wine_run UNIX_COMMAND "${WINE_RUN}")
  function(run expect wanted command)
    file(WRITE "${folder}/typed.bat" "@echo off\r\ncd /d ${here}\r\nset PATH=${bin};%PATH%\r\n${command}\r\n")
    step(${expect} out ${wine_run} cmd /c "${here}\\typed.bat")
    expect_in("${out}" "${wanted}" "${command} in a Command Prompt")
  endfunction()
  run(1 "self-check FAILED" "selfcheck.exe")
  run(0 "OKAY! Innoculated selfcheck.exe" "jabset selfcheck.exe")
  run(0 "self-check holds" "selfcheck.exe")
  run(0 " section=.ward loaded=yes role=area" "jabcheck selfcheck.exe")
else()
  message(FATAL_ERROR "no such part: ${PART}")
endif()
