// Hashing by CNG (bcrypt.dll), which chooses the processor's SHA instructions at run time.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/platform.h"

namespace {

// Each algorithm's provider, opened once (a function's static is made once, whatever the
// threads); its handle may hash on every thread at once.
BCRYPT_ALG_HANDLE provider_of(HashKind kind) {
  auto open = [](LPCWSTR name) {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, name, nullptr, 0) >= 0 ? h : nullptr;
  };
  static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
  return kind == HashKind::sha256 ? sha256 : sha1;
}

}  // namespace

bool system_hash_bytes(HashKind kind, const unsigned char* p, std::size_t n,
                       unsigned char* digest) {
  const BCRYPT_ALG_HANDLE h = provider_of(kind);
  // BCryptHash takes a ULONG count: a page is far below it.
  return h != nullptr && n <= 0xFFFFFFFFu &&
         BCryptHash(h, nullptr, 0, const_cast<PUCHAR>(p), static_cast<ULONG>(n), digest,
                    static_cast<ULONG>(digest_size(kind))) >= 0;
}
