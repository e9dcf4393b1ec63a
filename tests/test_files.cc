/*
 * Makes a scratch folder named after the running test and reads or writes whole files through C
 * stdio; a failure in either prints the path and aborts.
 */
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string fresh_dir() {
  static int serial = 0;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "jabset-";
  name += info != nullptr ? info->name() : "test";
  for (char& c : name) {
    // A parameterised test has '/' in its name, which would otherwise split the folder name into
    // nested folders.
    if (c == '/') c = '_';
  }
  fs::path dir = fs::path(testing::TempDir()) / (name + "-" + std::to_string(++serial));
  std::error_code ec;
  // The serial restarts with the program, so names recur between runs and old contents must go
  // first. An error here can be ignored: create_directories returns false for a folder that still
  // exists, and that aborts.
  fs::remove_all(dir, ec);
  if (!fs::create_directories(dir, ec)) {
    std::fprintf(stderr, "cannot create %s\n", dir.string().c_str());
    std::abort();
  }
  return dir.string();
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The null test comes first so fclose never gets a null pointer; fclose still runs after a short
  // write, and its own failure counts because it flushes.
  if (f == nullptr || std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

Bytes read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  Bytes bytes;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool ok = !std::ferror(f);
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  return bytes;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}
