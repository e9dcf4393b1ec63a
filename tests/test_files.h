// Small file helpers for the tests: fresh scratch folders and whole-file reads and writes.
#ifndef JABSET_TESTS_TEST_FILES_H_
#define JABSET_TESTS_TEST_FILES_H_

#include <string>

using Bytes = std::string;

/// Creates a new, empty folder for one test and returns its path.
std::string fresh_dir();

/// Replaces the file's contents with bytes; aborts the test program when that fails.
void write_file(const std::string& path, const Bytes& bytes);

/// The file's whole contents; aborts the test program when it cannot be read.
Bytes read_file(const std::string& path);

/// Whether anything exists at path.
bool exists(const std::string& path);

#endif  // JABSET_TESTS_TEST_FILES_H_
