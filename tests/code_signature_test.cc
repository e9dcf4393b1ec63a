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

// A code directory as codesign writes one, over the program's bytes before its code limit.
struct DirectorySpec {
  std::uint32_t version = 0x20400;
  unsigned hash_type = 2;   // 1 SHA-1, 2 SHA-256, 3 SHA-256 cut to 20 bytes
  unsigned shift = 12;      // the page size's; 0 for one page of the whole code limit
  bool wide_limit = false;  // from 0x20300: the code limit in the 64-bit field, the 32-bit one off
  bool no_limit = false;    // a code limit of 0
  long stale_page = -1;     // a page whose hash no longer matches
};

// The bytes of a directory's header, by its version: each version adds fields at its end.
std::size_t directory_header(std::uint32_t version) {
  return version >= 0x20400   ? 88
         : version >= 0x20300 ? 64
         : version >= 0x20200 ? 52
         : version >= 0x20100 ? 48
                              : 44;
}

std::string directory(const Bytes& program, std::uint64_t limit, const DirectorySpec& d) {
  if (d.no_limit) limit = 0;
  const std::size_t hash_size = d.hash_type == 2 ? 32 : 20;
  const std::uint64_t page = d.shift == 0 ? limit : std::uint64_t{1} << d.shift;
  const std::uint64_t pages = page == 0 ? 0 : (limit + page - 1) / page;
  const std::size_t header = directory_header(d.version);
  const std::string id = "test.program";
  const std::size_t hashes = header + id.size() + 1;
  std::string cd(hashes + static_cast<std::size_t>(pages) * hash_size, '\0');
  put_number(&cd, 0, 0xFADE0C02, 4, true);
  put_number(&cd, 4, cd.size(), 4, true);
  put_number(&cd, 8, d.version, 4, true);
  put_number(&cd, 12, 0x2, 4, true);
  put_number(&cd, 16, hashes, 4, true);
  put_number(&cd, 20, header, 4, true);
  put_number(&cd, 28, pages, 4, true);
  // A 64-bit limit leaves in the 32-bit field a value that is not it.
  put_number(&cd, 32, d.wide_limit ? limit / 2 : limit, 4, true);
  cd[36] = static_cast<char>(hash_size);
  cd[37] = static_cast<char>(d.hash_type);
  cd[39] = static_cast<char>(d.shift);
  if (d.version >= 0x20300 && d.wide_limit) put_number(&cd, 56, limit, 8, true);
  cd.replace(header, id.size(), id);
  for (std::uint64_t p = 0; p < pages; ++p) {
    const std::size_t from = static_cast<std::size_t>(p * page);
    const std::string text =
        program.substr(from, static_cast<std::size_t>(std::min<std::uint64_t>(page, limit - from)));
    std::string digest = model::model_hash(text, d.hash_type == 1).substr(0, hash_size);
    if (static_cast<long>(p) == d.stale_page) digest[0] = static_cast<char>(digest[0] ^ 1);
    cd.replace(hashes + static_cast<std::size_t>(p) * hash_size, hash_size, digest);
  }
  return cd;
}

// A blob of the superblob: its slot, and its bytes (a code directory's from its spec).
struct Blob {
  std::uint32_t slot;
  DirectorySpec directory;
  std::string bytes;  // for any other blob
};

// The program signed with a superblob of the blobs, in their order; its superblob's length
// short by cut bytes (so that the last blob runs past it).
Bytes signed_with(Bytes program, const std::vector<Blob>& blobs, std::size_t cut = 0) {
  sign_macho(&program);
  std::size_t command = 32;
  while (model::le(program, command, 4) != 0x1D) command += model::le(program, command + 4, 4);
  const std::size_t limit = model::le(program, command + 8, 4);
  program.resize(limit);
  auto superblob = [&](const Bytes& hashed) {
    std::string b(12 + 8 * blobs.size(), '\0');
    put_number(&b, 0, 0xFADE0CC0, 4, true);
    put_number(&b, 8, blobs.size(), 4, true);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      put_number(&b, 12 + 8 * i, blobs[i].slot, 4, true);
      put_number(&b, 16 + 8 * i, b.size(), 4, true);
      b += blobs[i].bytes.empty() ? directory(hashed, limit, blobs[i].directory) : blobs[i].bytes;
    }
    put_number(&b, 4, b.size() - cut, 4, true);
    return b;
  };
  // Its size first, in the load command that the first page's hash takes.
  put_number(&program, command + 12, superblob(program).size(), 4);
  return program + superblob(program);
}

// A blob of another kind: its magic, its length, and bytes.
std::string other_blob(std::uint32_t magic, std::size_t size) {
  std::string b(size, '\x5A');
  put_number(&b, 0, magic, 4, true);
  put_number(&b, 4, size, 4, true);
  return b;
}

// Signatures as codesign writes them: requirements, entitlements, alternate directories and a
// CMS signature beside the code directory; the hashes, versions, page sizes and code limits that
// its directories may have; a stale page in any directory stale, a blob past the superblob
// malformed.
TEST(CodeSignature, DirectoriesAsCodesignWritesThem) {
  const Bytes program = program_file(ProgramFormat::macho64_le, target_file(at(400, 0), {}),
                                     {{"__DATA,__ward", at(50, 0), 0x240}});
  // One page of the whole code limit, held in one read.
  const Bytes small = program_file(ProgramFormat::macho64_le, target_file(at(60, 0), {}),
                                   {{"__DATA,__ward", at(50, 0), 0x240}});
  const std::string requirements = other_blob(0xFADE0C01, 12);
  const std::string entitlements = other_blob(0xFADE7171, 40);
  const std::string cms = other_blob(0xFADE0B01, 200);
  auto dir = [](std::uint32_t version, unsigned type, unsigned shift = 12, long stale = -1) {
    DirectorySpec d;
    d.version = version;
    d.hash_type = type;
    d.shift = shift;
    d.stale_page = stale;
    return d;
  };
  DirectorySpec wide = dir(0x20300, 2);
  wide.wide_limit = true;
  DirectorySpec nothing = dir(0x20400, 2, 0);
  nothing.no_limit = true;
  const DirectorySpec usual = dir(0x20400, 2);
  auto as_codesign = [&](const DirectorySpec& first, const DirectorySpec& alternate,
                         std::uint32_t alternate_slot) {
    return std::vector<Blob>{{0, first, ""},
                             {2, {}, requirements},
                             {5, {}, entitlements},
                             {alternate_slot, alternate, ""},
                             {0x10000, {}, cms}};
  };
  struct Row {
    const char* what;
    Bytes file;
    SignatureState state;
    std::uint64_t first_stale;
  };
  const Row rows[] = {
      {"as codesign writes it: SHA-1, and SHA-256 in slot 0x1000",
       signed_with(program, as_codesign(dir(0x20400, 1), usual, 0x1000)), SignatureState::valid, 0},
      {"its alternate stale",
       signed_with(program, as_codesign(dir(0x20400, 1), dir(0x20400, 2, 12, 4), 0x1000)),
       SignatureState::stale, 4},
      {"its alternate in slot 0x1004 stale",
       signed_with(program, as_codesign(dir(0x20400, 1), dir(0x20400, 2, 12, 7), 0x1004)),
       SignatureState::stale, 7},
      {"a blob in slot 0x1005 is no directory",
       signed_with(program, {{0, usual, ""}, {0x1005, {}, other_blob(0x12345678, 64)}}),
       SignatureState::valid, 0},
      {"SHA-256 cut to 20 bytes (hash type 3)", signed_with(program, {{0, dir(0x20400, 3), ""}}),
       SignatureState::valid, 0},
      {"SHA-256 cut to 20 bytes, stale", signed_with(program, {{0, dir(0x20400, 3, 12, 9), ""}}),
       SignatureState::stale, 9},
      {"version 0x20001, the first", signed_with(program, {{0, dir(0x20001, 2), ""}}),
       SignatureState::valid, 0},
      {"version 0x20200: the bytes where a 64-bit limit would stand are its name's",
       signed_with(program, {{0, dir(0x20200, 2), ""}}), SignatureState::valid, 0},
      {"version 0x20300, the 64-bit limit", signed_with(program, {{0, wide, ""}}),
       SignatureState::valid, 0},
      {"version 0x20300, the 32-bit limit", signed_with(program, {{0, dir(0x20300, 2), ""}}),
       SignatureState::valid, 0},
      {"page shift 0: one page, the code limit", signed_with(small, {{0, dir(0x20400, 2, 0), ""}}),
       SignatureState::valid, 0},
      {"page shift 0, stale", signed_with(small, {{0, dir(0x20400, 2, 0, 0), ""}}),
       SignatureState::stale, 0},
      {"pages of 64 KiB (shift 16), stale", signed_with(program, {{0, dir(0x20400, 2, 16, 2), ""}}),
       SignatureState::stale, 2},
      {"page size 0, code limit 0: nothing hashed", signed_with(program, {{0, nothing, ""}}),
       SignatureState::valid, 0},
      {"a directory that ends the superblob",
       signed_with(program, {{2, {}, requirements}, {0, usual, ""}}), SignatureState::valid, 0},
      {"a directory a byte past the superblob",
       signed_with(program, {{2, {}, requirements}, {0, usual, ""}}, 1), SignatureState::malformed,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const SignatureCheck c = check(row.file);
    EXPECT_EQ(c.state, row.state);
    EXPECT_EQ(c.first_stale, row.first_stale);
  }
}

}  // namespace
