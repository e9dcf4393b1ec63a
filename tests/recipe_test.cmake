# The area as the README and jabset(1) reserve it, in the programs that users build, one PART a
# test:
#   gcc, clang  the README's main.c and jabset(1)'s program built with gcc or clang, the same
#               with the README's C++ area in place of the C one built with g++ or clang++ (its
#               check the same, as the README says), and examples/selfcheck.cc (which holds that
#               area), each as it is, with --gc-sections, with LTO and stripped: it fails its
#               self-check, jabset inoculates it, it then passes, and jabcheck finds its area in
#               .ward and calls it inoculated
#   mingw       the same with mingw-w64, run under wine where there is wine; and a program whose
#               area is the last thing in its file, its length a multiple of 512
#   msvc        jabset(1)'s area for Microsoft's compiler, built by clang in its MSVC mode and
#               linked by lld-link into a program that it ends, inoculated, checked and run under
#               wine
#   elf-last    an ELF file that ends with its area, at each of the 8 scan block offsets that the
#               64-byte alignment allows
# A part whose tools are missing says so in a line that starts with SKIPPED.
# Run as: cmake -DPART=<part> -DJABSET=<jabset> -DJABCHECK=<jabcheck> -DSOURCE=<source folder>
#               -DWORK=<scratch folder> -P recipe_test.cmake

include("${CMAKE_CURRENT_LIST_DIR}/steps.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/snippets.cmake")

# need(<variable> <package> <program>...): the first of the programs found, or a SKIPPED line
# that names the package to install.
macro(need variable package)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    message("SKIPPED: ${ARGV2} is missing (apt-get install ${package})")
    return()
  endif()
endmacro()

set(work "${WORK}/${PART}")
# The README's program in C, its area alone (from its struct to the end of its initializer), and
# its area in C++.
markdown_block(main_c "${SOURCE}/README.md" "A whole program in C" c)
string(FIND "${main_c}" "static volatile struct {" begin)
string(SUBSTRING "${main_c}" ${begin} -1 c_area)
string(FIND "${c_area}" "};\n" end)
math(EXPR end "${end} + 3")
string(SUBSTRING "${c_area}" 0 ${end} c_area)
markdown_block(cxx_area "${SOURCE}/README.md" "In C++ the area is" c++)
file(READ "${SOURCE}/examples/selfcheck.cc" example)
# Its type, then the area itself (for systems other than macOS, whose section has its own name).
string(FIND "${cxx_area}" "};\n" end)
math(EXPR end "${end} + 3")
string(SUBSTRING "${cxx_area}" 0 ${end} cxx_type)
string(SUBSTRING "${cxx_area}" ${end} -1 cxx_variable)
foreach(part IN ITEMS "${cxx_type}" "#else\n${cxx_variable}")
  string(FIND "${example}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "examples/selfcheck.cc does not hold the README's C++ area:\n${part}")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

# A Windows program runs under wine, in a prefix of this test's own, when there is wine.
find_program(wine wine)
set(wine_run "")
if(wine)
  set(wine_run "${SOURCE}/tests/wine-run.sh" "${work}/wineprefix")
endif()
function(end_wine)
  if(wine AND EXISTS "${work}/wineprefix")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${work}/wineprefix wineserver -k)
  endif()
endfunction()

# inoculate(<program> [<runner...>]): the program fails its self-check, jabset inoculates it,
# then it passes, and jabcheck sees the area in .ward, inoculated. Without a runner for a
# Windows program, it is not run.
function(inoculate program)
  set(runner ${ARGN})
  get_filename_component(name "${program}" NAME)
  set(runs TRUE)
  if(name MATCHES "\\.exe$" AND NOT runner)
    set(runs FALSE)
  endif()
  if(runs)
    step(1 out ${runner} "${program}")
    expect_in("${out}" "self-check FAILED" "${name} before jabset")
  endif()
  step(0 out "${JABSET}" "${program}")
  if(runs)
    step(0 out ${runner} "${program}")
    expect_in("${out}" "self-check holds" "${name} after jabset")
  endif()
  step(0 out "${JABCHECK}" "${program}")
  expect_in("${out}" " area=.ward\n" "jabcheck on ${name}")
  expect_in("${out}" " section=.ward loaded=yes role=area\n" "jabcheck on ${name}")
  expect_in("${out}" "outcome inoculated:" "jabcheck on ${name}")
endfunction()

# inoculate_last(<program> <what>): a Windows program that ends with its area, its length a
# multiple of 512 as the linker pads it, inoculated, checked and run.
function(inoculate_last program what)
  file(SIZE "${program}" size)
  math(EXPR rest "${size} % 512")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "${what} is ${size} bytes long, not a multiple of 512")
  endif()
  step(0 out "${JABSET}" "${program}")
  step(0 out "${JABCHECK}" "${program}")
  expect_in("${out}" " area=.ward\n" "jabcheck on ${what}")
  expect_in("${out}" " section=.ward loaded=yes role=area\n" "jabcheck on ${what}")
  if(wine)
    step(0 out ${wine_run} "${program}")
  endif()
  end_wine()
endfunction()

# The program source built with compiler in each way a build makes it.
function(each_build compiler source suffix)
  set(plain -O2)
  set(gc-sections -O2 -ffunction-sections -fdata-sections -Wl,--gc-sections)
  set(lto -O2 -flto)
  set(stripped -O2 -s)
  get_filename_component(name "${source}" NAME_WE)
  foreach(way IN ITEMS plain gc-sections lto stripped)
    set(flags ${${way}})
    set(program "${work}/${name}-${way}${suffix}")
    step(0 out "${compiler}" ${flags} ${ARGN} -o "${program}" "${source}")
    inoculate("${program}" ${runner})
  endforeach()
endfunction()

if(PART STREQUAL "gcc" OR PART STREQUAL "clang")
  if(PART STREQUAL "gcc")
    need(c_compiler gcc gcc)
    need(compiler g++ g++)
  else()
    need(c_compiler clang clang)
    need(compiler clang clang++)
  endif()
  set(runner "")
  man_block(page_c "${SOURCE}/docs/jabset.1" "A whole program in C")
  string(REPLACE "${c_area}" "${cxx_area}" main_cc "${main_c}")
  if(main_cc STREQUAL main_c)
    message(FATAL_ERROR "the README's main.c does not hold its area:\n${c_area}")
  endif()
  file(WRITE "${work}/readme.c" "${main_c}")
  file(WRITE "${work}/page.c" "${page_c}")
  file(WRITE "${work}/readme.cc" "${main_cc}")
  each_build("${c_compiler}" "${work}/readme.c" "")
  each_build("${c_compiler}" "${work}/page.c" "")
  each_build("${compiler}" "${work}/readme.cc" "")
  each_build("${compiler}" "${SOURCE}/examples/selfcheck.cc" "")

elseif(PART STREQUAL "mingw")
  need(compiler g++-mingw-w64-x86-64 x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
  set(runner ${wine_run})
  each_build("${compiler}" "${SOURCE}/examples/selfcheck.cc" ".exe" -static)
  # The area last in the file: a program of two sections, its code and its area, as the linker
  # script lays them out; the file ends with the area's section padded to 512 bytes.
  file(WRITE "${work}/last.ld" "SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ : { *(.text*) }
  .ward BLOCK(__section_alignment__) : { KEEP(*(.ward)) }
  /DISCARD/ : { *(*) }
}
")
  file(WRITE "${work}/last.c" "${c_area}int entry(void) { return ward.slot[0] == 1; }\n")
  set(program "${work}/last.exe")
  step(0 out "${compiler}" -x c -O2 -nostdlib -fno-ident -fno-asynchronous-unwind-tables -e entry
       -s "-Wl,-T,${work}/last.ld" -o "${program}" "${work}/last.c")
  inoculate_last("${program}" "the mingw-w64 program")

elseif(PART STREQUAL "msvc")
  need(clang clang clang clang-14)
  need(lld_link lld lld-link lld-link-14)
  # jabset(1)'s area in a program without the C library, which ends with it.
  man_block(msvc_area "${SOURCE}/docs/jabset.1" "With Microsoft's compiler, in C or C++:")
  file(WRITE "${work}/entry.c" "${msvc_area}int entry(void) { return ward.slot[0] == 1; }\n")
  set(program "${work}/last.exe")
  step(0 out "${clang}" --target=x86_64-pc-windows-msvc -O2 -c "${work}/entry.c"
       -o "${work}/entry.obj")
  step(0 out "${lld_link}" /entry:entry /subsystem:console /nodefaultlib /opt:ref
       "/out:${program}" "${work}/entry.obj")
  inoculate_last("${program}" "the MSVC-mode program")

elseif(PART STREQUAL "elf-last")
  need(compiler gcc gcc cc)
  need(objcopy llvm llvm-objcopy llvm-objcopy-14)
  # A fill of 64 to 512 bytes before the area moves it through the 8 offsets; stripped of its
  # section headers, the file ends where the area does.
  file(WRITE "${work}/elf.ld" "SECTIONS
{
  . = 0x400000 + SIZEOF_HEADERS;
  .text : { *(.text*) }
  .fill : { KEEP(*(.fill)) }
  .ward ALIGN(64) : { KEEP(*(.ward)) }
  /DISCARD/ : { *(*) }
}
")
  set(seen "")
  foreach(k RANGE 1 8)
    file(WRITE "${work}/last-${k}.c" "${c_area}static volatile unsigned char fill[64 * ${k}] __attribute__((section(\".fill\"), aligned(64),
                                                              used)) = {1};
void entry(void) {
  for (;;) (void)ward.slot[0];
}
")
    set(linked "${work}/linked-${k}")
    set(program "${work}/last-${k}")
    step(0 out "${compiler}" -O2 -static -nostdlib -fno-pie -no-pie -e entry
         "-Wl,-T,${work}/elf.ld" -o "${linked}" "${work}/last-${k}.c")
    step(0 out "${objcopy}" --strip-sections "${linked}" "${program}")
    step(0 out "${JABSET}" "${program}")
    step(0 out "${JABCHECK}" "${program}")
    expect_in("${out}" "outcome inoculated:" "jabcheck on the ELF file ending with its area")
    if(NOT out MATCHES "\tslot marker=([0-9]+) block=[0-9]+ offset=([0-9]+) ")
      message(FATAL_ERROR "no slot in:\n${out}")
    endif()
    set(marker ${CMAKE_MATCH_1})
    list(APPEND seen ${CMAKE_MATCH_2})
    file(SIZE "${program}" size)
    math(EXPR end "${marker} - 32 + 544")  # the area's 544 bytes
    if(NOT size EQUAL end)
      message(FATAL_ERROR "${program} is ${size} bytes long, its area ends at ${end}")
    endif()
  endforeach()
  list(SORT seen COMPARE NATURAL)
  list(REMOVE_DUPLICATES seen)
  if(NOT seen STREQUAL "0;64;128;192;256;320;384;448")
    message(FATAL_ERROR "the area stood at block offsets ${seen}, not at each of the 8")
  endif()
else()
  message(FATAL_ERROR "no such part: ${PART}")
endif()
