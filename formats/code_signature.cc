#include "formats/code_signature.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// The blobs of a code signature, all big-endian: a superblob indexes the others, code
// directories among them (the first, and up to five alternates with other hashes).
constexpr std::uint64_t kSuperBlobMagic = 0xFADE0CC0, kCodeDirectoryMagic = 0xFADE0C02;
constexpr std::uint64_t kCodeDirectorySlot = 0, kFirstAlternate = 0x1000, kLastAlternate = 0x1004;
constexpr std::uint64_t kMostBlobs = 64;
constexpr std::size_t kSuperBlobHeader = 12, kBlobIndexEntry = 8;
// A code directory's fields up to its page size, and from version 0x20300 on, its 64-bit code
// limit.
constexpr std::size_t kDirectoryHeader = 44, kDirectoryWithLimit64 = 64;
constexpr std::uint64_t kVersionWithLimit64 = 0x20300;
constexpr unsigned kMostPageShift = 16;

std::uint64_t be(const unsigned char* p, std::size_t n) { return number_at(p, n, true); }

// The hash a code directory names, and the bytes of each of its hashes; false for one this
// does not know.
bool hash_of(unsigned type, HashKind* kind, std::size_t* size) {
  switch (type) {
    case 1:  // SHA-1
      *kind = HashKind::sha1;
      *size = 20;
      return true;
    case 2:  // SHA-256
      *kind = HashKind::sha256;
      *size = 32;
      return true;
    case 3:  // SHA-256, its first 20 bytes
      *kind = HashKind::sha256;
      *size = 20;
      return true;
    default:
      return false;
  }
}

struct Directory {
  std::uint64_t hashes;  // where the page hashes lie in the file
  std::uint64_t pages;
  std::uint64_t code_limit;  // the bytes hashed, from the slice's start
  std::uint64_t page_size;
  HashKind kind;
  std::size_t hash_size;
};

// The n bytes at offset: where the file holds them in memory, else read into to; null when the
// file does not hold them.
const unsigned char* bytes_at(const FileAt& file, std::uint64_t offset, std::size_t n,
                              unsigned char* to) {
  const unsigned char* held = view_of(file, offset, n);
  if (held != nullptr) return held;
  return read_exactly(file, offset, to, n) ? to : nullptr;
}

// The first page whose bytes no longer hash as the directory says, or pages; false when the
// file does not hold them.
bool first_stale_page(const FileAt& file, const SignedProgram& program, const Directory& d,
                      unsigned char* room, std::uint64_t* first) {
  constexpr std::size_t kHalf = kSignatureRoom / 2;
  *first = d.pages;
  if (d.pages == 0) return true;
  const std::uint64_t per_read = kHalf / d.page_size;
  const std::uint64_t held_at_once = kHalf / d.hash_size;
  std::uint64_t held_from = 0;
  std::uint64_t held_count = 0;
  const unsigned char* held = nullptr;  // page hashes, from held_from
  for (std::uint64_t page = 0; page < d.pages; page += per_read) {
    const std::uint64_t from = page * d.page_size;
    const std::uint64_t left = d.code_limit - from;
    const std::size_t n = static_cast<std::size_t>(left < kHalf ? left : kHalf);
    const unsigned char* const bytes = bytes_at(file, program.offset + from, n, room + kHalf);
    if (bytes == nullptr) return false;
    for (std::uint64_t p = page; p < d.pages && p < page + per_read; ++p) {
      if (p >= held_from + held_count) {
        held_from = p;
        held_count = d.pages - p < held_at_once ? d.pages - p : held_at_once;
        held = bytes_at(file, d.hashes + p * d.hash_size,
                        static_cast<std::size_t>(held_count * d.hash_size), room);
        if (held == nullptr) return false;
      }
      const std::uint64_t at = (p - page) * d.page_size;
      const std::uint64_t length = n - at < d.page_size ? n - at : d.page_size;
      unsigned char digest[kMostDigestSize];
      hash_bytes(d.kind, bytes + at, static_cast<std::size_t>(length), digest);
      if (std::memcmp(digest, held + (p - held_from) * d.hash_size, d.hash_size) != 0) {
        *first = p;
        return true;
      }
    }
  }
  return true;
}

}  // namespace

SignatureCheck check_signature(const FileAt& file, const SignedProgram& program,
                               unsigned char* room) {
  SignatureCheck c = {SignatureState::none, 0, 0};
  if (program.signature_size == 0) return c;
  c.state = SignatureState::malformed;
  const std::uint64_t signature = program.signature_at;
  unsigned char head[kSuperBlobHeader];
  if (program.signature_size < sizeof head || !read_exactly(file, signature, head, sizeof head))
    return c;
  const std::uint64_t length = be(head + 4, 4);
  const std::uint64_t count = be(head + 8, 4);
  if (be(head, 4) != kSuperBlobMagic || length > program.signature_size || length < sizeof head ||
      count > kMostBlobs || sizeof head + count * kBlobIndexEntry > length) {
    return c;
  }
  bool checked = false;
  std::uint64_t first = ~std::uint64_t{0};
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char entry[kBlobIndexEntry];
    if (!read_exactly(file, signature + sizeof head + i * kBlobIndexEntry, entry, sizeof entry)) {
      return c;
    }
    const std::uint64_t type = be(entry, 4);
    const std::uint64_t offset = be(entry + 4, 4);
    if (type != kCodeDirectorySlot && (type < kFirstAlternate || type > kLastAlternate)) continue;
    unsigned char cd[kDirectoryWithLimit64] = {};
    if (offset > length || length - offset < kDirectoryHeader) return c;
    const std::size_t want = length - offset < sizeof cd ? kDirectoryHeader : sizeof cd;
    if (!read_exactly(file, signature + offset, cd, want)) return c;
    const std::uint64_t cd_length = be(cd + 4, 4);
    const std::uint64_t version = be(cd + 8, 4);
    if (be(cd, 4) != kCodeDirectoryMagic || cd_length > length - offset) return c;
    Directory d;
    std::size_t expected = 0;
    if (!hash_of(cd[37], &d.kind, &expected)) continue;  // a hash this does not know
    d.hash_size = cd[36];
    const unsigned shift = cd[39];
    d.pages = be(cd + 28, 4);
    d.code_limit = be(cd + 32, 4);
    if (version >= kVersionWithLimit64 && want == sizeof cd && be(cd + 56, 8) != 0) {
      d.code_limit = be(cd + 56, 8);
    }
    const std::uint64_t hash_offset = be(cd + 16, 4);
    if (d.hash_size != expected || shift > kMostPageShift || d.code_limit > program.size) return c;
    d.page_size = shift == 0 ? d.code_limit : std::uint64_t{1} << shift;
    const std::uint64_t pages =
        d.page_size == 0 ? 0 : (d.code_limit + d.page_size - 1) / d.page_size;
    if (d.pages != pages || hash_offset > cd_length ||
        d.pages > (cd_length - hash_offset) / d.hash_size) {
      return c;
    }
    d.hashes = signature + offset + hash_offset;
    if (d.page_size > kSignatureRoom / 2) return c;  // a single page past what is held
    std::uint64_t stale = 0;
    if (!first_stale_page(file, program, d, room, &stale)) return c;
    checked = true;
    c.page_size = d.page_size;
    if (stale < d.pages && stale < first) first = stale;
  }
  if (!checked) return c;
  c.state = first == ~std::uint64_t{0} ? SignatureState::valid : SignatureState::stale;
  c.first_stale = c.state == SignatureState::stale ? first : 0;
  return c;
}
