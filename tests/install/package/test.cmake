# The installed package: what lands where, one PART a test:
#   install    install into a scratch prefix and check what lands there (the other parts, and the
#              tests of the build systems, use the prefix)
#   man        man renders the installed man pages with their sections
#   deb        make the .deb twice, the same byte for byte, and check its contents and
#              dependencies
#   lintian    lintian finds no error and no warning in the .deb that deb made
#   rpm        make the .rpm twice, the same byte for byte, check its contents and
#              dependencies, and install it into a scratch root with rpm --root, its
#              programs run from there
#   rpmlint    rpmlint finds no error and no warning in the .rpm that rpm made
#   pkgconfig  jabset.pc names the installed programs
# A part whose tools are missing says so in a line that starts with SKIPPED.
# Run as: cmake -DPART=<part> -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch>
#               -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../common.cmake")

# made_by(<var> <glob> <what> <part>): the package that an earlier part made, or a SKIPPED line
# that ends this part when that part made none.
macro(made_by var glob what part)
  file(GLOB ${var} "${glob}")
  if(NOT ${var})
    message("SKIPPED: no ${what} to check (the ${part} part was skipped)")
    return()
  endif()
endmacro()

# same_twice(<generator> <extension> <folder>): the package made into folder, twice, a while
# apart, under one SOURCE_DATE_EPOCH (the changelog's date): the same byte for byte, as a build
# made anew from the same sources is.
function(same_twice generator extension folder)
  set(ENV{SOURCE_DATE_EPOCH} 1797930000)
  foreach(run IN ITEMS first second)
    file(REMOVE_RECURSE "${folder}-${run}")
    step(0 out cpack -G ${generator} -B "${folder}-${run}" --config "${BUILD}/CPackConfig.cmake")
    if(run STREQUAL "first")
      execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
    endif()
  endforeach()
  file(GLOB first "${folder}-first/*.${extension}")
  file(GLOB second "${folder}-second/*.${extension}")
  if(NOT first OR NOT second)
    message(FATAL_ERROR "cpack -G ${generator} made no .${extension}")
  endif()
  file(SHA256 "${first}" first_sum)
  file(SHA256 "${second}" second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${first} and ${second}, made a second apart, differ")
  endif()
  file(REMOVE_RECURSE "${folder}" "${folder}-second")
  file(RENAME "${folder}-first" "${folder}")
endfunction()

if(PART STREQUAL "install")
  file(REMOVE_RECURSE "${WORK}")
  step(0 out ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
  file(GLOB_RECURSE config "${prefix}/*/JabsetConfig.cmake")
  foreach(file IN ITEMS bin/jabset bin/jabcheck share/man/man1/jabset.1.gz
                        share/man/man1/jabcheck.1.gz share/doc/jabset/copyright
                        share/doc/jabset/changelog.gz share/doc/jabset/jabcheck.schema.json
                        share/doc/jabset/build-systems.md
                        share/pkgconfig/jabset.pc
                        share/jabset/inoculated_copy.py share/jabset/bazel/jabset.bzl
                        share/jabset/bazel/BUILD.bazel share/jabset/bazel/WORKSPACE
                        share/jabset/bazel/WORKSPACE.lines
                        share/jabset/bazel-offline/rules_cc/cc/defs.bzl
                        share/jabset/bazel-offline/rules_java/java/defs.bzl)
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
  same_twice(DEB deb "${WORK}/package")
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
  # jabcheck hashes code signatures with libcrypto.
  expect_in("${depends}" "libssl3 (>= 3." "the package's dependencies")
  # jabcheck --archives loads libarchive as it needs it: no dependency the linker tells.
  step(0 recommends dpkg-deb -f "${deb}" Recommends)
  expect_in("${recommends}" "libarchive13" "the package's recommendations")

elseif(PART STREQUAL "lintian")
  skip_without(lintian lintian)
  made_by(deb "${WORK}/package/*.deb" .deb deb)
  step(0 out lintian --fail-on error,warning "${deb}")
  message("${out}")

elseif(PART STREQUAL "rpm")
  skip_without(rpmbuild rpm)
  same_twice(RPM rpm "${WORK}/rpm")
  file(GLOB rpm "${WORK}/rpm/*.rpm")
  step(0 listing rpm -qpl "${rpm}")
  foreach(wanted IN ITEMS /usr/bin/jabset /usr/bin/jabcheck /usr/share/man/man1/jabset.1.gz
                          /usr/share/man/man1/jabcheck.1.gz /usr/share/doc/jabset/copyright
                          /usr/share/doc/jabset/jabcheck.schema.json
                          /usr/share/doc/jabset/build-systems.md /JabsetConfig.cmake
                          /usr/share/pkgconfig/jabset.pc /usr/share/jabset/bazel/jabset.bzl)
    expect_in("${listing}" "${wanted}" "the package ${rpm}")
  endforeach()
  # The system's own folders are the system's packages'.
  if(listing MATCHES "(^|\n)/usr/share/man(/man1)?\n")
    message(FATAL_ERROR "the package ${rpm} holds the system's folder /usr/share/man:\n${listing}")
  endif()
  step(0 requires rpm -qpR "${rpm}")
  expect_in("${requires}" "libc.so.6(GLIBC_2." "the package's dependencies")
  expect_in("${requires}" "libcrypto.so.3" "the package's dependencies")
  step(0 suggests rpm -qp --suggests "${rpm}")
  expect_in("${suggests}" "libarchive" "the package's suggestions")
  step(0 changelog rpm -qp --changelog "${rpm}")
  expect_in("${changelog}" "- jabset, the inoculator, and jabcheck" "the package's changelog")
  # Installed as a Fedora user's rpm would, but into a root of its own, with its own database
  # there and without the system's packages it needs (this machine's libraries stand for them).
  set(root "${WORK}/rpm-root")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  step(0 out rpm --root "${root}" --dbpath /var/lib/rpm --initdb)
  step(0 out rpm --root "${root}" --dbpath /var/lib/rpm -i --nodeps --noscripts "${rpm}")
  step(0 out rpm --root "${root}" --dbpath /var/lib/rpm -q jabset)
  expect_in("${out}" "jabset-1.0.0-1" "the package installed in ${root}")
  step(0 out "${root}/usr/bin/jabcheck" --version)
  expect_in("${out}" "jabcheck 1.0.0" "the installed jabcheck")
  step(2 out "${root}/usr/bin/jabset")
  expect_in("${out}" "ERROR: Use is:  JABSET <filename>" "the installed jabset")

elseif(PART STREQUAL "rpmlint")
  skip_without(rpmlint rpmlint)
  made_by(rpm "${WORK}/rpm/*.rpm" .rpm rpm)
  step(0 out rpmlint -c "${CMAKE_CURRENT_LIST_DIR}/rpmlint.toml" "${rpm}")
  expect_in("${out}" " 0 errors, 0 warnings" "rpmlint on ${rpm}")
  message("${out}")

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

else()
  message(FATAL_ERROR "no such part: ${PART}")
endif()
