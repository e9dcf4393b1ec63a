// The command run as a process: exact bytes on stderr, nothing on stdout, the exit status, and
// what happens to the named files.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/command.h"
#include "tests/process.h"

namespace {

// A 2-block program file with its marker at block offset 100 of block 1.
constexpr std::size_t kLength = 1056;
constexpr std::size_t kMarkerAt = 644;

TEST(Command, AnyArgumentCountButOneGivesUsage) {
  const std::string dir = fresh_dir();
  const std::string a = dir + "/a.exe", b = dir + "/b.exe", c = dir + "/c.exe";
  const std::vector<std::vector<std::string>> arg_lists = {{}, {a, b}, {a, b, c}, {"x", ""}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    for (const std::string& f : {a, b, c}) write_file(f, program(kLength, kMarkerAt));
    std::vector<std::string> argv = {kJabset};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.err, banner() + text("\nERROR: Use is:  JABSET <filename>\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    for (const std::string& f : {a, b, c}) EXPECT_EQ(read_file(f), program(kLength, kMarkerAt));
  }
}

enum Setup { kProgram, kNoMarker, kNothing, kFolder, kReadOnly, kDevice };

struct NameCase {
  std::string name;  // as given on the command line, run in a fresh scratch folder
  Setup setup;
  int status;
  bool absolute = false;  // the scratch folder's absolute path is put before the name
};

std::vector<NameCase> name_cases() {
  std::vector<NameCase> cases = {
      {"PROG.EXE", kProgram, kInoculated},
      {"prog.exe", kNoMarker, kNotFound},
      {"missing.exe", kNothing, kOpenFailed},
      {"sub", kFolder, kOpenFailed},
      {"", kNothing, kOpenFailed},
      {"%s%n%x%%.exe", kProgram, kInoculated},
      {"%n%n%n missing", kNothing, kOpenFailed},
      {"-x", kProgram, kInoculated},
      {"--help", kProgram, kInoculated},
      {" my prog .exe", kProgram, kInoculated},
      {"sub/dir/PROG.EXE", kProgram, kInoculated},
      {"../missing/x", kNothing, kOpenFailed},
      {"/abs/PROG.EXE", kProgram, kInoculated, true},
      {std::string(251, 'n') + ".exe", kProgram, kInoculated},
      {std::string(252, 'n') + ".exe", kNothing, kOpenFailed},
  };
#ifdef _WIN32
  // Windows names hold no tabs or control bytes, and its null device is NUL.
  cases.push_back({"NUL", kDevice, kNotFound});
#else
  cases.push_back({"/dev/null", kDevice, kNotFound});
  cases.push_back({"tab\there.exe", kProgram, kInoculated});
  cases.push_back({"pr\xc3\xb6g\xff\x01.exe", kProgram, kInoculated});
  cases.push_back({"locked.exe", kReadOnly, kOpenFailed});
#endif
  return cases;
}

// The argv that runs the command on name from dir; for a read-only target, as a user whom the
// file's permissions bind (root opens any file for writing).
std::vector<std::string> command_for(const std::string& dir, const std::string& name, Setup setup) {
#ifndef _WIN32
  if (setup == kReadOnly && geteuid() == 0) {
    // nobody runs a copy it can reach; a build with coverage counters writes them at exit, so
    // as nobody into a folder of its own.
    std::filesystem::copy_file(kJabset, dir + "/jabset");
    std::filesystem::create_directory(dir + "/counts");
    std::filesystem::permissions(dir + "/counts", std::filesystem::perms::all);
    return {"setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--clear-groups",
            "env",
            "GCOV_PREFIX=" + dir + "/counts",
            dir + "/jabset",
            name};
  }
#endif
  (void)dir;
  (void)setup;
  return {kJabset, name};
}

TEST(Command, OneLinePerOutcomeWhateverTheName) {
  for (const NameCase& c : name_cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_dir();
    const std::string name = c.absolute ? dir + c.name : c.name;
    const std::string path = c.absolute ? name : dir + "/" + name;
    const Bytes before = c.setup == kNoMarker ? Bytes(1000, '.') : program(kLength, kMarkerAt);
    if (c.setup == kProgram || c.setup == kNoMarker || c.setup == kReadOnly) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      write_file(path, before);
    }
    if (c.setup == kFolder) std::filesystem::create_directory(path);
    if (c.setup == kReadOnly) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    }

    const RunResult r = run(command_for(dir, name, c.setup), {dir});
    EXPECT_EQ(r.err, banner() + outcome_line(c.status, name));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    if (c.setup == kNothing) {
      EXPECT_TRUE(std::filesystem::is_empty(dir));
      EXPECT_FALSE(!name.empty() && exists(path));
    } else if (c.setup != kFolder && c.setup != kDevice) {
      EXPECT_EQ(read_file(path), c.status == kInoculated ? inoculated(before, kMarkerAt) : before);
    }
  }
}

TEST(Example, FailsItsSelfCheckUntilInoculated) {
  const std::string copy =
      fresh_dir() + "/" + std::filesystem::path(kSelfcheck).filename().string();
  std::filesystem::copy_file(kSelfcheck, copy);
  const Bytes before = read_file(copy);

  RunResult r = run({copy});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos);

  r = run({kJabset, copy});
  ASSERT_EQ(r.err, banner() + outcome_line(kInoculated, copy));
  EXPECT_EQ(r.status, kInoculated);

  r = run({copy});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, text("selfcheck: self-check holds\n"));

  // Only the slot behind the program's one marker changed.
  const std::size_t marker = before.find("$WARD$");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(before.find("$WARD$", marker + 1), std::string::npos);
  EXPECT_EQ(marker % 64, 0u);
  EXPECT_TRUE(read_file(copy) == inoculated(before, marker));
}

}  // namespace
