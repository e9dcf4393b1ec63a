// The command run as a process: exact bytes on stderr, nothing on stdout, the exit status, and
// what happens to the named files.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The outcome line for a status, with the name exactly as given.
std::string outcome_line(int status, const std::string& name) {
  switch (status) {
    case kInoculated:
      return "OKAY! Innoculated " + name + "\n";
    case kNotFound:
      return "ERROR: Unable to locate self check code in " + name + "\n";
    case kOpenFailed:
      return "ERROR: Unable to open " + name + " for writing\n";
    default:
      return "ERROR: Unable to write " + name + "\n";
  }
}

bool is_root() { return geteuid() == 0; }

TEST(Command, OneLinePerOutcomeWhateverTheName) {
  enum Setup { kProgram, kNoMarker, kNothing, kFolder, kReadOnly, kDevice };
  struct Case {
    std::string name;  // as given on the command line, run in a fresh scratch folder
    Setup setup;
    int status;
    bool absolute = false;  // the scratch folder's absolute path is put before the name
  };
  const Case cases[] = {
      {"PROG.EXE", kProgram, kInoculated},
      {"prog.exe", kNoMarker, kNotFound},
      {"missing.exe", kNothing, kOpenFailed},
      {"sub", kFolder, kOpenFailed},
      {"locked.exe", kReadOnly, kOpenFailed},
      {"", kNothing, kOpenFailed},
      {"/dev/null", kDevice, kNotFound},
      {"%s%n%x%%.exe", kProgram, kInoculated},
      {"%n%n%n missing", kNothing, kOpenFailed},
      {"-x", kProgram, kInoculated},
      {"--help", kProgram, kInoculated},
      {" my prog .exe", kProgram, kInoculated},
      {"tab\there.exe", kProgram, kInoculated},
      {"pr\xc3\xb6g\xff\x01.exe", kProgram, kInoculated},
      {"sub/dir/PROG.EXE", kProgram, kInoculated},
      {"../" + std::string("missing/x"), kNothing, kOpenFailed},
      {"/abs/PROG.EXE", kProgram, kInoculated, true},
      {std::string(251, 'n') + ".exe", kProgram, kInoculated},
      {std::string(252, 'n') + ".exe", kNothing, kOpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_dir();
    const std::string name = c.absolute ? dir + c.name : c.name;
    const std::string path = name[0] == '/' ? name : dir + "/" + name;
    const Bytes before = c.setup == kNoMarker ? Bytes(1000, '.') : program();
    if (c.setup == kProgram || c.setup == kNoMarker || c.setup == kReadOnly) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_file(path, before);
    }
    if (c.setup == kFolder) std::filesystem::create_directory(path);

    std::vector<std::string> argv = {kJabset, name};
    if (c.setup == kReadOnly) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
      if (is_root()) {
        // root opens any file for writing: the command runs as nobody, from a copy it can run.
        // A build with coverage counters writes them at exit: as nobody, into a folder of its own.
        std::filesystem::copy_file(kJabset, dir + "/jabset");
        std::filesystem::create_directory(dir + "/counts");
        std::filesystem::permissions(dir + "/counts", std::filesystem::perms::all);
        argv = {"setpriv",
                "--reuid=nobody",
                "--regid=nogroup",
                "--clear-groups",
                "env",
                "GCOV_PREFIX=" + dir + "/counts",
                dir + "/jabset",
                name};
      }
    }

    const RunResult r = run(argv, {dir});
    EXPECT_EQ(r.err, kBanner + outcome_line(c.status, name));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    if (c.setup == kNothing) {
      EXPECT_TRUE(std::filesystem::is_empty(dir));
      EXPECT_FALSE(!name.empty() && exists(path));
    } else if (c.setup != kFolder && c.setup != kDevice) {
      EXPECT_EQ(read_file(path), c.status == kInoculated ? inoculated(before) : before);
    }
  }
}

// Real failures of the calls the command makes on its target, injected by strace.
TEST(Command, FailedCallsAreNeverASuccess) {
  ASSERT_TRUE(strace_works());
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
    const RunResult r = run(with_fault(path, c.call, 1, "/dev/null", {kJabset, path}));
    EXPECT_EQ(r.err, kBanner + outcome_line(c.status, path));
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
  RunOptions limited;
  limited.file_size = static_cast<long>(kSlotAt + 10);
  const RunResult r = run({kJabset, path}, limited);
  EXPECT_EQ(r.err, kBanner + outcome_line(kWriteFailed, path));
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
  ASSERT_EQ(r.err, kBanner + outcome_line(kInoculated, copy));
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
