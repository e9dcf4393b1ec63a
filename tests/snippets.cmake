# What the documents show, taken out of them, so that a test builds or runs exactly that and a
# change to a document is a change to its test:
#   markdown_block(<var> <document> <after> <language>): the first fenced block of the language
#     (```<language>) after the first place that holds <after>, its lines as they stand.
#   man_block(<var> <document> <after>): the first no-fill block (.nf to .fi) after <after>, as
#     man shows it: .RS and .RE dropped, .sp an empty line, the escapes undone.
#   text_block(<var> <document> <after>): the lines indented by two blanks that follow the line
#     holding <after> (empty lines among them), without the indent: a text file's example.
#   text_between(<var> <document> <begin> <end>): the text from the line holding <begin> to the
#     line holding <end>, both whole.
# Each fails the test when the document holds no such block.

function(_snippet_after var document after)
  file(READ "${document}" text)
  string(FIND "${text}" "${after}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${document} no longer holds \"${after}\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The text from the first open after text's start to the first close after it, neither included.
function(_snippet_cut var text open close what)
  string(FIND "${text}" "${open}" from)
  if(from EQUAL -1)
    message(FATAL_ERROR "no ${what}")
  endif()
  string(LENGTH "${open}" length)
  math(EXPR from "${from} + ${length}")
  string(SUBSTRING "${text}" ${from} -1 text)
  string(FIND "${text}" "${close}" to)
  if(to EQUAL -1)
    message(FATAL_ERROR "${what} never ends")
  endif()
  string(SUBSTRING "${text}" 0 ${to} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(markdown_block var document after language)
  _snippet_after(text "${document}" "${after}")
  _snippet_cut(block "${text}" "\n```${language}\n" "\n```\n"
               "```${language} block after \"${after}\" in ${document}")
  set(${var} "${block}\n" PARENT_SCOPE)
endfunction()

function(man_block var document after)
  _snippet_after(text "${document}" "${after}")
  _snippet_cut(block "${text}" "\n.nf\n" "\n.fi\n" "no-fill block after \"${after}\" in ${document}")
  set(block "\n${block}\n")
  string(REGEX REPLACE "\n\\.R[SE][^\n]*" "" block "${block}")
  string(REPLACE "\n.sp\n" "\n\n" block "${block}")
  string(REPLACE "\n.sp\n" "\n\n" block "${block}")
  # \e is a backslash, kept aside while the other escapes are undone.
  string(REPLACE "\\e" "@BACKSLASH@" block "${block}")
  string(REPLACE "\\-" "-" block "${block}")
  string(REPLACE "\\(aq" "'" block "${block}")
  string(REPLACE "\\&" "" block "${block}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" block "${block}")
  string(REPLACE "@BACKSLASH@" "\\" block "${block}")
  string(SUBSTRING "${block}" 1 -1 block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

function(text_block var document after)
  _snippet_after(text "${document}" "${after}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(FIND "${text}" "\n" end)
  string(SUBSTRING "${text}" ${end} -1 text)
  # Line by line: blank lines before the block, then the indented lines and the blank lines
  # between them.
  set(block "")
  set(pending "")
  while(NOT text STREQUAL "")
    string(SUBSTRING "${text}" 1 -1 text)
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      string(LENGTH "${text}" end)
    endif()
    string(SUBSTRING "${text}" 0 ${end} line)
    string(SUBSTRING "${text}" ${end} -1 text)
    if(line STREQUAL "")
      if(NOT block STREQUAL "")
        string(APPEND pending "\n")
      endif()
    elseif(line MATCHES "^  ")
      string(SUBSTRING "${line}" 2 -1 line)
      string(APPEND block "${pending}${line}\n")
      set(pending "")
    else()
      break()
    endif()
  endwhile()
  if(block STREQUAL "")
    message(FATAL_ERROR "no indented block after \"${after}\" in ${document}")
  endif()
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

function(text_between var document begin end)
  _snippet_after(text "${document}" "${begin}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(FIND "${text}" "${end}" to)
  if(to EQUAL -1)
    message(FATAL_ERROR "\"${begin}\" in ${document} is not followed by \"${end}\"")
  endif()
  string(LENGTH "${end}" length)
  math(EXPR to "${to} + ${length}")
  string(SUBSTRING "${text}" 0 ${to} text)
  set(${var} "${text}\n" PARENT_SCOPE)
endfunction()
