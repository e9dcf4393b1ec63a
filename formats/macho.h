// A Mach-O file, thin or universal, as jabcheck reads it (kMachoReader, reader.h): beside its
// sections and slices, each program's code signature, where its load command places it, and
// whether the pages it hashes still hash so.
#ifndef JABSET_FORMATS_MACHO_H_
#define JABSET_FORMATS_MACHO_H_

#include "formats/code_signature.h"
#include "formats/program.h"

/// Each program's code signature: where it lies, and once the whole file is read, its check.
struct MachoFacts {
  SignedProgram signed_program[kMaxPrograms];
  SignatureCheck signature[kMaxPrograms];
};

#endif  // JABSET_FORMATS_MACHO_H_
