# What is installed and packed: the commands, their manuals and documents (compressed for Debian,
# as text and HTML for the Windows .zip), and what build systems take the commands by (the CMake
# package, jabset.pc, inoculated_copy.py, the Bazel rules); the .deb or the .zip.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(JABSET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Jabset)
install(TARGETS jabset jabcheck EXPORT JabsetTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX)
  # Man pages, the copyright and the changelog compressed, as Debian packages have them.
  set(man_pages)
  foreach(page IN ITEMS jabset.1 jabcheck.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/docs/${page}.gz
                       COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/docs/${page}
                               -DOUT=${PROJECT_BINARY_DIR}/docs/${page}.gz
                               -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
                       DEPENDS docs/${page} cmake/gzip.cmake VERBATIM)
    list(APPEND man_pages ${PROJECT_BINARY_DIR}/docs/${page}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${man_pages})
  install(FILES ${PROJECT_BINARY_DIR}/docs/jabset.1.gz ${PROJECT_BINARY_DIR}/docs/jabcheck.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/docs/changelog.gz docs/copyright docs/jabcheck.schema.json
                docs/build-systems.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  # For Windows users: their README and the licence with CR LF line ends, the manuals as HTML,
  # rendered by mandoc, or by groff where its HTML device is installed (groff-base has none).
  option(JABSET_HTML_MANUALS "Render the manuals as HTML for the .zip (mandoc or groff)" ON)
  set(docs docs/windows-readme.txt:README.txt LICENSE:LICENSE.txt)
  if(JABSET_HTML_MANUALS)
    find_program(JABSET_MANDOC mandoc)
    set(renderer "${JABSET_MANDOC}")
    if(NOT JABSET_MANDOC)
      find_program(JABSET_GROFF groff)
      if(JABSET_GROFF)
        execute_process(COMMAND ${JABSET_GROFF} -mandoc -Thtml
                        INPUT_FILE ${PROJECT_SOURCE_DIR}/docs/jabset.1 RESULT_VARIABLE status
                        OUTPUT_QUIET ERROR_QUIET)
        if(status EQUAL 0)
          set(renderer "${JABSET_GROFF}")
        endif()
      endif()
    endif()
    if(NOT renderer)
      message(FATAL_ERROR "The manuals of the .zip are rendered as HTML, and nothing here can: "
                          "install mandoc (apt-get install mandoc), or configure with "
                          "-DJABSET_HTML_MANUALS=OFF to leave them out.")
    endif()
    list(APPEND docs docs/jabset.1:doc/jabset.html docs/jabcheck.1:doc/jabcheck.html)
  endif()
  set(windows_docs)
  foreach(doc IN LISTS docs)
    string(REPLACE ":" ";" pair ${doc})
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/zip/${to}
                       COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${from}
                               -DOUT=${PROJECT_BINARY_DIR}/zip/${to} -DRENDERER=${renderer}
                               -P ${PROJECT_SOURCE_DIR}/cmake/windows_docs.cmake
                       DEPENDS ${from} cmake/windows_docs.cmake VERBATIM)
    list(APPEND windows_docs ${PROJECT_BINARY_DIR}/zip/${to})
  endforeach()
  add_custom_target(windows_docs ALL DEPENDS ${windows_docs})
  install(FILES ${PROJECT_BINARY_DIR}/zip/README.txt ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
          DESTINATION .)
  install(FILES docs/jabcheck.schema.json docs/build-systems.md DESTINATION doc)
  if(JABSET_HTML_MANUALS)
    install(FILES ${PROJECT_BINARY_DIR}/zip/doc/jabset.html
                  ${PROJECT_BINARY_DIR}/zip/doc/jabcheck.html DESTINATION doc)
  endif()
endif()
install(EXPORT JabsetTargets NAMESPACE Jabset:: DESTINATION ${JABSET_CMAKE_DIR})
# For Make, Meson and whatever asks pkg-config for tools; and the copy-then-inoculate step for
# build systems without a step after a link.
configure_file(integrations/pkgconfig/jabset.pc.in jabset.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/jabset.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)
install(FILES integrations/meson/inoculated_copy.py DESTINATION ${CMAKE_INSTALL_DATADIR}/jabset)
install(FILES integrations/bazel/jabset.bzl integrations/bazel/BUILD.bazel
              integrations/bazel/WORKSPACE DESTINATION ${CMAKE_INSTALL_DATADIR}/jabset/bazel)
# Stand-ins for the rules a Bazel offline would fetch (Debian's): jabset(1), BUILD SYSTEMS.
install(DIRECTORY integrations/bazel-offline/ DESTINATION ${CMAKE_INSTALL_DATADIR}/jabset/bazel-offline)
if(NOT WIN32)
  # A project's WORKSPACE lines for the rules, written as they install, for the prefix they
  # install under (--prefix, or the package's /usr): a WORKSPACE names its repositories by their
  # absolute paths.
  install(CODE "set(JABSET_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
                set(JABSET_LINES_IN \"${PROJECT_SOURCE_DIR}/integrations/bazel/WORKSPACE.lines.in\")")
  # Written straight where it goes: installs side by side (CPack's, each of its own) share no file.
  install(CODE [[
    set(JABSET_BAZEL_DIR "${CMAKE_INSTALL_PREFIX}/${JABSET_DATADIR}/jabset/bazel")
    set(JABSET_BAZEL_OFFLINE_DIR "${CMAKE_INSTALL_PREFIX}/${JABSET_DATADIR}/jabset/bazel-offline")
    file(READ "${JABSET_LINES_IN}" lines)
    string(CONFIGURE "${lines}" lines @ONLY)
    set(written "$ENV{DESTDIR}${JABSET_BAZEL_DIR}/WORKSPACE.lines")
    message(STATUS "Installing: ${written}")
    file(WRITE "${written}" "${lines}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${written}")
  ]])
endif()
configure_package_config_file(integrations/cmake/JabsetConfig.cmake.in JabsetConfig.cmake
                              INSTALL_DESTINATION ${JABSET_CMAKE_DIR})
write_basic_package_version_file(JabsetConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/JabsetConfig.cmake ${PROJECT_BINARY_DIR}/JabsetConfigVersion.cmake
              integrations/cmake/JabsetInoculate.cmake integrations/cmake/JabsetInoculateStep.cmake
        DESTINATION ${JABSET_CMAKE_DIR})

set(CPACK_PACKAGE_NAME jabset)
set(CPACK_PACKAGE_VENDOR "jabset developers")
set(CPACK_PACKAGE_CONTACT "jabset developers <jabset@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Inoculates program files that carry self-check code, as a post-link step")
set(CPACK_PACKAGE_DESCRIPTION
    "jabset copies a program file's first 32 bytes into the slot behind the\n"
    "marker that the program's self-check code reserves, in place, and reports\n"
    "one outcome; jabcheck shows, without writing, what its scan sees in a file.\n"
    "Both are meant for build and release steps, and come with a CMake package\n"
    "whose jabset_inoculate() adds the post-build step.")
string(REPLACE "\n;" "\n" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries and versions the programs need, from dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# jabcheck --archives loads libarchive when it needs it, which dpkg-shlibdeps and rpmbuild do
# not see: every other use of the commands runs without it.
if(TARGET LibArchive::LibArchive)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libarchive13)
  set(CPACK_RPM_PACKAGE_SUGGESTS libarchive)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_options.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package and CPack's scratch folder in the build folder, wherever cpack is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# The .rpm, for Fedora and RHEL users, from the same files: the libraries it needs found by
# rpmbuild, its changelog the package's, and built the same byte for byte under
# SOURCE_DATE_EPOCH (its build time and host, and every file's time, taken from it).
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
include(${PROJECT_SOURCE_DIR}/cmake/rpm_changelog.cmake)
jabset_rpm_changelog(${PROJECT_SOURCE_DIR}/docs/changelog ${PROJECT_BINARY_DIR}/rpm-changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/changelog)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The folders that the system's own packages hold are not the package's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
    /usr/lib/cmake /usr/share/pkgconfig)
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
       "%define packager ${CPACK_PACKAGE_CONTACT}"
       "%define _build_id_links none"
       "%define _buildhost reproducible"
       "%define use_source_date_epoch_as_buildtime 1"
       "%define clamp_mtime_to_source_date_epoch 1")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  find_program(JABSET_RPMBUILD rpmbuild)
  if(JABSET_RPMBUILD)
    list(APPEND CPACK_GENERATOR RPM)
  endif()
endif()
include(CPack)

