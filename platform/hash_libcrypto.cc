// Hashing by libcrypto, which chooses the processor's SHA instructions at run time.
#include <openssl/evp.h>

#include "platform/platform.h"

namespace {

// Each digest's implementation, fetched once, before the threads that use it start hashing
// (a function's static is made once, whatever the threads): a digest named at each call is
// looked up again each time.
const EVP_MD* digest_of(HashKind kind) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return kind == HashKind::sha256 ? sha256 : sha1;
}

}  // namespace

bool system_hash_bytes(HashKind kind, const unsigned char* p, std::size_t n,
                       unsigned char* digest) {
  const EVP_MD* md = digest_of(kind);
  unsigned int size = 0;
  return md != nullptr && EVP_Digest(p, n, digest, &size, md, nullptr) == 1 &&
         size == digest_size(kind);
}
