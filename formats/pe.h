// A Windows program file's (PE's) headers, read once for what jabcheck tells of it: where its
// section table lies, whether its header CheckSum still matches the file, and whether it carries
// a signature. The inoculator writes as it always does; these only explain what an inoculation
// does to such a file. The reader of its section table is kPeReader (reader.h).
#ifndef JABSET_FORMATS_PE_H_
#define JABSET_FORMATS_PE_H_

#include <cstddef>
#include <cstdint>

#include "formats/file_bytes.h"

struct PeHeaders {
  // "MZ", and "PE\0\0" where e_lfanew points, with the COFF header whole and the optional
  // header's magic that of PE32 or PE32+.
  bool is_pe;
  bool plus;  // PE32+
  // Where "PE\0\0" should stand, when the file holds e_lfanew (located), PE file or not.
  bool located;
  std::uint64_t at;
  std::uint32_t section_count;  // NumberOfSections
  std::uint32_t optional_size;  // SizeOfOptionalHeader
  std::uint64_t section_table;  // its file offset, behind the optional header
  std::uint64_t symbols;        // the COFF symbol table's file offset, or 0 for none
  std::uint64_t strings;        // the COFF string table's, right behind the symbols
  // The optional header lies whole in the file and holds the CheckSum: then the fields after it
  // are the file's.
  bool whole;
  std::uint64_t checksum_at;        // the file offset of the CheckSum field
  std::uint32_t stored;             // the CheckSum the header holds
  std::uint32_t certificates_at;    // the certificate table's file offset
  std::uint32_t certificates_size;  // and its size in bytes: 0 when the header names none
};

/// The headers of the file, read from it: is_pe false when it is no PE file.
PeHeaders read_pe_headers(const FileAt& file);

/// What jabcheck tells of a PE file beside its sections.
struct PeFacts {
  PeHeaders headers;
  std::uint64_t sum;       // the file's words summed so far, as the scan reads them
  std::uint32_t computed;  // its CheckSum as computed, once the whole file is read
};

/// Whether the CheckSum and signature of a file with these headers are told: its optional
/// header lies whole in the file.
inline bool pe_header_told(const PeHeaders& h) { return h.whole; }

/// The bytes of the MS-DOS header, which e_lfanew ends: a PE file's own, and read of every file
/// that begins with "MZ".
inline constexpr std::uint64_t kMsDosHeaderSize = 0x40;

/// The bytes read where "PE\0\0" should stand to tell a PE file: the signature, the COFF file
/// header and the optional header's magic.
inline constexpr std::uint64_t kPeSignatureRead = 26;

/// The least optional header that holds the CheckSum.
inline constexpr std::uint32_t kLeastOptionalSize = 68;

enum class Signature {
  none,      // the header names no certificate table
  inside,    // the table lies wholly in the file: it is signed
  past_end,  // the table runs past the file's end (a signed file cut back, say)
};

/// What the file, of length bytes, holds of the certificate table its header names.
Signature signature_of(const PeHeaders& headers, std::uint64_t length);

/// Adds the n bytes at p to the running sum of a PE checksum, which counts 16-bit words from the
/// file's start: p stands at an even file offset.
void add_to_pe_sum(std::uint64_t* sum, const unsigned char* p, std::size_t n);

/// The PE checksum of a file of length bytes whose bytes, all of them, went into sum, as Windows
/// computes it: the carries folded in, the CheckSum field's two words taken out again, the
/// length added.
std::uint32_t pe_checksum(std::uint64_t sum, std::uint64_t length, const PeHeaders& headers);

#endif  // JABSET_FORMATS_PE_H_
