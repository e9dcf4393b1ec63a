# Read by cpack for each generator as it runs (CPACK_PROJECT_CONFIG_FILE). CMake 3.25's RPM
# generator asks "${RPM_EXECUTABLE} --suggests" whether rpmbuild takes weak dependencies, and
# never sets that variable, so it always drops the package's Suggests: it is set here.
if(CPACK_GENERATOR STREQUAL "RPM")
  find_program(RPM_EXECUTABLE rpm)
endif()
