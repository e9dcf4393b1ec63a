/*
 * Gives tests private scratch folders, whole-file reads and writes, and file images built in
 * memory to compare with. Folders from fresh_folder go on one shared list that an exit handler
 * walks to delete them; fresh_copy builds on it, so its copies go too. read_file and write_file
 * abort the program on failure instead of returning an error.
 */
#include "tests/target_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every scratch folder this test program made; removed when it ends.
std::vector<fs::path>& made() {
  static std::vector<fs::path> dirs;
  return dirs;
}

// Runs as an exit handler, where an escaping exception would terminate the program, so errors land
// in ec and the next folder still gets its turn.
void remove_made() {
  for (const fs::path& folder : made()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

[[noreturn]] void die(const char* what, const std::string& path) {
  std::fprintf(stderr, "%s %s\n", what, path.c_str());
  std::abort();
}

}  // namespace

std::string fresh_folder() {
  // A name nobody else uses, made atomically (the folder must not exist yet): test programs
  // running side by side, or as another user, never share one.
  static std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::random_device{}());
  // Calling made() first builds the static list before the handler is registered. Exit work runs
  // in reverse order, so remove_made still finds the list alive.
  if (made().empty()) std::atexit(remove_made);
  const fs::path temp = fs::u8path(testing::TempDir());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "jabset-%016llx", static_cast<unsigned long long>(random()));
    const fs::path folder = temp / name;
    std::error_code ec;
    if (fs::create_directory(folder, ec)) {
      made().push_back(folder);
      return folder.u8string();
    }
  }
  die("cannot make a scratch folder in", testing::TempDir());
}

std::string fresh_copy(const std::string& program) {
  const fs::path copy = fs::u8path(fresh_folder()) / fs::u8path(program).filename();
  fs::copy_file(fs::u8path(program), copy);
  return copy.u8string();
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a late write error is still caught by the check below.
  f.close();
  if (!f) die("cannot write", path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(fs::u8path(path), std::ios::binary);
  if (!f) die("cannot read", path);
  Bytes bytes;
  char buf[4096];
  // A short last chunk makes read fail but is counted by gcount: 5000 bytes arrive as 4096, then
  // 904, then 0, which ends the loop.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(f.gcount()));
  }
  if (f.bad()) die("cannot read", path);
  return bytes;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::u8path(path), ec));
}

Bytes target_file(std::size_t length, const std::vector<std::size_t>& markers, Fill fill) {
  Bytes bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    if (i < kHeaderCopySize) {
      bytes[i] = static_cast<char>(0xA0 + i);
    } else if (fill == kPattern) {
      const char c = static_cast<char>((i * 37 + 11) % 256);
      // At offset 229 the formula gives 8484, which is 36 modulo 256, the code of '$'.
      bytes[i] = c == '$' ? '#' : c;
    }
  }
  for (std::size_t m : markers) {
    for (std::size_t i = 0; i < kMarkerSize && m + i < length; ++i) {
      bytes[m + i] = static_cast<char>(kMarker[i]);
    }
  }
  return bytes;
}

Bytes inoculated(Bytes file, std::size_t marker) {
  // Takes out as many bytes as it puts in, so the length holds only if a full header's worth
  // follows the marker.
  file.replace(marker + kMarkerSize, kHeaderCopySize, file, 0, kHeaderCopySize);
  return file;
}

std::string difference(const Bytes& want, const Bytes& got) {
  if (want == got) return "";
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  return "lengths " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ", first difference at offset " + std::to_string(i);
}
