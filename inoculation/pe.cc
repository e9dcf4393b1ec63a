#include "inoculation/pe.h"

namespace {

// The layout of a PE file's headers, as far as the checksum and the signature need it.
constexpr std::size_t kNewHeaderAt = 0x3C;         // e_lfanew, in the MS-DOS header
constexpr std::size_t kCoffSize = 24;              // "PE\0\0" and the COFF file header
constexpr std::size_t kOptionalSizeAt = 20;        // SizeOfOptionalHeader, from "PE\0\0"
constexpr std::size_t kChecksumAt = 64;            // in the optional header, PE32 and PE32+ alike
constexpr std::size_t kPe32Directories = 96;       // where the data directories begin, PE32
constexpr std::size_t kPe32PlusDirectories = 112;  // and PE32+
constexpr std::size_t kCertificateEntry = 4;       // the data directory of the certificate table
constexpr std::size_t kDirectorySize = 8;          // an address and a size

std::uint32_t u16(const unsigned char* p) { return p[0] | std::uint32_t{p[1]} << 8; }

std::uint32_t u32(const unsigned char* p) { return u16(p) | u16(p + 2) << 16; }

}  // namespace

PeHeader read_pe_header(const unsigned char* p, std::size_t n) {
  PeHeader h = {false, 0, 0, false};
  if (n < kNewHeaderAt + 4 || p[0] != 'M' || p[1] != 'Z') return h;
  const std::uint64_t pe = u32(p + kNewHeaderAt);
  if (pe > n || n - pe < kCoffSize || p[pe] != 'P' || p[pe + 1] != 'E' || p[pe + 2] != 0 ||
      p[pe + 3] != 0) {
    return h;
  }
  const std::uint64_t optional = pe + kCoffSize;
  const std::uint64_t optional_size = u16(p + pe + kOptionalSizeAt);
  if (n - optional < optional_size || optional_size < kChecksumAt + 4) return h;
  const std::uint32_t magic = u16(p + optional);
  if (magic != 0x10B && magic != 0x20B) return h;
  h.is_pe = true;
  h.checksum_at = optional + kChecksumAt;
  h.stored = u32(p + h.checksum_at);
  // The count of data directories stands just before them.
  const std::uint64_t directories = magic == 0x10B ? kPe32Directories : kPe32PlusDirectories;
  const std::uint64_t entry = directories + kCertificateEntry * kDirectorySize;
  if (entry + kDirectorySize <= optional_size &&
      u32(p + optional + directories - 4) > kCertificateEntry) {
    h.has_certificates = u32(p + optional + entry + 4) != 0;
  }
  return h;
}

void add_to_pe_sum(std::uint64_t* sum, const unsigned char* p, std::size_t n) {
  std::uint64_t s = 0;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) s += p[i] | std::uint32_t{p[i + 1]} << 8;
  if (i < n) s += p[i];  // the last byte of a file of odd length, its word's high byte zero
  *sum += s;
}

std::uint32_t pe_checksum(std::uint64_t sum, std::uint64_t length, const PeHeader& header) {
  // The field counts as zero: its bytes come out of the sum, each as the low or high byte of
  // its word.
  for (std::uint64_t i = 0; i < 4; ++i) {
    const std::uint64_t byte = (header.stored >> (8 * i)) & 0xFF;
    sum -= byte << (8 * ((header.checksum_at + i) & 1));
  }
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + length);
}
