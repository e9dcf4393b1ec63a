#include "inoculation/pe.h"

#include <initializer_list>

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
  PeHeader h = {false, 0, 0, 0, 0};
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
    // Of all the data directories, the certificate table's alone holds a file offset.
    h.certificates_at = u32(p + optional + entry);
    h.certificates_size = u32(p + optional + entry + 4);
  }
  return h;
}

Signature signature_of(const PeHeader& header, std::uint64_t length) {
  if (header.certificates_size == 0) return Signature::none;
  const std::uint64_t end = std::uint64_t{header.certificates_at} + header.certificates_size;
  return end <= length ? Signature::inside : Signature::past_end;
}

void add_to_pe_sum(std::uint64_t* sum, const unsigned char* p, std::size_t n) {
  std::uint64_t s = 0;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) s += p[i] | std::uint32_t{p[i + 1]} << 8;
  if (i < n) s += p[i];  // the last byte of a file of odd length, its word's high byte zero
  *sum += s;
}

std::uint32_t pe_checksum(std::uint64_t sum, std::uint64_t length, const PeHeader& header) {
  // The words summed with their carries folded back in, the CheckSum field's among them; then
  // the field's two halves taken out again, each with its borrow, as Windows does. So a sum of
  // the other words whose fold is 0xFFFF comes to 0, not 0xFFFF: both stand for zero in this
  // arithmetic, and a header holds the one Windows wrote. (Windows takes out the field's value
  // as two words even where the field stands at an odd offset; no loaded program has one.)
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  std::uint32_t s = static_cast<std::uint32_t>(sum);
  for (const std::uint32_t half : {header.stored & 0xFFFF, header.stored >> 16}) {
    s = s >= half ? s - half : ((s - half) & 0xFFFF) - 1;
  }
  return static_cast<std::uint32_t>(s + length);
}
