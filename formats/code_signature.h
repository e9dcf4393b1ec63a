// A Mach-O program's code signature, as far as a write to the file can break it: whether each
// page that its code directories hash still has the hash they hold (SHA-1 and SHA-256). Checked,
// never repaired: signing is codesign's job.
#ifndef JABSET_FORMATS_CODE_SIGNATURE_H_
#define JABSET_FORMATS_CODE_SIGNATURE_H_

#include <cstdint>

#include "formats/file_bytes.h"

enum class SignatureState {
  none,       // no LC_CODE_SIGNATURE
  valid,      // every page hashes as its code directories say
  stale,      // a page does not
  malformed,  // its blobs cannot be read as a code signature
};

struct SignatureCheck {
  SignatureState state;
  std::uint64_t first_stale;  // for stale, the first page that does not (from 0)
  std::uint64_t page_size;    // the code directories' page, in bytes
};

/// The bytes of room a signature's check works in: pages, and their hashes, read 64 KiB at once
/// where the file does not hold them in memory already.
inline constexpr std::size_t kSignatureRoom = 2 << 16;

/// Where a program and its code signature lie in the file.
struct SignedProgram {
  std::uint64_t offset, size;                  // the program's
  std::uint64_t signature_at, signature_size;  // its signature's (size 0 for none)
};

/// Checks the program's code signature (state none when it has none): its superblob, every code
/// directory in it of a hash this knows, and each page that one hashes, looked at where the file
/// holds it in memory or else read into room (kSignatureRoom bytes of the caller's).
SignatureCheck check_signature(const FileAt& file, const SignedProgram& program,
                               unsigned char* room);

#endif  // JABSET_FORMATS_CODE_SIGNATURE_H_
