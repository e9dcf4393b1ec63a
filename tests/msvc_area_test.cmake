# The area for Microsoft's compiler as examples/ward_msvc.c and jabset(1) give it,
# compiled with clang in its MSVC mode, as C and as C++: the object holds the area in a section
# aligned to 64 bytes, under the symbol ward, and tells the linker to keep it. Linking and running
# it with MSVC itself is not done here.
# Run as: cmake -DSOURCE=<source folder> -DWORK=<scratch folder> -P msvc_area_test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/snippets.cmake")
find_program(clang NAMES clang clang-14)
find_program(readobj NAMES llvm-readobj llvm-readobj-14)
if(NOT clang OR NOT readobj)
  message("SKIPPED: needs clang and llvm-readobj (apt-get install clang llvm)")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
man_block(page_area "${SOURCE}/docs/jabset.1" "With Microsoft's compiler, in C or C++:")
file(WRITE "${WORK}/page.c" "${page_area}")
foreach(source_language IN ITEMS "${SOURCE}/examples/ward_msvc.c:c" "${SOURCE}/examples/ward_msvc.c:c++"
                                 "${WORK}/page.c:c"
                                 "${WORK}/page.c:c++")
  string(REGEX MATCH "^(.*):([^:]*)$" matched "${source_language}")
  set(source "${CMAKE_MATCH_1}")
  set(language "${CMAKE_MATCH_2}")
  get_filename_component(name "${source}" NAME_WE)
  set(object "${WORK}/${name}-${language}.obj")
  execute_process(COMMAND "${clang}" --target=x86_64-pc-windows-msvc -x ${language} -O2 -c
                          "${source}" -o "${object}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "compiling the area of ${source} as ${language}: ${out}")
  endif()
  execute_process(COMMAND "${readobj}" --sections --symbols --section-data "${object}"
                  OUTPUT_VARIABLE layout RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "reading ${object}: ${status}")
  endif()
  # The section that holds the symbol ward, and that section's alignment.
  if(NOT layout MATCHES "Name: ward\n[^}]*Section: ([.a-z$]+) ")
    message(FATAL_ERROR "${source}, ${language}: no symbol ward in a section:\n${layout}")
  endif()
  set(section "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Name: ${section} \\([^)]*\\)[^}]*IMAGE_SCN_ALIGN_([0-9]+)BYTES" aligned
         "${layout}")
  if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS 64)
    message(FATAL_ERROR "${source}, ${language}: ward's section ${section} is not aligned to 64 bytes")
  endif()
  if(NOT layout MATCHES "/include:ward")
    message(FATAL_ERROR "${source}, ${language}: no /include:ward directive for the linker")
  endif()
endforeach()
