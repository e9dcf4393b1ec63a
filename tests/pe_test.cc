// The PE header reader and the checksum in process: headers whole or cut, the certificate
// table inside the file or past its end, and the CheckSum held to the model of Windows' own
// computation; on Windows, to Windows' own (MapFileAndCheckSumW) as well.
#include "formats/pe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/model.h"
#include "tests/program_files.h"
#include "tests/target_files.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <imagehlp.h>
#endif

namespace {

constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kOptionalSize = 240;  // PE32+
constexpr std::size_t kField = kOptional + 64;
constexpr std::size_t kCertificateEntry = kOptional + 112 + 4 * 8;

// A PE32+ file's headers over a file of length bytes, with a certificate table at at of size
// bytes (none when size is 0), and the CheckSum stored.
Bytes pe_bytes(std::size_t length, std::uint32_t at, std::uint32_t size, std::uint32_t stored) {
  Bytes b = target_file(length, {});
  b[0] = 'M';
  b[1] = 'Z';
  model::set_le(&b, 0x3C, kPe, 4);
  b.replace(kPe, 4, std::string("PE\0\0", 4));
  model::set_le(&b, kPe + 20, kOptionalSize, 2);
  model::set_le(&b, kOptional, 0x20B, 2);
  model::set_le(&b, kOptional + 108, 16, 4);
  model::set_le(&b, kCertificateEntry, at, 4);
  model::set_le(&b, kCertificateEntry + 4, size, 4);
  model::set_le(&b, kField, stored, 4);
  return b;
}

const unsigned char* bytes_of(const Bytes& b) {
  return reinterpret_cast<const unsigned char*>(b.data());
}

// The headers of the file's first n bytes, as though it ended there.
PeHeaders headers_of(const Bytes& b, std::size_t n) {
  MemoryFile m = {&b, n, false};
  return read_pe_headers(file_at(&m));
}

std::uint32_t checksum_of(const Bytes& b) {
  const PeHeaders h = headers_of(b, b.size());
  std::uint64_t sum = 0;
  add_to_pe_sum(&sum, bytes_of(b), b.size());
  return pe_checksum(sum, b.size(), h);
}

TEST(PeHeader, WholeOrCut) {
  const Bytes b = pe_bytes(4096, 0, 0, 0x1234);
  const std::size_t end = kOptional + kOptionalSize;
  const PeHeaders whole = headers_of(b, end);
  EXPECT_TRUE(pe_header_told(whole));
  EXPECT_EQ(whole.checksum_at, kField);
  EXPECT_EQ(whole.stored, 0x1234u);
  EXPECT_EQ(whole.section_table, end);
  EXPECT_FALSE(pe_header_told(headers_of(b, end - 1)));
  EXPECT_TRUE(headers_of(b, end - 1).is_pe);
  EXPECT_FALSE(pe_header_told(headers_of(b, kOptional)));
  EXPECT_FALSE(headers_of(b, kOptional).is_pe);
}

// The certificate table's entry is read when the optional header holds it whole, even where it
// ends there; a byte short, the header names no table.
TEST(PeHeader, OptionalHeaderEndingWithTheCertificateEntry) {
  const std::size_t ends_with_entry = 112 + 5 * 8;
  for (const std::size_t size : {ends_with_entry, ends_with_entry - 1}) {
    Bytes b = pe_bytes(4096, 4096 - 0x540, 0x540, 0);
    model::set_le(&b, kPe + 20, static_cast<std::uint32_t>(size), 2);
    const PeHeaders h = headers_of(b, b.size());
    ASSERT_TRUE(pe_header_told(h)) << size;
    EXPECT_EQ(h.certificates_size, size == ends_with_entry ? 0x540u : 0u) << size;
  }
}

TEST(PeHeader, CertificateTable) {
  struct Row {
    const char* what;
    std::uint32_t at, size;
    Signature signature;
  };
  const Row rows[] = {
      {"none", 0, 0, Signature::none},
      {"ending the file", 4096 - 0x540, 0x540, Signature::inside},
      {"a byte past its end", 4096 - 0x540 + 1, 0x540, Signature::past_end},
      {"at its end: the file cut back to its unsigned length", 4096, 0x540, Signature::past_end},
      {"past what 32 bits reach", 0xFFFFFFF0u, 0x540, Signature::past_end},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes b = pe_bytes(4096, row.at, row.size, 0);
    const PeHeaders h = headers_of(b, b.size());
    ASSERT_TRUE(pe_header_told(h));
    EXPECT_EQ(h.certificates_size != 0, row.size != 0);
    EXPECT_EQ(static_cast<int>(signature_of(h, b.size())), static_cast<int>(row.signature));
  }
}

// Files whose other words sum to a multiple of 0xFFFF, with the CheckSum zero and not, and
// files of either length's parity: Windows gives the length plus 0 for the first unless the
// field is zero, and the checksum is the same however the file is split into reads.
TEST(PeChecksum, AsWindowsComputesIt) {
  struct Row {
    const char* what;
    std::size_t length;
    std::uint32_t stored;
    bool folds;
  };
  const Row rows[] = {
      {"plain", 4000, 0x12345678, false},
      {"odd length", 4001, 0xABCD0001, false},
      {"folds, a CheckSum stored", 4000, 0x12345678, true},
      {"folds, the CheckSum zero", 4000, 0, true},
      {"folds, odd length", 4001, 0xABCD0001, true},
      {"folds, the CheckSum's low half zero", 4002, 0xFFFF0000, true},
      {"folds, the CheckSum's high half zero", 4002, 0x0000FFFF, true},
      {"folds, the CheckSum 0x10000", 4002, 0x00010000, true},
  };
  const std::string folder = fresh_folder();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes b = pe_bytes(row.length, 0, 0, row.stored);
    if (row.folds) {
      model::set_le(&b, 0x200, 0, 2);
      model::set_le(&b, kField, 0, 4);
      const std::uint32_t sum =
          model::windows_checksum(b, kField) - static_cast<std::uint32_t>(b.size());
      model::set_le(&b, 0x200, (0xFFFF - sum % 0xFFFF) % 0xFFFF, 2);
      model::set_le(&b, kField, row.stored, 4);
    }
    const std::uint32_t want = model::windows_checksum(b, kField);
    EXPECT_EQ(checksum_of(b), want);
    if (row.folds) {
      EXPECT_EQ(want, row.length + (row.stored == 0 ? 0xFFFFu : 0u));
    }
    // Summed in two parts, the first of an even length, as the check's reads give them.
    const PeHeaders h = headers_of(b, b.size());
    std::uint64_t sum = 0;
    add_to_pe_sum(&sum, bytes_of(b), 1024);
    add_to_pe_sum(&sum, bytes_of(b) + 1024, b.size() - 1024);
    EXPECT_EQ(pe_checksum(sum, b.size(), h), want);
#ifdef _WIN32
    const std::string path = folder + "\\prog.exe";
    write_file(path, b);
    DWORD header = 0, computed = 0;
    ASSERT_EQ(MapFileAndCheckSumA(path.c_str(), &header, &computed), 0u);
    EXPECT_EQ(header, row.stored);
    EXPECT_EQ(computed, want);
#endif
  }
}

}  // namespace
