// A file's bytes as the readers of its headers and tables take them: at any offset, never past
// its end, and its numbers in either byte order.
#ifndef JABSET_FORMATS_FILE_BYTES_H_
#define JABSET_FORMATS_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>

/// Reads up to n bytes of the file from offset into buffer; how many it read (fewer at the end of
/// the file, and none once reading failed, which it tells its caller by other means).
using ReadAt = std::size_t (*)(std::uint64_t offset, unsigned char* buffer, std::size_t n,
                               void* context);

/// The n bytes of the file at offset where they are in memory already, or null: a reader may
/// look at them there instead of reading them again.
using ViewAt = const unsigned char* (*)(std::uint64_t offset, std::size_t n, void* context);

/// A file through its ReadAt.
struct FileAt {
  ReadAt read_at;
  void* context;
  std::uint64_t length;  // the file's, as the system gave it before the reading began
  ViewAt view_at;        // null when nothing is held
};

/// Whether the file holds n bytes at offset, read into buffer.
inline bool read_exactly(const FileAt& file, std::uint64_t offset, unsigned char* buffer,
                         std::size_t n) {
  return file.read_at(offset, buffer, n, file.context) == n;
}

/// The n bytes at offset where the file holds them in memory, or null.
inline const unsigned char* view_of(const FileAt& file, std::uint64_t offset, std::size_t n) {
  return file.view_at != nullptr ? file.view_at(offset, n, file.context) : nullptr;
}

/// Whether bytes bytes from offset end within the file's length (64 bits cannot overflow here).
inline bool within(const FileAt& file, std::uint64_t offset, std::uint64_t bytes) {
  return offset <= file.length && bytes <= file.length - offset;
}

/// The number of bytes bytes at p, little- or big-endian.
inline std::uint64_t number_at(const unsigned char* p, std::size_t bytes, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[big_endian ? i : bytes - 1 - i];
  return v;
}

#endif  // JABSET_FORMATS_FILE_BYTES_H_
