// Target files for the tests: scratch folders, whole-file reads and writes, block offsets, and
// one builder of files with markers where a test wants them. Paths are UTF-8, as the commands
// take them.
#ifndef JABSET_TESTS_TARGET_FILES_H_
#define JABSET_TESTS_TARGET_FILES_H_

#include <string>
#include <vector>

#include "inoculation/layout.h"

using Bytes = std::string;

/// Creates a new, empty folder under a unique name and returns its path; removed at exit.
std::string fresh_folder();

/// A copy of the program file, under its own name, in a fresh scratch folder; returns its path.
std::string fresh_copy(const std::string& program);

/// Replaces the file's contents with bytes; aborts the test program when that fails.
void write_file(const std::string& path, const Bytes& bytes);

/// The file's whole contents; aborts the test program when it cannot be read.
Bytes read_file(const std::string& path);

/// Whether anything exists at path.
bool exists(const std::string& path);

/// The file offset of block offset j in scan block k.
constexpr std::size_t at(std::size_t k, std::size_t j) {
  return kHeaderCopySize + k * kScanBlockSize + j;
}

enum Fill { kPattern, kZeros };

/// A file of length bytes: a header of its own, a body without '$' (or of zero bytes), and the
/// marker at each given offset, as far as it fits.
Bytes target_file(std::size_t length, const std::vector<std::size_t>& markers,
                  Fill fill = kPattern);

/// The file as it must stand after inoculation, the header copied behind the marker at marker.
Bytes inoculated(Bytes file, std::size_t marker);

/// Where two files first differ, for a readable failure message; empty when they are equal.
std::string difference(const Bytes& want, const Bytes& got);

#endif  // JABSET_TESTS_TARGET_FILES_H_
