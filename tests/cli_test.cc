// The command run as a process: exact bytes on stderr, nothing on stdout, the exit status, and
// what happens to the named files.
#include <gtest/gtest.h>

#include <filesystem>

#include "inoculation/layout.h"
#include "tests/process.h"
#include "tests/test_files.h"

namespace {

const std::string kJabset = JABSET_EXE;
const std::string kSelfcheck = SELFCHECK_EXE;
const std::string kBanner = "Brevanor Software Inncoulator For WARDLEX Programs.\n\n";
const std::string kUsage = "\nERROR: Use is:  JABSET <filename>\n";

// A 2-block program file with its marker at block offset 100 of block 1 (file offset 644).
constexpr std::size_t kMarkerAt = 644;
constexpr std::size_t kSlotAt = kMarkerAt + kMarkerSize;

Bytes program() {
  Bytes b(kHeaderCopySize + 2 * kScanBlockSize, '.');
  for (std::size_t i = 0; i < kHeaderCopySize; ++i) b[i] = static_cast<char>('A' + i);
  b.replace(kMarkerAt, kMarkerSize, "$WARD$");
  return b;
}

Bytes inoculated(Bytes b, std::size_t slot = kSlotAt) {
  b.replace(slot, kHeaderCopySize, b, 0, kHeaderCopySize);
  return b;
}

enum Status { kInoculated = 0, kNotFound = 1, kOpenFailed = 2, kWriteFailed = 3 };

TEST(Command, AnyArgumentCountButOneGivesUsage) {
  const std::string dir = fresh_dir();
  const std::string a = dir + "/a.exe", b = dir + "/b.exe", c = dir + "/c.exe";
  const std::vector<std::vector<std::string>> arg_lists = {{}, {a, b}, {a, b, c}, {"", ""}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    for (const std::string& f : {a, b, c}) write_file(f, program());
    std::vector<std::string> argv = {kJabset};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.err, kBanner + kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    for (const std::string& f : {a, b, c}) EXPECT_EQ(read_file(f), program());
  }
}

TEST(Command, OneLinePerOutcome) {
  enum Setup { kProgram, kNoMarker, kNothing, kFolder };
  struct Case {
    const char* name;  // joined to the scratch folder's path
    Setup setup;
    const char* line;  // the outcome line, %s standing for the name as given
    int status;
  };
  const Case cases[] = {
      {"/PROG.EXE", kProgram, "OKAY! Innoculated %s\n", kInoculated},
      {"/prog.exe", kNoMarker, "ERROR: Unable to locate self check code in %s\n", kNotFound},
      {"/missing.exe", kNothing, "ERROR: Unable to open %s for writing\n", kOpenFailed},
      {"/sub", kFolder, "ERROR: Unable to open %s for writing\n", kOpenFailed},
      {"/%s%n%x%%.exe", kProgram, "OKAY! Innoculated %s\n", kInoculated},
      {"/%n missing", kNothing, "ERROR: Unable to open %s for writing\n", kOpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fresh_dir() + c.name;
    const Bytes before = c.setup == kProgram ? program() : Bytes(1000, '.');
    if (c.setup == kProgram || c.setup == kNoMarker) write_file(path, before);
    if (c.setup == kFolder) std::filesystem::create_directory(path);

    const RunResult r = run({kJabset, path});
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_EQ(r.err, kBanner + line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    if (c.setup == kNothing) {
      EXPECT_FALSE(exists(path));
    } else if (c.setup != kFolder) {
      EXPECT_EQ(read_file(path), c.status == kInoculated ? inoculated(before) : before);
    }
  }
}

bool strace_works() { return run({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0; }

// Real failures of the calls the command makes on its target, injected by strace.
TEST(Command, FailedCallsAreNeverASuccess) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string path = fresh_dir() + "/PROG.EXE";
    write_file(path, program());
    const std::string call = c.call;
    const RunResult r = run({"strace", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + call,
                             "-e", "inject=" + call + ":error=EIO:when=1", kJabset, path});
    const std::string line = c.status == kWriteFailed
                                 ? "ERROR: Unable to write " + path + "\n"
                                 : "ERROR: Unable to locate self check code in " + path + "\n";
    EXPECT_EQ(r.err, kBanner + line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    const Bytes after = read_file(path);
    const bool old = after == program();
    EXPECT_TRUE(c.after == kOld ? old : old || after == inoculated(program()));
  }
}

TEST(Command, ShortWriteIsAFailedWrite) {
  // A file size limit inside the slot makes the kernel write only the slot's first bytes.
  const std::string path = fresh_dir() + "/PROG.EXE";
  write_file(path, program());
  RunLimits limits;
  limits.file_size = static_cast<long>(kSlotAt + 10);
  const RunResult r = run({kJabset, path}, limits);
  EXPECT_EQ(r.err, kBanner + "ERROR: Unable to write " + path + "\n");
  EXPECT_EQ(r.status, kWriteFailed);
  EXPECT_EQ(read_file(path).size(), program().size());
}

TEST(Example, FailsItsSelfCheckUntilInoculated) {
  const std::string copy = fresh_dir() + "/selfcheck";
  std::filesystem::copy_file(kSelfcheck, copy);
  const Bytes before = read_file(copy);

  RunResult r = run({copy});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos);

  r = run({kJabset, copy});
  ASSERT_EQ(r.err, kBanner + "OKAY! Innoculated " + copy + "\n");
  EXPECT_EQ(r.status, kInoculated);

  r = run({copy});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "selfcheck: self-check holds\n");

  // Only the slot behind the program's one marker changed.
  const std::size_t marker = before.find("$WARD$");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(before.find("$WARD$", marker + 1), std::string::npos);
  EXPECT_EQ(marker % 64, 0u);
  EXPECT_TRUE(read_file(copy) == inoculated(before, marker + kMarkerSize));
}

}  // namespace
