// What jabcheck tells of a Windows program file (PE): whether its header CheckSum still matches
// the file, and whether it carries a signature. The inoculator writes as it always does; these
// only explain what an inoculation does to such a file.
#ifndef JABSET_INOCULATION_PE_H_
#define JABSET_INOCULATION_PE_H_

#include <cstddef>
#include <cstdint>

/// A PE file's headers are looked for in its first half MiB only.
inline constexpr std::size_t kPeHeadersWithin = std::size_t{1} << 19;

struct PeHeader {
  bool is_pe;                       // "MZ", and "PE\0\0" where e_lfanew points, with a whole header
  std::uint64_t checksum_at;        // the file offset of the CheckSum field
  std::uint32_t stored;             // the CheckSum the header holds
  std::uint32_t certificates_at;    // the certificate table's file offset
  std::uint32_t certificates_size;  // and its size in bytes: 0 when the header names none
};

enum class Signature {
  none,      // the header names no certificate table
  inside,    // the table lies wholly in the file: it is signed
  past_end,  // the table runs past the file's end (a signed file cut back, say)
};

/// What the file, of length bytes, holds of the certificate table its header names.
Signature signature_of(const PeHeader& header, std::uint64_t length);

/// What the file's first n bytes at p say of it as a PE file; never reads past them, and a
/// header that they do not hold whole (cut short, or malformed) makes no PE file.
PeHeader read_pe_header(const unsigned char* p, std::size_t n);

/// Adds the n bytes at p to the running sum of a PE checksum, which counts 16-bit words from the
/// file's start: p stands at an even file offset.
void add_to_pe_sum(std::uint64_t* sum, const unsigned char* p, std::size_t n);

/// The PE checksum of a file of length bytes whose bytes, all of them, went into sum, as Windows
/// computes it: the carries folded in, the CheckSum field's two words taken out again, the
/// length added.
std::uint32_t pe_checksum(std::uint64_t sum, std::uint64_t length, const PeHeader& header);

#endif  // JABSET_INOCULATION_PE_H_
