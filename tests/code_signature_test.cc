// The hashes of a code signature's pages against the standard's own values, and the check of a
// Mach-O program's signature: valid, stale from the page a write changed, malformed, none.
#include "formats/code_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/reader.h"
#include "platform/platform.h"
#include "tests/model.h"
#include "tests/program_files.h"

namespace {

std::string hex(const unsigned char* digest, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// The digest of text by one of the ways: the system's, which must answer where the build has it
// (JABSET_SYSTEM_HASH), the portable code, or the two together as the check hashes.
enum class HashWay { system, portable, either };
std::string hex_digest(HashWay way, HashKind kind, const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char digest[kMostDigestSize] = {};
  if (way == HashWay::system) {
#ifdef JABSET_SYSTEM_HASH
    EXPECT_TRUE(system_hash_bytes(kind, p, text.size(), digest));
#else
    EXPECT_FALSE(system_hash_bytes(kind, p, text.size(), digest));
    portable_hash_bytes(kind, p, text.size(), digest);
#endif
  } else if (way == HashWay::portable) {
    portable_hash_bytes(kind, p, text.size(), digest);
  } else {
    hash_bytes(kind, p, text.size(), digest);
  }
  return hex(digest, digest_size(kind));
}

// Every way of hashing, the system's and the portable code, gives the standard's examples, and
// agrees with the model on every length around a block's padding (one block or two).
TEST(Sha, TheStandardsExamples) {
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  struct Row {
    HashKind kind;
    const std::string* text;
    const char* digest;
  };
  const std::string empty;
  const std::string abc = "abc";
  const Row rows[] = {
      {HashKind::sha256, &empty,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashKind::sha256, &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashKind::sha256, &two_blocks,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {HashKind::sha256, &million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {HashKind::sha1, &empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashKind::sha1, &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashKind::sha1, &two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {HashKind::sha1, &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const HashWay way : {HashWay::system, HashWay::portable, HashWay::either}) {
    SCOPED_TRACE(way == HashWay::system     ? "the system's"
                 : way == HashWay::portable ? "the portable code"
                                            : "either");
    for (const Row& row : rows) {
      SCOPED_TRACE(std::to_string(row.text->size()) + " bytes");
      EXPECT_EQ(hex_digest(way, row.kind, *row.text), row.digest);
    }
    for (const HashKind kind : {HashKind::sha1, HashKind::sha256}) {
      for (const std::size_t n :
           std::initializer_list<std::size_t>{55, 56, 63, 64, 65, 119, 120, 128, 4096}) {
        SCOPED_TRACE(std::to_string(n) + " bytes");
        std::string text(n, '\0');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 + 3);
        const std::string want = model::model_hash(text, kind == HashKind::sha1);
        EXPECT_EQ(hex_digest(way, kind, text),
                  hex(reinterpret_cast<const unsigned char*>(want.data()), want.size()));
      }
    }
  }
}

SignatureCheck check(const Bytes& file) {
  MemoryFile m = {&file, file.size(), false};
  static ProgramMap map;
  FormatFacts facts;
  read_program(file_at(&m), &map, &facts);
  EXPECT_EQ(map.state, TableState::read);
  static unsigned char room[kSignatureRoom];
  return check_signature(file_at(&m), facts.macho.signed_program[0], room);
}

TEST(CodeSignature, PageHashes) {
  // More pages than one read of 64 KiB holds, or its hashes.
  const Bytes body = target_file(at(400, 0), {});
  const std::vector<SectionSpec> sections = {{"__DATA,__ward", at(50, 0), 0x240}};
  for (const bool sha1 : {false, true}) {
    for (const std::size_t page : {std::size_t{4096}, std::size_t{16384}}) {
      SCOPED_TRACE(std::string(sha1 ? "SHA-1" : "SHA-256") + ", pages of " + std::to_string(page));
      Bytes program = program_file(ProgramFormat::macho64_le, body, sections);
      EXPECT_EQ(check(program).state, SignatureState::none);
      sign_macho(&program, sha1, page);
      const SignatureCheck valid = check(program);
      EXPECT_EQ(valid.state, SignatureState::valid);
      EXPECT_EQ(valid.page_size, page);
      // A byte written in the area's page, one past the first read's pages, and one in the last
      // page, which is short.
      for (const std::size_t at_byte : {at(50, 38), at(300, 7), program.size() - 5000}) {
        Bytes changed = program;
        if (at_byte >= changed.size()) continue;
        changed[at_byte] = static_cast<char>(changed[at_byte] ^ 1);
        const SignatureCheck stale = check(changed);
        EXPECT_EQ(stale.state, SignatureState::stale);
        EXPECT_EQ(stale.first_stale, at_byte / page);
      }
    }
  }
}

TEST(CodeSignature, Malformed) {
  Bytes program = program_file(ProgramFormat::macho64_le, target_file(at(20, 0), {}), {});
  const std::size_t signature = (program.size() + 15) / 16 * 16;
  sign_macho(&program);
  const std::size_t directory = signature + 20;
  struct Shape {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    std::size_t bytes;
  };
  const Shape shapes[] = {
      {"no superblob", signature, 0x12345678, 4},
      {"a superblob longer than the signature", signature + 4, 0x100000, 4},
      {"more blobs than it holds", signature + 8, 1000, 4},
      {"a code directory past the superblob", signature + 16, 0x100000, 4},
      {"no code directory's magic", directory, 0x12345678, 4},
      {"a hash of a size its kind has not", directory + 36, 7, 1},
      {"pages that the code limit does not have", directory + 28, 1000, 4},
      {"a code limit past the program", directory + 32, 0x10000000, 4},
      {"page hashes past the code directory", directory + 16, 0xFFFF0, 4},
      {"pages larger than 64 KiB", directory + 39, 20, 1},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    Bytes broken = program;
    put_number(&broken, shape.at, shape.value, shape.bytes, true);
    EXPECT_EQ(check(broken).state, SignatureState::malformed);
  }
  // A code directory of a hash not known (SHA-384) is no check: with no other, malformed.
  Bytes unknown = program;
  put_number(&unknown, directory + 37, 4, 1, true);
  EXPECT_EQ(check(unknown).state, SignatureState::malformed);
}

}  // namespace
