# The .zip of a Windows build, as Windows users meet it: the commands, the README and the
# licence as text with CR LF line ends, the manuals as HTML linked to each other, their code as
# the man pages give it; the folder and every file its README names; then the README's program,
# built with mingw-w64 (COMPILER) by the README's own command and, under wine (WINE_RUN), run,
# inoculated and checked by its commands, typed in a Command Prompt with the bin folder on PATH
# by the README's own set PATH line.
# Run as: cmake -DBUILD=<build folder> -DSOURCE=<source folder> -DWORK=<scratch>
#               -DCOMPILER=<mingw-w64 g++> [-DWINE_RUN=<wine runner>] -P test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../common.cmake")

file(REMOVE_RECURSE "${WORK}")
step(0 out cpack -G ZIP -B "${WORK}/package" --config "${BUILD}/CPackConfig.cmake")
file(GLOB zip "${WORK}/package/*.zip")
get_filename_component(top "${zip}" NAME_WLE)
step(0 listing ${CMAKE_COMMAND} -E tar tf "${zip}")
file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked")
set(unpacked "${WORK}/unpacked/${top}")
set(readme_file "${unpacked}/README.txt")

# What the README lists is there, in the folder it names.
file(READ "${windows_readme}" words)
expect_in("${words}" "This folder, ${top} as the .zip unpacks it, holds:" "the .zip's README")
text_block(listed "${windows_readme}" "as the .zip unpacks it, holds:")
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listed}")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  string(REPLACE "\\" "/" name "${name}")
  if(NOT EXISTS "${unpacked}/${name}")
    message(FATAL_ERROR "the .zip's README lists ${name}, which ${zip} does not hold")
  endif()
endforeach()
foreach(wanted IN ITEMS bin/jabset.exe bin/jabcheck.exe README.txt LICENSE.txt doc/jabset.html
                        doc/jabcheck.html doc/jabcheck.schema.json doc/build-systems.md
                        share/pkgconfig/jabset.pc
                        lib/cmake/Jabset)
  string(FIND "${listed}" "${wanted}" at)
  string(REPLACE "/" "\\" shown "${wanted}")
  string(FIND "${listed}" "${shown}" shown_at)
  if(at EQUAL -1 AND shown_at EQUAL -1)
    message(FATAL_ERROR "the .zip holds ${wanted}, which its README does not list")
  endif()
endforeach()

foreach(text IN ITEMS "${readme_file}" "${unpacked}/LICENSE.txt")
  # As hex, one word for each byte (file(READ) as text would drop the CRs).
  file(READ "${text}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  set(bytes " ${bytes}")
  string(REPLACE " 0d 0a" "" lone "${bytes}")
  if(bytes STREQUAL lone OR lone MATCHES " 0a ")
    message(FATAL_ERROR "${text}: not every line ends in CR LF")
  endif()
endforeach()
file(READ "${unpacked}/LICENSE.txt" licence)
expect_in("${licence}" "Copyright (c) 2026 the jabset authors" "the licence")

# The manuals: HTML, linked to each other, and a code block's lines as the man page gives them,
# once each.
foreach(page IN ITEMS jabset jabcheck)
  file(READ "${unpacked}/doc/${page}.html" html)
  expect_in("${html}" "<html" "the ${page} manual")
  if(page STREQUAL "jabset")
    expect_in("${html}" "<a href=\"jabcheck.html\"><b>jabcheck</b>(1)</a>" "the jabset manual")
  else()
    expect_in("${html}" "<a href=\"jabset.html\"><b>jabset</b>(1)</a>" "the jabcheck manual")
  endif()
  if(html MATCHES "<pre>[^<]*<br/>")
    message(FATAL_ERROR "the ${page} manual breaks the lines of a code block with <br/>")
  endif()
endforeach()
file(READ "${unpacked}/doc/jabset.html" html)
man_block(c_program "${jabset_page}" "A whole program in C")
string(FIND "${html}" "A whole program in C" at)
string(SUBSTRING "${html}" ${at} -1 html)
string(FIND "${html}" "<pre>" at)
math(EXPR at "${at} + 5")
string(SUBSTRING "${html}" ${at} -1 html)
string(FIND "${html}" "</pre>" end)
string(SUBSTRING "${html}" 0 ${end} shown)
foreach(entity IN ITEMS "&lt;:<" "&gt;:>" "&quot;:\"" "&#x27;:'" "&amp;:&")
  string(FIND "${entity}" ":" colon)
  string(SUBSTRING "${entity}" 0 ${colon} from)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${entity}" ${colon} -1 to)
  string(REPLACE "${from}" "${to}" shown "${shown}")
endforeach()
string(STRIP "${shown}" shown)
string(STRIP "${c_program}" c_program)
if(NOT shown STREQUAL c_program)
  message(FATAL_ERROR "the jabset manual's program reads in HTML:\n${shown}\nnot:\n${c_program}")
endif()

# The README speaks to Windows users: the manuals are its HTML pages, nothing is apt-get.
file(READ "${readme_file}" words)
string(REPLACE "\r\n" "\n" words "${words}")
expect_none("${words}" "the .zip's README" "apt-get" "man jabset" "/usr/")

# Its program, built by its own command with mingw-w64's gcc.
text_between(program "${windows_readme}" "/* selfcheck.c */" "/* end of selfcheck.c */")
text_block(commands "${windows_readme}" "Then, with mingw-w64")
string(REGEX MATCHALL "[^\n]+" commands "${commands}")
list(POP_FRONT commands build)
set(folder "${WORK}/readme-program")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/selfcheck.c" "${program}")
string(REGEX REPLACE "g\\+\\+([^/]*)$" "gcc\\1" gcc "${COMPILER}")
if(NOT build MATCHES "^gcc ")
  message(FATAL_ERROR "the .zip's README builds its program with \"${build}\", not with gcc")
endif()
separate_arguments(build UNIX_COMMAND "${build}")
list(POP_FRONT build)
step(0 out ${CMAKE_COMMAND} -E chdir "${folder}" "${gcc}" ${build})
if(NOT WINE_RUN)
  message("SKIPPED: the README's program is not run without wine (apt-get install wine wine64)")
  return()
endif()

# Its commands, as typed in a Command Prompt in the program's folder with the bin folder on PATH
# by the README's line (a batch file, as CMake's lists would split at a ;).
text_block(path_line "${windows_readme}" "wherever you put it),")
string(STRIP "${path_line}" path_line)
string(REPLACE "/" "\\" unpacked_where "Z:${WORK}/unpacked\\")
string(REPLACE "C:\\" "${unpacked_where}" path_line "${path_line}")
string(REPLACE "/" "\\" here "Z:${folder}")
separate_arguments(wine_run UNIX_COMMAND "${WINE_RUN}")
set(expected "1:self-check FAILED" "0:OKAY! Innoculated selfcheck.exe" "0:self-check holds"
             "0: section=.ward loaded=yes role=area")
foreach(command IN LISTS commands)
  list(POP_FRONT expected wanted)
  string(FIND "${wanted}" ":" colon)
  string(SUBSTRING "${wanted}" 0 ${colon} status)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${wanted}" ${colon} -1 wanted)
  file(WRITE "${folder}/typed.bat" "@echo off\r\ncd /d ${here}\r\n${path_line}\r\n${command}\r\n")
  step(${status} out ${wine_run} cmd /c "${here}\\typed.bat")
  expect_in("${out}" "${wanted}" "${command} in a Command Prompt")
endforeach()
