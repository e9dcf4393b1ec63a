// Real faults on the command's target: failed system calls injected by strace, and a short
// write under a file size limit. Whatever fails, the command never reports a success it did not
// achieve, never changes a byte outside the slot and never changes the file's length.
#include <gtest/gtest.h>

#include <filesystem>

#include "inoculation/block_search.h"
#include "inoculation/layout.h"
#include "tests/messages.h"
#include "tests/process.h"
#include "tests/target_files.h"

namespace {

constexpr std::size_t kLength = at(2, 0);
constexpr std::size_t kMarkerAt = at(1, 100);

// Tests that fail system calls through strace, which some machines lack and some sandboxes stop.
class Traced : public testing::Test {
 protected:
  void SetUp() override {
    if (!strace_works()) {
      GTEST_SKIP() << "strace is missing, or cannot trace here (apt-get install strace)";
    }
  }
};

// Runs command with the 1st, 2nd, ... call of the kind call on path failed, until a run has no
// fault left to fail; before each run, setup(); after it, check(result, whether it was failed).
template <typename Setup, typename Check>
void sweep(const std::string& path, const char* call, const std::vector<std::string>& command,
           Setup setup, Check check) {
  const std::string log = path + ".strace";
  bool faulted = true;
  for (int when = 1; faulted; ++when) {
    SCOPED_TRACE(std::string(call) + " #" + std::to_string(when));
    ASSERT_LT(when, 100) << "the faults never ran out";
    setup();
    const RunResult r = run(with_fault(path, call, when, log, command));
    faulted = read_file(log).find("(INJECTED)") != std::string::npos;
    check(r, faulted);
  }
}

TEST_F(Traced, FirstFailedCallOfEachKind) {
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
      // The slot was written before the close failed: its bytes may be there, but no success.
      {"close", kWriteFailed, kOldOrNew},
  };
  const Bytes old = target_file(kLength, {kMarkerAt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string path = fresh_folder() + "/PROG.EXE";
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
  // A file size limit inside the slot makes the kernel write only the slot's first bytes. The
  // slot lies deep enough that the limit leaves room for a coverage build's counter files.
  constexpr std::size_t kDeep = at(300, 100);
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes before = target_file(at(301, 0), {kDeep});
  write_file(path, before);
  RunOptions limited;
  limited.file_size = static_cast<long>(kDeep + kMarkerSize + 10);
  const RunResult r = run({kJabset, path}, limited);
  EXPECT_EQ(r.err, banner() + outcome_line(kWriteFailed, path));
  EXPECT_EQ(r.status, kWriteFailed);
  const Bytes after = read_file(path);
  EXPECT_EQ(after.size(), before.size());
  // Only the slot's first 10 bytes can have reached the file; nothing else changed.
  EXPECT_EQ(after.substr(0, kDeep + kMarkerSize), before.substr(0, kDeep + kMarkerSize));
  EXPECT_EQ(after.substr(kDeep + kMarkerSize + 10), before.substr(kDeep + kMarkerSize + 10));
}

// Fails each call the command makes on its target in turn, the first, the second and so on,
// until a run goes through with no fault injected.
TEST_F(Traced, SweepNeverLiesOrCorrupts) {
  struct Target {
    const char* what;
    std::size_t marker;
  };
  // More than two of the pass's reads: the inner slot lies in the second read, and the
  // crossing slot's block straddles the first two.
  constexpr std::size_t kSweepLength = at(2 * kReadBlocks + 44, 100);
  const Target targets[] = {{"inner slot", at(kReadBlocks + 72, 200)},
                            {"slot across a block's end", at(kReadBlocks - 1, 490)}};
  const char* const calls[] = {"openat", "%stat", "%fstat", "fcntl",
                               "read",   "lseek", "write",  "close"};
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";

  for (const Target& t : targets) {
    const Bytes old = target_file(kSweepLength, {t.marker});
    const Bytes now = inoculated(old, t.marker);
    for (const char* call : calls) {
      SCOPED_TRACE(t.what);
      sweep(
          path, call, {kJabset, path}, [&] { write_file(path, old); },
          [&](const RunResult& r, bool faulted) {
            const Bytes after = read_file(path);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(after.size(), old.size());
            if (!faulted || r.status == 0) {
              EXPECT_EQ(r.status, 0);
              EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
              EXPECT_TRUE(after == now) << "inoculated, but the file is not as it must be";
            } else {
              EXPECT_TRUE(r.err.rfind(banner() + "ERROR: ", 0) == 0) << r.err;
              EXPECT_EQ(r.err.find('\n', banner().size()), r.err.size() - 1)
                  << "one line: " << r.err;
              EXPECT_TRUE(after == old || after == now) << "a failed run changed other bytes";
            }
          });
    }
  }
}

// Every call jabcheck makes on its file, failed in turn: a failure is trouble (status 2, one line
// on stderr naming the file, no outcome line), never a report that passes for a whole one.
TEST_F(Traced, CheckSweep) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  write_file(path, inoculated(target_file(at(300, 0), {at(200, 200)}), at(200, 200)));
  const std::string whole = run({kJabcheck, path}).out;
  ASSERT_NE(whole.find("outcome inoculated"), std::string::npos) << whole;
  for (const char* call : {"openat", "%fstat", "fcntl", "read", "close"}) {
    sweep(
        path, call, {kJabcheck, path}, [] {},
        [&](const RunResult& r, bool faulted) {
          if (!faulted || r.status == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, whole);
            EXPECT_EQ(r.err, "");
          } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out.find("outcome"), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.rfind("jabcheck: cannot ", 0) == 0) << r.err;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
          }
        });
  }
}

// jabcheck opens its file for reading only, and neither its bytes nor its time change.
TEST_F(Traced, CheckNeverWrites) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  const std::string log = folder + "/strace.log";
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

// Output that cannot be written: a full disk under a build log. The inoculator's work stands
// (its status says what it did); jabcheck's report that did not reach its reader is trouble.
TEST(Faults, FullOutput) {
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes bytes = target_file(kLength, {kMarkerAt});
  write_file(path, bytes);
  RunOptions full_err;
  full_err.err_to = "/dev/full";
  EXPECT_EQ(run({kJabset, path}, full_err).status, kInoculated);
  EXPECT_TRUE(read_file(path) == inoculated(bytes, kMarkerAt));

  // A short report fails at the last flush; a long one already while it is written.
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < 200; ++k) many.push_back(at(k, 0));
  for (const Bytes& file : {bytes, target_file(at(200, 0), many)}) {
    write_file(path, file);
    RunOptions full_out;
    full_out.out_to = "/dev/full";
    const RunResult r = run({kJabcheck, path}, full_out);
    EXPECT_EQ(r.err, "jabcheck: cannot write the report on " + path + "\n");
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
