// A sparse file over 5 GiB whose marker lies past 4 GiB is inoculated like any other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "inoculation/layout.h"
#include "tests/command.h"
#include "tests/process.h"

namespace {

constexpr off_t kGiB = off_t{1} << 30;
constexpr off_t kLength = 5 * kGiB + 300;
// Block offset 100 of the first scan block that starts past 4 GiB.
constexpr off_t kMarkerAt =
    static_cast<off_t>(kHeaderCopySize) + (4 * kGiB / kScanBlockSize + 1) * kScanBlockSize + 100;

const char kHeader[] = "0123456789abcdefghijklmnopqrstuv";
static_assert(sizeof kHeader - 1 == kHeaderCopySize, "the header fills the slot");

void pwrite_all(int fd, const void* data, std::size_t size, off_t at) {
  ASSERT_EQ(pwrite(fd, data, size, at), static_cast<ssize_t>(size));
}

std::string pread_string(int fd, std::size_t size, off_t at) {
  std::string s(size, '\0');
  EXPECT_EQ(pread(fd, &s[0], size, at), static_cast<ssize_t>(size));
  return s;
}

TEST(LargeFile, MarkerPastFourGiB) {
  const std::string path = fresh_dir() + "/big.exe";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  ASSERT_EQ(ftruncate(fd, kLength), 0);
  pwrite_all(fd, kHeader, kHeaderCopySize, 0);
  pwrite_all(fd, "$WARD$", kMarkerSize, kMarkerAt);
  ASSERT_EQ(std::fclose(f), 0);

  const RunResult r = run({kJabset, path});
  EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
  EXPECT_EQ(r.status, 0);

  f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_size, kLength);
  EXPECT_EQ(pread_string(fileno(f), kMarkerSize + kHeaderCopySize + 1, kMarkerAt),
            std::string("$WARD$") + kHeader + '\0');
  EXPECT_EQ(pread_string(fileno(f), 1, kMarkerAt - 1), std::string(1, '\0'));
  std::fclose(f);
  std::remove(path.c_str());
}

}  // namespace
