// Small file helpers for the tests: fresh scratch folders and whole-file reads and writes. Paths
// are UTF-8, as the commands take them.
#ifndef JABSET_TESTS_TEST_FILES_H_
#define JABSET_TESTS_TEST_FILES_H_

#include <string>

using Bytes = std::string;

/// Creates a new, empty folder under a unique name and returns its path; removed at exit.
std::string fresh_dir();

/// Replaces the file's contents with bytes; aborts the test program when that fails.
void write_file(const std::string& path, const Bytes& bytes);

/// The file's whole contents; aborts the test program when it cannot be read.
Bytes read_file(const std::string& path);

/// Whether anything exists at path.
bool exists(const std::string& path);

#endif  // JABSET_TESTS_TEST_FILES_H_
