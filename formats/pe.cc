#include "formats/pe.h"

#include <initializer_list>

namespace {

// The layout of a PE file's headers, as far as jabcheck reads them.
constexpr std::uint64_t kNewHeaderAt = 0x3C;  // e_lfanew, in the MS-DOS header
constexpr std::size_t kCoffSize = 24;         // "PE\0\0" and the COFF file header
// In the COFF file header, from "PE\0\0".
constexpr std::size_t kSectionCountAt = 6;
constexpr std::size_t kSymbolsAt = 12;
constexpr std::size_t kSymbolCountAt = 16;
constexpr std::size_t kOptionalSizeAt = 20;
constexpr std::size_t kSymbolSize = 18;
// In the optional header.
constexpr std::uint64_t kPe32 = 0x10B;
constexpr std::uint64_t kPe32Plus = 0x20B;
constexpr std::size_t kChecksumAt = 64;            // PE32 and PE32+ alike
constexpr std::size_t kPe32Directories = 96;       // where the data directories begin, PE32
constexpr std::size_t kPe32PlusDirectories = 112;  // and PE32+
constexpr std::size_t kCertificateEntry = 4;       // the data directory of the certificate table
constexpr std::size_t kDirectorySize = 8;          // an address and a size
// The optional header as far as it is read: up to the certificate table's entry.
constexpr std::size_t kOptionalRead =
    kPe32PlusDirectories + (kCertificateEntry + 1) * kDirectorySize;

std::uint64_t le(const unsigned char* p, std::size_t bytes) { return number_at(p, bytes, false); }

std::uint32_t le32(const unsigned char* p) { return static_cast<std::uint32_t>(le(p, 4)); }

}  // namespace

PeHeaders read_pe_headers(const FileAt& file) {
  PeHeaders h = {};
  unsigned char mz[2];
  unsigned char at[4];
  if (!read_exactly(file, 0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z' ||
      !read_exactly(file, kNewHeaderAt, at, sizeof at)) {
    return h;
  }
  const std::uint64_t pe = le(at, sizeof at);
  h.located = true;
  h.at = pe;
  unsigned char coff[kCoffSize + 2];
  static_assert(sizeof coff == kPeSignatureRead, "the signature's read is all that tells PE");
  if (!read_exactly(file, pe, coff, sizeof coff) || coff[0] != 'P' || coff[1] != 'E' ||
      coff[2] != 0 || coff[3] != 0) {
    return h;
  }
  const std::uint64_t magic = le(coff + kCoffSize, 2);
  if (magic != kPe32 && magic != kPe32Plus) return h;
  h.is_pe = true;
  h.plus = magic == kPe32Plus;
  h.section_count = static_cast<std::uint32_t>(le(coff + kSectionCountAt, 2));
  h.symbols = le(coff + kSymbolsAt, 4);
  h.strings = h.symbols + le(coff + kSymbolCountAt, 4) * kSymbolSize;
  const std::uint64_t optional = pe + kCoffSize;
  const std::uint32_t optional_size = static_cast<std::uint32_t>(le(coff + kOptionalSizeAt, 2));
  h.optional_size = optional_size;
  h.section_table = optional + optional_size;
  unsigned char o[kOptionalRead] = {};
  const std::size_t read =
      optional_size < sizeof o ? static_cast<std::size_t>(optional_size) : sizeof o;
  unsigned char last;
  static_assert(kLeastOptionalSize == kChecksumAt + 4, "the CheckSum ends the least header");
  if (optional_size < kLeastOptionalSize || !read_exactly(file, optional, o, read) ||
      !read_exactly(file, h.section_table - 1, &last, 1)) {
    return h;
  }
  h.whole = true;
  h.checksum_at = optional + kChecksumAt;
  h.stored = le32(o + kChecksumAt);
  // The count of data directories stands just before them.
  const std::uint64_t directories = h.plus ? kPe32PlusDirectories : kPe32Directories;
  const std::uint64_t entry = directories + kCertificateEntry * kDirectorySize;
  if (entry + kDirectorySize <= optional_size && le32(o + directories - 4) > kCertificateEntry) {
    // Of all the data directories, the certificate table's alone holds a file offset.
    h.certificates_at = le32(o + entry);
    h.certificates_size = le32(o + entry + 4);
  }
  return h;
}

Signature signature_of(const PeHeaders& header, std::uint64_t length) {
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

std::uint32_t pe_checksum(std::uint64_t sum, std::uint64_t length, const PeHeaders& header) {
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
