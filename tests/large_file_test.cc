// A sparse file over 5 GiB whose marker lies past 4 GiB is inoculated like any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "inoculation/layout.h"
#include "tests/messages.h"
#include "tests/process.h"
#include "tests/target_files.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kLength = 5 * kGiB + 300;
// Block offset 100 of the first scan block that starts past 4 GiB.
constexpr std::uint64_t kMarkerAt =
    kHeaderCopySize + (4 * kGiB / kScanBlockSize + 1) * kScanBlockSize + 100;

const std::string kHeader = "0123456789abcdefghijklmnopqrstuv";

void put(const std::string& path, std::uint64_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

std::string get(const std::string& path, std::uint64_t at, std::size_t size) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  std::string bytes(size, '\0');
  f.read(&bytes[0], static_cast<std::streamsize>(size));
  EXPECT_TRUE(f.good());
  return bytes;
}

TEST(LargeFile, MarkerPastFourGiB) {
  ASSERT_EQ(kHeader.size(), kHeaderCopySize);
  const std::string path = fresh_folder() + "/big.exe";
  write_file(path, kHeader);
  std::filesystem::resize_file(path, kLength);  // the rest reads as zero bytes, taking no space
  put(path, kMarkerAt, "$WARD$");

  const RunResult r = run({kJabset, path});
  EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
  EXPECT_EQ(r.status, 0);

  EXPECT_EQ(std::filesystem::file_size(path), kLength);
  EXPECT_EQ(get(path, kMarkerAt - 1, 1 + kMarkerSize + kHeaderCopySize + 1),
            std::string(1, '\0') + "$WARD$" + kHeader + '\0');
  std::remove(path.c_str());
}

}  // namespace
