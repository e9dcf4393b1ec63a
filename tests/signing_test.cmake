# A Windows program as mingw-w64 links it, then inoculated, and a copy signed with osslsigncode
# (a throwaway certificate made here with openssl), then inoculated: what jabcheck says of the
# CheckSum and the signature at each step, and that inoculating a signed program breaks its
# signature. A part whose tools are missing says so in a line that starts with SKIPPED.
# Run as: cmake -DJABSET=<jabset> -DJABCHECK=<jabcheck> -DSOURCE=<examples/selfcheck.cc>
#               -DWORK=<scratch folder> -P signing_test.cmake

include("${CMAKE_CURRENT_LIST_DIR}/steps.cmake")

find_program(mingw NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT mingw)
  message("SKIPPED: mingw-w64 is missing (apt-get install g++-mingw-w64-x86-64)")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(linked "${WORK}/linked.exe")
step(0 out "${mingw}" -O2 -static -o "${linked}" "${SOURCE}")

# As linked: the linker wrote a valid CheckSum. Inoculated: it no longer matches.
set(program "${WORK}/prog.exe")
file(COPY_FILE "${linked}" "${program}")
step(3 out "${JABCHECK}" "${program}")
expect_in("${out}" "\tpe checksum=valid signed=no\n" "the program as linked")
step(0 out "${JABSET}" "${program}")
step(0 out "${JABCHECK}" "${program}")
expect_in("${out}" "\tpe checksum=stale signed=no\n" "the inoculated program")

find_program(osslsigncode osslsigncode)
find_program(openssl openssl)
if(NOT osslsigncode OR NOT openssl)
  message("SKIPPED: signing needs osslsigncode and openssl (apt-get install osslsigncode openssl)")
  return()
endif()
step(0 out "${openssl}" req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=jabset test"
    -keyout "${WORK}/key.pem" -out "${WORK}/cert.pem")
set(sign "${osslsigncode}" sign -certs "${WORK}/cert.pem" -key "${WORK}/key.pem")
set(verify "${osslsigncode}" verify -CAfile "${WORK}/cert.pem" -in)

# In the order the guide gives (link, jabset, sign): signed, inoculated, and a CheckSum that
# matches, which signing computes anew.
step(0 out ${sign} -in "${program}" -out "${WORK}/in-order.exe")
step(0 out "${JABCHECK}" "${WORK}/in-order.exe")
expect_in("${out}" "\tpe checksum=valid signed=yes\n" "inoculated, then signed")
step(0 out ${verify} "${WORK}/in-order.exe")

# Signed first, then inoculated: jabset says OKAY, and the signature no longer holds.
step(0 out ${sign} -in "${linked}" -out "${WORK}/signed-first.exe")
step(3 out "${JABCHECK}" "${WORK}/signed-first.exe")
expect_in("${out}" "\tpe checksum=valid signed=yes\n" "signed as linked")
step(0 out ${verify} "${WORK}/signed-first.exe")
step(0 out "${JABSET}" "${WORK}/signed-first.exe")
step(0 out "${JABCHECK}" "${WORK}/signed-first.exe")
expect_in("${out}" "\tpe checksum=stale signed=yes\n" "signed, then inoculated")
step(1 out ${verify} "${WORK}/signed-first.exe")
expect_in("${out}" "MISMATCH" "verifying the signature after jabset")
