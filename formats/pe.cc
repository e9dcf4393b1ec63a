#include "formats/pe.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "formats/reader.h"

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
  static_assert(kLeastOptionalSize == kChecksumAt + 4, "the CheckSum ends the least header");
  if (optional_size < kLeastOptionalSize || !within(file, optional, optional_size) ||
      !read_exactly(file, optional, o, read)) {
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

namespace {

// The section table behind the optional header, as the headers place it; long names in the COFF
// string table, which begins with its own size.
constexpr std::size_t kSectionEntry = 40;
constexpr std::size_t kShortName = 8;
constexpr std::uint64_t kDiscardable = 0x02000000;

void read_pe(const FileAt& file, const unsigned char*, ProgramMap* map, FormatFacts* facts) {
  // The MS-DOS header, which holds where a PE file's headers are, is read of every such file.
  locate(map, 0, kMsDosHeaderSize, Part::headers);
  const PeHeaders& h = facts->pe.headers = read_pe_headers(file);
  // What is read to tell a PE file is structure whatever it tells: a write over "PE\0\0" would
  // leave a PE program that no longer says what it is, and reads as no PE file.
  if (!h.is_pe) {
    if (h.located) locate(map, h.at, kPeSignatureRead, Part::headers);
    map->state = TableState::not_a_program;
    return;
  }
  map->format = h.plus ? TableFormat::pe32_plus : TableFormat::pe32;
  // Where the headers place them, whatever else the headers hold.
  locate(map, h.at, std::max(h.section_table, h.at + kPeSignatureRead) - h.at, Part::headers);
  locate(map, h.section_table, std::uint64_t{h.section_count} * kSectionEntry, Part::section_table);
  // The string table's size, when the file holds it (else a long name read there is cut short).
  bool sized = false;
  std::uint64_t strings_size = 0;
  if (h.symbols != 0) {
    unsigned char size[4];
    sized = read_exactly(file, h.strings, size, sizeof size);
    if (sized) strings_size = le(size, 4);
    locate(map, h.strings, std::max<std::uint64_t>(strings_size, sizeof size), Part::section_names);
  }
  if (h.optional_size < kLeastOptionalSize) {
    fault(map, TableState::malformed,
          {"SizeOfOptionalHeader ", in_decimal(h.optional_size), ", below ",
           in_decimal(kLeastOptionalSize)});
    return;
  }
  map->programs = 1;
  map->program[0] = {{}, 0, file.length, 0, -1};
  for (std::uint64_t i = 0; i < h.section_count; ++i) {
    const std::uint64_t at = h.section_table + i * kSectionEntry;
    unsigned char e[kSectionEntry];
    if (!read_exactly(file, at, e, sizeof e)) {
      fault(map, TableState::cut_short,
            {"section header ", in_decimal(i), " ends at ", in_hex(at + kSectionEntry),
             ", past the end ", in_hex(file.length)});
      return;
    }
    char name[kSectionNameSize] = {};
    std::memcpy(name, e, kShortName);
    // A longer name stands in the COFF string table, as "/" and its offset there in decimal,
    // past the table's size and inside it.
    if (name[0] == '/' && name[1] != '\0' && h.symbols != 0) {
      std::uint64_t k = 0;
      bool digits = true;
      for (std::size_t d = 1; d < kShortName && name[d] != '\0'; ++d) {
        digits = digits && name[d] >= '0' && name[d] <= '9';
        k = k * 10 + static_cast<std::uint64_t>(name[d] - '0');
      }
      if (!digits) {
        fault(map, TableState::malformed,
              {"section header ", in_decimal(i), " names a long name by no decimal offset"});
        return;
      }
      if (k < 4 || (sized && k >= strings_size)) {
        fault(map, TableState::malformed,
              {"section header ", in_decimal(i), " long name at ", in_decimal(k),
               ", outside the string table's ", in_decimal(strings_size), " bytes"});
        return;
      }
      const std::uint64_t available = sized ? strings_size - k : kSectionNameSize - 1;
      if (!read_name(file, h.strings + k, available, name)) {
        fault(map, TableState::cut_short,
              {"section header ", in_decimal(i), " long name at ", in_hex(h.strings + k),
               " runs past the end ", in_hex(file.length)});
        return;
      }
    }
    note_name(map, name, 0);
    const std::uint64_t size = le(e + 16, 4);
    const std::uint64_t offset = le(e + 20, 4);
    if (size == 0 || offset == 0) continue;  // no bytes in the file (.bss)
    if (!add_section(map, name, offset, size, (le(e + 36, 4) & kDiscardable) == 0, 0)) return;
  }
  finish_sections(file, map);
}

// A PE file's checksum is summed over every byte, from the file's start, as the scan reads it.
void sum_pe(const unsigned char* p, std::size_t n, FormatFacts* facts) {
  if (pe_header_told(facts->pe.headers)) add_to_pe_sum(&facts->pe.sum, p, n);
}

void compute_pe_checksum(const FileAt&, const ProgramMap&, std::uint64_t length, unsigned char*,
                         FormatFacts* facts) {
  PeFacts& pe = facts->pe;
  if (pe_header_told(pe.headers)) pe.computed = pe_checksum(pe.sum, length, pe.headers);
}

}  // namespace

const Reader kPeReader = {read_pe, sum_pe, compute_pe_checksum};
