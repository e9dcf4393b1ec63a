// The hashes of a code signature's pages against the standard's own values, and the check of a
// Mach-O program's signature: valid, stale from the page a write changed, malformed, none.
#include "formats/code_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/reader.h"
#include "formats/sha.h"
#include "tests/program_files.h"

namespace {

std::string hex_digest(HashKind kind, const std::string& text, std::size_t part) {
  Hasher h;
  hash_start(&h, kind);
  // In parts of every size, so that a block is made of more than one.
  for (std::size_t at = 0; at < text.size(); at += part) {
    hash_add(&h, reinterpret_cast<const unsigned char*>(text.data()) + at,
             std::min(part, text.size() - at));
  }
  unsigned char digest[kMostDigestSize];
  hash_end(&h, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < digest_size(kind); ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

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
  for (const Row& row : rows) {
    for (const std::size_t part : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                   std::size_t{1000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(row.text->size()) + " bytes in parts of " + std::to_string(part));
      EXPECT_EQ(hex_digest(row.kind, *row.text, part), row.digest);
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
