// Real faults on the command's target: failed system calls injected by strace, and a short
// write under a file size limit. Whatever fails, the command never reports a success it did not
// achieve, never changes a byte outside the slot and never changes the file's length.
#include <gtest/gtest.h>

#include <filesystem>

#include "inoculation/layout.h"
#include "tests/messages.h"
#include "tests/process.h"
#include "tests/target_files.h"

namespace {

constexpr std::size_t kLength = at(2, 0);
constexpr std::size_t kMarkerAt = at(1, 100);

TEST(Faults, FirstFailedCallOfEachKind) {
  if (!strace_works())
    GTEST_SKIP() << "strace is missing, or cannot trace here (apt-get install strace)";
  enum After { kOld, kOldOrNew };
  struct Case {
    const char* call;
    int status;
    After after;
  };
  const Case cases[] = {
      // The first read is the header's: an incomplete header copy is never written.
      {"read", kNotFound, kOld},
      {"lseek", kWriteFailed, kOld},
      {"write", kWriteFailed, kOldOrNew},
      // The slot was flushed before the close failed: its bytes may be there, but no success.
      {"close", kWriteFailed, kOldOrNew},
  };
  const Bytes old = target_file(kLength, {kMarkerAt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string path = fresh_dir() + "/PROG.EXE";
    write_file(path, old);
    const RunResult r = run(with_fault(path, c.call, 1, "/dev/null", {kJabset, path}));
    EXPECT_EQ(r.err, banner() + outcome_line(c.status, path));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    const Bytes after = read_file(path);
    EXPECT_TRUE(after == old || (c.after == kOldOrNew && after == inoculated(old, kMarkerAt)));
  }
}

TEST(Faults, ShortWriteIsAFailedWrite) {
  // A file size limit inside the slot makes the kernel write only the slot's first bytes.
  const std::string path = fresh_dir() + "/PROG.EXE";
  write_file(path, target_file(kLength, {kMarkerAt}));
  RunOptions limited;
  limited.file_size = static_cast<long>(kMarkerAt + kMarkerSize + 10);
  const RunResult r = run({kJabset, path}, limited);
  EXPECT_EQ(r.err, banner() + outcome_line(kWriteFailed, path));
  EXPECT_EQ(r.status, kWriteFailed);
  EXPECT_EQ(read_file(path).size(), kLength);
}

// Fails each call the command makes on its target in turn, the first, the second and so on,
// until a run goes through with no fault injected.
TEST(Faults, SweepNeverLiesOrCorrupts) {
  if (!strace_works())
    GTEST_SKIP() << "strace is missing, or cannot trace here (apt-get install strace)";
  struct Target {
    const char* what;
    std::size_t marker;
  };
  // More than two of the stream's 64 KiB reads: the inner slot lies in the second read, and the
  // crossing slot's block straddles the first two.
  constexpr std::size_t kSweepLength = at(300, 100);
  const Target targets[] = {{"inner slot", at(200, 200)},
                            {"slot across a block's end", at(127, 490)}};
  const char* const calls[] = {"openat", "%stat", "read", "lseek", "write", "close"};
  const std::string dir = fresh_dir();
  const std::string path = dir + "/PROG.EXE";
  const std::string log = dir + "/strace.log";

  for (const Target& t : targets) {
    const Bytes old = target_file(kSweepLength, {t.marker});
    const Bytes now = inoculated(old, t.marker);
    for (const char* call : calls) {
      bool faulted = true;
      for (int when = 1; faulted; ++when) {
        SCOPED_TRACE(std::string(t.what) + ", " + call + " #" + std::to_string(when));
        ASSERT_LT(when, 100) << "the faults never ran out";
        write_file(path, old);
        const RunResult r = run(with_fault(path, call, when, log, {kJabset, path}));
        faulted = read_file(log).find("(INJECTED)") != std::string::npos;
        const Bytes after = read_file(path);

        EXPECT_EQ(r.out, "");
        EXPECT_EQ(after.size(), old.size());
        if (!faulted || r.status == 0) {
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
          EXPECT_TRUE(after == now) << "inoculated, but the file is not as it must be";
        } else {
          EXPECT_TRUE(r.err.rfind(banner() + "ERROR: ", 0) == 0) << r.err;
          EXPECT_EQ(r.err.find('\n', banner().size()), r.err.size() - 1) << "one line: " << r.err;
          EXPECT_TRUE(after == old || after == now) << "a failed run changed other bytes";
        }
      }
    }
  }
}

// jabcheck opens its file for reading only, and neither its bytes nor its time change.
TEST(Faults, CheckNeverWrites) {
  if (!strace_works())
    GTEST_SKIP() << "strace is missing, or cannot trace here (apt-get install strace)";
  const std::string dir = fresh_dir();
  const std::string path = dir + "/PROG.EXE";
  const std::string log = dir + "/strace.log";
  const Bytes bytes = target_file(kLength, {kMarkerAt});
  write_file(path, bytes);
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(path, when);

  const RunResult r = run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log, "-P",
                           path, kJabcheck, path});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const std::string calls = read_file(log);
  EXPECT_NE(calls.find("O_RDONLY"), std::string::npos) << calls;
  for (const char* writing : {"O_RDWR", "O_WRONLY", "O_TRUNC", "O_CREAT", "write("}) {
    EXPECT_EQ(calls.find(writing), std::string::npos) << writing << " in " << calls;
  }
  EXPECT_TRUE(read_file(path) == bytes);
  EXPECT_TRUE(std::filesystem::last_write_time(path) == when);
}

}  // namespace
