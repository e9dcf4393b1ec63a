# jabset and jabcheck for the build host, in a cross build that takes jabset into its own: the
# target's compiler makes programs that the build host cannot run, so the commands are built by a
# build of their own, configured without the cross build's toolchain file (the host's compiler,
# as CMake finds it), and stand as the imported executables Jabset::jabset and Jabset::jabcheck.
include(ExternalProject)
set(folder ${PROJECT_BINARY_DIR}/host)
set(suffix "")
if(CMAKE_HOST_WIN32)
  set(suffix .exe)
endif()
ExternalProject_Add(jabset_host_commands
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${folder}/build
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DJABSET_BUILD_TESTS=OFF -DJABSET_BUILD_BENCHMARKS=OFF
             -DJABSET_WARNINGS_AS_ERRORS=OFF -DCMAKE_RUNTIME_OUTPUT_DIRECTORY_RELEASE=${folder}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --config Release --target jabset jabcheck
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${folder}/jabset${suffix} ${folder}/jabcheck${suffix})
foreach(command IN ITEMS jabset jabcheck)
  add_executable(Jabset::${command} IMPORTED GLOBAL)
  set_target_properties(Jabset::${command} PROPERTIES IMPORTED_LOCATION
                                                      ${folder}/${command}${suffix})
  add_dependencies(Jabset::${command} jabset_host_commands)
endforeach()
