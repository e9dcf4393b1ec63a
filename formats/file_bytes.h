// A file's bytes as the readers of its headers and tables take them: at any offset, never past
// its end, and its numbers in either byte order.
#ifndef JABSET_INOCULATION_FILE_BYTES_H_
#define JABSET_INOCULATION_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>

/// Reads up to n bytes of the file from offset into buffer; how many it read (fewer at the end of
/// the file, and none once reading failed, which it tells its caller by other means).
using ReadAt = std::size_t (*)(std::uint64_t offset, unsigned char* buffer, std::size_t n,
                               void* context);

/// A file through its ReadAt.
struct FileAt {
  ReadAt read_at;
  void* context;
};

/// Whether the file holds n bytes at offset, read into buffer.
inline bool read_exactly(const FileAt& file, std::uint64_t offset, unsigned char* buffer,
                         std::size_t n) {
  return file.read_at(offset, buffer, n, file.context) == n;
}

/// The number of bytes bytes at p, little- or big-endian.
inline std::uint64_t number_at(const unsigned char* p, std::size_t bytes, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[big_endian ? i : bytes - 1 - i];
  return v;
}

#endif  // JABSET_INOCULATION_FILE_BYTES_H_
