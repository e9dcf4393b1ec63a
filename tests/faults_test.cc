// Real faults on the command's target: failed system calls injected by strace, and a short
// write under a file size limit. Whatever fails, the command never reports a success it did not
// achieve, never changes a byte outside the slot and never changes the file's length.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/jabcheck/output.h"
#include "inoculation/block_search.h"
#include "inoculation/layout.h"
#include "tests/json.h"
#include "tests/messages.h"
#include "tests/process.h"
#include "tests/program_files.h"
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

// The line of an strace log that tells of the call it failed, or "" when it failed none.
std::string injected_call(const std::string& log) {
  const std::size_t at = log.find("(INJECTED)");
  if (at == std::string::npos) return "";
  const std::size_t start = log.rfind('\n', at);
  return log.substr(start == std::string::npos ? 0 : start + 1, at - start);
}

// Whether the failed call asked of the file by its name, not of the file opened: a stat before
// the open. Failing it only leaves the question to the opened file.
bool by_name(const std::string& injected, const std::string& path) {
  return injected.find('"' + path + '"') != std::string::npos;
}

// Runs command with the 1st, 2nd, ... call of the kind call on path failed, until a run has no
// fault left to fail; before each run, setup(); after it, check(result, the line of the call
// failed, or "" when none was).
template <typename Setup, typename Check>
void sweep(const std::string& path, const char* call, const std::vector<std::string>& command,
           Setup setup, Check check, const RunOptions& options = {}) {
  const std::string log = path + ".strace";
  bool faulted = true;
  for (int when = 1; faulted; ++when) {
    SCOPED_TRACE(std::string(call) + " #" + std::to_string(when));
    ASSERT_LT(when, 100) << "the faults never ran out";
    setup();
    const RunResult r = run(with_fault(path, call, when, log, command), options);
    const std::string injected = injected_call(read_file(log));
    faulted = !injected.empty();
    check(r, injected);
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

// A file size limit that the slot reaches past: the kernel would write the slot only in part,
// and end the command with SIGXFSZ as it does. Nothing is written, and the command says so.
TEST(Faults, FileSizeLimitBeforeTheSlotsEnd) {
  // The slot lies deep enough that the limit leaves room for a coverage build's counter files.
  constexpr std::size_t kDeep = at(300, 100);
  constexpr std::size_t kSlotEnd = kDeep + kMarkerSize + kHeaderCopySize;
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes before = target_file(at(301, 0), {kDeep});
  for (const std::size_t limit : {kDeep + kMarkerSize + 4, kSlotEnd - 1, kSlotEnd}) {
    SCOPED_TRACE(limit);
    write_file(path, before);
    RunOptions limited;
    limited.file_size = static_cast<long>(limit);
    const RunResult r = run({kJabset, path}, limited);
    const int status = limit < kSlotEnd ? kWriteFailed : kInoculated;
    EXPECT_EQ(r.err, banner() + outcome_line(status, path));
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(read_file(path) == (status == kInoculated ? inoculated(before, kDeep) : before));
  }
}

// The children of process pid.
std::vector<int> children_of(int pid) {
  const std::string id = std::to_string(pid);
  std::ifstream list("/proc/" + id + "/task/" + id + "/children");
  std::vector<int> children;
  for (int child; list >> child;) children.push_back(child);
  return children;
}

// Whether process pid, a child of this one, has ended (it is a zombie until it is waited for).
bool has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  // The name stands in parentheses and holds no blank here ("strace").
  return !(stat >> id >> name >> state) || state == "Z";
}

// Where process pid stands in the file at path, which it holds open; -1 when it does not.
long long position_in(int pid, const std::filesystem::path& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) != path) continue;
    std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
    std::string key;
    long long pos = -1;
    info >> key >> pos;
    if (key == "pos:") return pos;
  }
  return -1;
}

// Another program cuts the file short after the pass has read its slot, before the pass writes
// it: writing then would make the file grow back, with a hole. Slowed down by strace, each read
// returns only well after its bytes were taken, which leaves time to cut the file.
TEST_F(Traced, LengthNeverGrows) {
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes old = target_file(at(2 * kReadBlocks, 0), {kMarkerAt});
  write_file(path, old);
  const std::filesystem::path target = std::filesystem::canonical(path);
  constexpr std::size_t kCut = kMarkerAt - 100;
  bool cut = false;
  RunOptions cutting;
  cutting.meanwhile = [&](int strace) {
    // Until strace has ended, however long a loaded machine takes: its children come and go as
    // it starts the command (a moment with none is no end).
    for (int tries = 0; tries < 60000 && !cut && !has_ended(strace); ++tries) {
      for (int pid : children_of(strace)) {
        if (position_in(pid, target) >
            static_cast<long long>(kMarkerAt + kMarkerSize + kHeaderCopySize)) {
          std::filesystem::resize_file(path, kCut);
          cut = true;
        }
      }
      usleep(1000);
    }
  };
  const RunResult r =
      run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P", path,
           "-e", "trace=read", "-e", "inject=read:delay_exit=400000", kJabset, path},
          cutting);
  ASSERT_TRUE(cut) << "the pass's read past the slot was never seen";
  EXPECT_EQ(r.err, banner() + outcome_line(kWriteFailed, path));
  EXPECT_EQ(r.status, kWriteFailed);
  EXPECT_EQ(std::filesystem::file_size(path), kCut);
  EXPECT_TRUE(read_file(path) == old.substr(0, kCut));
}

// jabset reads a file only as far as the read that holds its slot: a program of 5 GiB whose area
// lies in its first block is read no further than its header and one read's length after it,
// whatever follows. (A sparse file: its holes take no room.)
TEST_F(Traced, ReadsNoFurtherThanTheSlot) {
  const std::string path = fresh_folder() + "/BIG.EXE";
  write_file(path, target_file(at(2, 0), {kMarkerAt}));
  constexpr std::uintmax_t kFiveGiB = std::uintmax_t{5} << 30;
  std::filesystem::resize_file(path, kFiveGiB);
  const std::string log = path + ".strace";
  const RunResult r = run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log, "-P",
                           path, "-e", "trace=read,pread64,readv,preadv,mmap", kJabset, path});
  EXPECT_EQ(r.status, kInoculated) << r.err;
  std::uintmax_t read = 0;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("mmap", 0), std::string::npos) << line;
    const std::size_t equals = line.rfind(") = ");
    if (equals != std::string::npos) read += std::stoull(line.substr(equals + 4));
  }
  EXPECT_GT(read, kMarkerAt + kMarkerSize + kHeaderCopySize);
  EXPECT_LE(read, kHeaderCopySize + kReadSize) << "jabset read past the read that holds the slot";
  EXPECT_EQ(std::filesystem::file_size(path), kFiveGiB);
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
          [&](const RunResult& r, const std::string& injected) {
            const bool faulted = !injected.empty();
            const Bytes after = read_file(path);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(after.size(), old.size());
            // A failed look at the opened file (its kind, its size before the write) or at its
            // flags is no success: 2 before reading, 3 with the file as it was.
            const std::string kind = call;
            if (faulted && (kind == "%fstat" || kind == "fcntl") && !by_name(injected, path)) {
              EXPECT_TRUE(r.status == kOpenFailed || r.status == kWriteFailed) << injected;
              EXPECT_TRUE(after == old) << injected;
            }
            // Where the stream stands, asked right before the write (ftello): without it the
            // write is not made.
            if (faulted && kind == "lseek" &&
                injected.find(", 0, SEEK_CUR)") != std::string::npos) {
              EXPECT_EQ(r.status, kWriteFailed) << injected;
              EXPECT_TRUE(after == old) << injected;
            }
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

// Every call jabcheck makes on its file, failed in turn: a failure is trouble (status 2, its
// outcome line and one line on stderr naming the file and why), never a report that passes for a
// whole one.
TEST_F(Traced, CheckSweep) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  // A program file, so that the reads of its headers and table, each at its offset, are among
  // the calls failed.
  write_file(path, inoculated(program_file(ProgramFormat::elf64_le,
                                           target_file(at(300, 0), {at(200, 200)}),
                                           {{".data", at(200, 0), 512}}),
                              at(200, 200)));
  const std::string whole = run({kJabcheck, path}).out;
  ASSERT_NE(whole.find("outcome inoculated"), std::string::npos) << whole;
  for (const char* call : {"openat", "%stat", "%fstat", "pread64", "close"}) {
    sweep(
        path, call, {kJabcheck, path}, [] {},
        [&](const RunResult& r, const std::string& injected) {
          const bool faulted = !injected.empty();
          // Any failed call on the opened file but its close (read only, it loses nothing).
          if (faulted && !by_name(injected, path) && std::string(call) != "close") {
            EXPECT_EQ(r.status, kCheckTrouble) << injected;
          }
          if (!faulted || r.status == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, whole);
            EXPECT_EQ(r.err, "");
          } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out.find("outcome inoculated"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(path + "\toutcome trouble: cannot "), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.rfind("jabcheck: cannot ", 0) == 0) << r.err;
            EXPECT_NE(r.err.find(path + ": Input/output error\n"), std::string::npos) << r.err;
          }
        });
  }
}

// A signed Mach-O program longer than the first read, whose signature's pages are read after the
// scan, and a universal file of two, each slice scanned on its own: a read that fails anywhere,
// among them, is trouble, never a verdict on what was read.
TEST_F(Traced, SignatureReadSweep) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/prog";
  const std::size_t ward = at(1200, 0) - 32;
  Bytes program = program_file(ProgramFormat::macho64_le, target_file(at(1300, 0), {at(1200, 0)}),
                               {{"__TEXT,__text", at(1, 0), 512}, {"__DATA,__ward", ward, 544}});
  sign_macho(&program);
  // And a universal file of two, each slice read on its own, past one read.
  for (const Bytes& file : {program, universal_file({program, program})}) {
    SCOPED_TRACE(file.size());
    write_file(path, file);
    const RunResult whole = run({kJabcheck, path});
    ASSERT_EQ(whole.status, 3) << whole.out;  // never inoculated: its slot holds no header
    ASSERT_NE(whole.out.find("signature=valid"), std::string::npos) << whole.out;
    sweep(
        path, "pread64", {kJabcheck, path}, [] {},
        [&](const RunResult& r, const std::string& injected) {
          if (injected.empty()) {
            EXPECT_EQ(r.out, whole.out);
            return;
          }
          EXPECT_EQ(r.status, 2) << injected << r.out;
          EXPECT_NE(r.out.find(path + "\toutcome trouble: cannot read: Input/output error"),
                    std::string::npos)
              << r.out;
        });
  }
}

// A file cut short while the SARIF log reads it again for a region's lines: the log stays whole,
// its result points at the file's start, as for a file that cannot be read again, and the
// status is the check's.
TEST_F(Traced, SarifRegionOfAFileCutShort) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/stale.bin";
  // Past the first read, so that the log reads the bytes before the slot again.
  write_file(path, target_file(at(1500, 0), {at(1400, 100)}));
  const std::string log = folder + "/strace.log";
  const auto traced = [&](const std::string& inject) {
    std::vector<std::string> argv = {
        "strace", "-qq", "-E",           "ASAN_OPTIONS=detect_leaks=0", "-o", log, "-P",
        path,     "-e",  "trace=pread64"};
    if (!inject.empty()) {
      argv.push_back("-e");
      argv.push_back(inject);
    }
    argv.insert(argv.end(), {kJabcheck, "--sarif", path});
    return run(argv, {folder});
  };
  const RunResult whole = traced("");
  ASSERT_EQ(whole.status, 3);
  const std::string calls = read_file(log);
  const long reads = static_cast<long>(std::count(calls.begin(), calls.end(), '\n'));
  // The check's reads, then the log's: the last one finds the file's end where its slot was.
  const RunResult cut = traced("inject=pread64:retval=0:when=" + std::to_string(reads));
  EXPECT_EQ(cut.status, 3);
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(cut.out, &doc, &error)) << error << "\n" << cut.out;
  const Json& region = doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"];
  EXPECT_EQ(region["byteOffset"].whole(), 0);
  EXPECT_EQ(region["byteLength"].whole(), 0);
  EXPECT_EQ(region["startLine"].whole(), 1);
  ASSERT_TRUE(parse_json(whole.out, &doc, &error)) << error;
  EXPECT_EQ(doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["byteOffset"]
                .whole(),
            static_cast<long long>(at(1400, 106)));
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

// A file that fails to open or to read, at any of its calls: the JSON document stays whole and
// valid, and says what was read of the file.
TEST_F(Traced, JsonStaysValid) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  write_file(path, inoculated(target_file(at(3000, 0), {at(2000, 200)}), at(2000, 200)));
  for (const char* call : {"openat", "pread64"}) {
    sweep(
        path, call, {kJabcheck, "--json", path, path}, [] {},
        [&](const RunResult& r, const std::string& injected) {
          const bool faulted = !injected.empty();
          Json doc;
          std::string error;
          ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
          const Json& files = doc["files"];
          ASSERT_EQ(files.items.size(), 2u);
          EXPECT_EQ(r.status, faulted ? 2 : 0);
          for (const Json& f : files.items) {
            if (f["outcome"].text == "trouble") {
              EXPECT_NE(f["read"].text, "all");
              EXPECT_EQ(f["reason"].text.rfind("cannot ", 0), 0u) << f["reason"].text;
            } else {
              EXPECT_EQ(f["outcome"].text, "inoculated");
              EXPECT_EQ(f["read"].text, "all");
            }
          }
        });
  }
}

// What the document says was read is every byte that the reads of the file brought, the headers'
// and the table's as well as the scan's, whether the reads all succeed or one fails part way
// (then no scan block counts as searched whole); and no read asks at an offset past the file's
// end.
TEST_F(Traced, JsonSaysWhatWasRead) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  // A program file, so that its headers and table are read as well; its table's last section's
  // bytes run past the file's end, where no read may ask.
  const std::size_t ward = at(4, 0) - 32;
  Bytes file = program_file(ProgramFormat::elf64_le, target_file(at(3000, 0), {at(2000, 200)}),
                            {{".rodata", at(1, 0), 512}, {".ward", ward, 544}});
  const ProgramLayout layout = program_layout(ProgramFormat::elf64_le, target_file(at(3000, 0), {}),
                                              {{".rodata", at(1, 0), 512}, {".ward", ward, 544}});
  put_number(&file, layout.table + 2 * layout.entry + 24, file.size() + 100, 8);
  write_file(path, file);
  const std::string log = folder + "/strace.log";
  bool faulted = true;
  for (int when = 1; faulted; ++when) {
    SCOPED_TRACE(when);
    ASSERT_LT(when, 100);
    const RunResult r =
        run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-s", "0", "-o", log, "-P", path,
             "-e", "trace=pread64", "-e", "inject=pread64:error=EIO:when=" + std::to_string(when),
             kJabcheck, "--json", path});
    const std::string calls = read_file(log);
    const std::size_t injected = calls.find("(INJECTED)");
    faulted = injected != std::string::npos;
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    const Json& f = doc["files"][0];
    // Each read: pread64(fd, buffer, count, offset) = bytes. None asks past the file's end.
    long long read = 0;
    for (std::size_t at = calls.find("pread64("); at != std::string::npos;
         at = calls.find("\npread64(", at + 1)) {
      const std::size_t end = calls.find('\n', at + 1);
      const std::size_t close = calls.rfind(')', calls.rfind(" = ", end));
      const std::size_t offset = calls.rfind(", ", close) + 2;
      EXPECT_LT(std::stoll(calls.substr(offset, close - offset)),
                static_cast<long long>(file.size()))
          << calls;
      const std::size_t equals = calls.rfind("= ", end) + 2;
      const std::string result = calls.substr(equals, end - equals);
      if (result.find("INJECTED") == std::string::npos) read += std::stoll(result);
    }
    EXPECT_EQ(f["bytes_read"].whole(), read) << calls;
    if (!faulted) {
      EXPECT_EQ(f["read"].text, "all");
      EXPECT_EQ(f["scan_blocks"].whole(), 3000);
      continue;
    }
    EXPECT_EQ(f["read"].text, "part");
    EXPECT_EQ(f["outcome"].text, "trouble");
    EXPECT_EQ(f["scan_blocks"].whole(), 0);
  }
}

// A program file smaller than the check's first read is checked in at most ten calls on it, its
// open and close among them: its headers, its table and a Mach-O signature's pages are taken from
// the bytes that read brought, and nothing is read twice.
TEST_F(Traced, SmallProgramInFewCalls) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/prog";
  const std::string log = folder + "/strace.log";
  const std::size_t ward = at(4, 0) - 32, area = at(4, 0);
  const std::vector<SectionSpec> elf_sections = {
      {".rodata", at(1, 0), 512}, {".ward", ward, 544}, {".comment", at(7, 0), 512, false}};
  const std::vector<SectionSpec> macho_sections = {{"__TEXT,__text", at(1, 0), 512},
                                                   {"__DATA,__ward", ward, 544}};
  const Bytes body = target_file(at(40, 0), {area});
  Bytes macho = program_file(ProgramFormat::macho64_le, body, macho_sections);
  sign_macho(&macho);
  struct Small {
    const char* what;
    Bytes file;
  };
  const Small files[] = {
      {"ELF", program_file(ProgramFormat::elf64_le, body, elf_sections)},
      {"PE", program_file(ProgramFormat::pe32_plus, body, {{".ward", ward, 544}})},
      {"a signed Mach-O program", macho},
      {"a universal file of signed programs", universal_file({macho, macho})},
  };
  for (const Small& small : files) {
    SCOPED_TRACE(small.what);
    write_file(path, small.file);
    const RunResult r = run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log, "-P",
                             path, kJabcheck, "--json", path});
    EXPECT_NE(r.status, 2) << r.out << r.err;
    const std::string calls = read_file(log);
    EXPECT_LE(std::count(calls.begin(), calls.end(), '\n'), 10) << calls;
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    EXPECT_EQ(doc["files"][0]["bytes_read"].whole(), static_cast<long long>(small.file.size()));
  }
}

// A report whose writing fails at any of its writes, the first or a later one, is trouble: it
// never passes for a whole report.
TEST_F(Traced, ReportWriteFailsAnywhere) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  const std::string report = folder + "/report.txt";
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < 30; ++k) many.push_back(at(k, 0));
  write_file(path, target_file(at(30, 0), many));
  RunOptions to_file;
  to_file.out_to = report;
  write_file(report, "");
  const RunResult whole = run({kJabcheck, path}, to_file);
  const Bytes whole_report = read_file(report);
  // A write a line (its sections line, 30 markers, its outcome): the first one fails, a later
  // one, the last one.
  ASSERT_EQ(std::count(whole_report.begin(), whole_report.end(), '\n'), 32);
  for (const char* call : {"write", "fcntl", "%fstat"}) {
    sweep(
        report, call, {kJabcheck, path}, [&] { write_file(report, ""); },
        [&](const RunResult& r, const std::string& injected) {
          const bool faulted = !injected.empty();
          // A failed call that the report survives (the stream's own look at its file, say)
          // leaves it whole; any other is trouble.
          if (!faulted || r.status != 2) {
            EXPECT_EQ(r.status, whole.status);
            EXPECT_TRUE(read_file(report) == whole_report);
            EXPECT_EQ(r.err, "");
          } else {
            EXPECT_EQ(r.err, "jabcheck: cannot write the report on " + path + "\n");
          }
        },
        to_file);
  }
}

// A name that is a regular file when asked, and a pipe once opened, as if swapped in between
// (the stat that asks by the name is failed here, which leaves the question to the opened
// file): the check on the opened file refuses it, without waiting for a writer, and closes it.
TEST_F(Traced, NameSwappedForAPipe) {
  const std::string folder = fresh_folder();
  const std::string fifo = folder + "/pipe.exe";
  const std::string log = folder + "/strace.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string command;
    const char* access;
    std::string err;
  };
  const Row rows[] = {
      {kJabset, "O_RDWR|O_NOCTTY|O_NONBLOCK", banner() + outcome_line(kOpenFailed, fifo)},
      {kJabcheck, "O_RDONLY|O_NOCTTY|O_NONBLOCK",
       "jabcheck: cannot open " + fifo + ": not a regular file\n"},
  };
  // Standard input open, and closed: then the pipe is opened as descriptor 0, which is closed all
  // the same, and not left for a later open to miss.
  RunOptions without_input;
  without_input.closed = {0};
  for (const Row& row : rows) {
    for (const RunOptions& options : {RunOptions{}, without_input}) {
      SCOPED_TRACE(row.command + (options.closed.empty() ? "" : ", standard input closed"));
      // The first call of the stat kinds on the name is the one by the name, whichever system
      // call the C library makes of stat(). An open that waits for a writer ends by the timeout.
      const RunResult r =
          run({"timeout", "60", "strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", log,
               "-P", fifo, "-e", "trace=%stat,%fstat,openat,fcntl,close", "-e",
               "inject=%stat,%fstat:error=EIO:when=1", row.command, fifo},
              options);
      const std::string calls = read_file(log);
      const std::string injected = injected_call(calls);
      ASSERT_TRUE(by_name(injected, fifo)) << "nothing injected on the name:\n" << calls;
      EXPECT_EQ(calls.find("(INJECTED)", calls.find("(INJECTED)") + 1), std::string::npos)
          << "the opened file's fstat must not fail too:\n"
          << calls;
      // The open that follows, and the close of what it opened.
      const std::size_t open = calls.find("openat(AT_FDCWD, \"" + fifo + "\", " + row.access);
      ASSERT_NE(open, std::string::npos) << calls;
      const std::size_t equals = calls.find(") = ", open);
      const std::string fd = calls.substr(equals + 4, calls.find('\n', equals) - equals - 4);
      const std::size_t close = calls.find("close(" + fd + ")", equals);
      ASSERT_NE(close, std::string::npos) << calls;
      const std::string closed = calls.substr(close, calls.find('\n', close) - close);
      EXPECT_NE(closed.find(" = 0"), std::string::npos) << closed;
      if (!options.closed.empty()) {
        EXPECT_EQ(fd, "0");
      }
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_EQ(r.err, row.err);
    }
  }
}

// The project's own reasons never pass for the system's: an open refused by the system with
// EPERM (1, as the project's first reason could have been) reads as the system's words.
TEST_F(Traced, RefusedOpenIsTheSystemsReason) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  write_file(path, target_file(kLength, {kMarkerAt}));
  const RunResult r =
      run({"strace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", "/dev/null", "-P", path,
           "-e", "trace=openat", "-e", "inject=openat:error=EPERM:when=1", kJabcheck, path});
  EXPECT_EQ(r.status, kCheckTrouble);
  EXPECT_EQ(r.err, "jabcheck: cannot open " + path + ": Operation not permitted\n");
  EXPECT_EQ(r.out, path + "\toutcome trouble: cannot open: Operation not permitted\n");
}

// A report written to a file under a file size limit that it outgrows: the write that would go
// past the limit fails as a write (never a signal that ends jabcheck), and the report is trouble.
// The limit leaves room for a coverage build's counter files; the report, a line for each of
// 4000 markers, is longer.
TEST(Faults, ReportPastTheFileSizeLimit) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  constexpr std::size_t kLimit = 160 << 10;
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < 4000; ++k) many.push_back(at(k, 0));
  write_file(path, target_file(at(4000, 0), many));
  for (const char* mode : {"--json", ""}) {
    SCOPED_TRACE(mode);
    RunOptions limited;
    limited.out_to = folder + "/report";
    limited.file_size = static_cast<long>(kLimit);
    write_file(limited.out_to, "");
    std::vector<std::string> argv = {kJabcheck, path};
    if (*mode != 0) argv.insert(argv.begin() + 1, mode);
    const RunResult r = run(argv, limited);
    EXPECT_EQ(r.status, kCheckTrouble);
    EXPECT_EQ(r.err, "jabcheck: cannot write the report on " + path + "\n");
    EXPECT_LE(read_file(limited.out_to).size(), kLimit);
  }
}

// jabcheck run with args under strace, which logs its writes; the result, and the sizes of its
// writes to descriptor fd, in order.
struct TracedWrites {
  RunResult result;
  std::vector<std::size_t> out;  // to standard output
  std::size_t errors;            // how many to standard error
};

// Its threads too (-f): whichever checks a file may write its report out.
TracedWrites writes_of(const std::string& folder, const std::vector<std::string>& args) {
  const std::string log = folder + "/strace.log";
  std::vector<std::string> argv = {
      "strace",      "-qq", "-f", "-E",          "ASAN_OPTIONS=detect_leaks=0",
      "-o",          log,   "-e", "trace=write", "-e",
      "signal=none", "-s",  "0",  kJabcheck};
  argv.insert(argv.end(), args.begin(), args.end());
  TracedWrites w = {run(argv, {folder}), {}, 0};
  // Each line begins with its thread's id. A write that another thread's call cut into is logged
  // in two lines, "<unfinished ...>" and "<... write resumed>", its size on the second; its place
  // among the writes is where it began.
  std::istringstream calls(read_file(log));
  std::map<std::string, std::size_t> unfinished;  // a thread's write to standard output
  for (std::string line; std::getline(calls, line);) {
    const std::string thread = line.substr(0, line.find(' '));
    const std::size_t call = line.find(" write(");
    const std::size_t resumed = line.find("<... write resumed>");
    if (call != std::string::npos && line.compare(call + 1, 8, "write(2,") == 0) ++w.errors;
    const bool to_out = call != std::string::npos && line.compare(call + 1, 8, "write(1,") == 0;
    if (to_out && line.find("<unfinished ...>") != std::string::npos) {
      unfinished[thread] = w.out.size();
      w.out.push_back(0);
      continue;
    }
    const std::size_t equals = line.rfind("= ");
    if (equals == std::string::npos) continue;
    const std::size_t size = std::stoul(line.substr(equals + 2));
    if (to_out) w.out.push_back(size);
    if (resumed != std::string::npos && unfinished.count(thread) != 0) {
      w.out[unfinished[thread]] = size;
      unfinished.erase(thread);
    }
  }
  return w;
}

// Each report line goes out with one write, so that lines from runs side by side on one pipe
// never interleave up to the pipe's atomic size; JSON goes out when its buffer fills, and at
// its end, cut only at a line's end.
TEST_F(Traced, OneWriteALine) {
  const std::string folder = fresh_folder();
  std::vector<std::string> names;
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < 20; ++k) many.push_back(at(k, 0));
  // A long name too: a line of several thousand bytes.
  const std::string deep = folder + "/" + std::string(200, 'd');
  std::filesystem::create_directory(deep);
  for (const std::string& name : {folder + "/a.exe", deep + "/" + std::string(200, 'n') + ".exe"}) {
    write_file(name, target_file(at(20, 0), many));
    names.push_back(name);
  }
  names.push_back(folder + "/missing.exe");
  const TracedWrites w = writes_of(folder, names);
  EXPECT_EQ(w.result.status, kCheckTrouble);
  const std::string& out = w.result.out;
  EXPECT_EQ(w.out.size(), static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')));
  EXPECT_EQ(w.errors, 1u) << "stderr's one line, one write";
}

// A JSON document longer than the buffer goes out in writes that each end at a line's end, so
// that no write cuts a character in two (a console takes each write's characters on their own).
// And a line longer than the buffer (a name from a list, of control bytes, each written as \xHH,
// then three-byte characters) goes out in writes that each end between two characters.
TEST_F(Traced, LongOutputWritesEndBetweenCharacters) {
  const std::string folder = fresh_folder();
  // 400 names of 240 three-byte characters (720 bytes each): about 400 KiB of JSON.
  std::string names;
  std::string name;
  for (int k = 0; k < 240; ++k) name += "\xe7\xa8\x8b";
  for (int i = 0; i < 400; ++i) names += name + std::to_string(i) + '\0';
  write_file(folder + "/names", names);
  // The buffer fills two bytes into a character: 1 + 4 * 65001 bytes of escapes before them;
  // and one, two and three bytes into four-byte characters.
  std::string long_name(65001, '\x01');
  for (int k = 0; k < 2000; ++k) long_name += "\xe7\xa8\x8b";
  write_file(folder + "/long", long_name);
  std::string four = std::string(1, '\0');
  for (const int escapes : {65001, 65002, 65003}) {
    std::string emoji(static_cast<std::size_t>(escapes), '\x01');
    for (int k = 0; k < 2000; ++k) emoji += "\xf0\x9f\x98\x80";
    four += emoji + '\0';
  }
  write_file(folder + "/four", four.substr(1));
  struct Row {
    const char* what;
    std::vector<std::string> args;
    bool at_line_ends;  // every write ends a line
  };
  const Row rows[] = {{"JSON", {"--json", "--files0-from=names"}, true},
                      {"a long line", {"--files0-from=long"}, false},
                      {"long lines of four-byte characters", {"--files0-from=four"}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TracedWrites w = writes_of(folder, row.args);
    const std::string& out = w.result.out;
    EXPECT_EQ(w.result.status, kCheckTrouble);
    ASSERT_GT(out.size(), std::size_t{1} << 18);
    EXPECT_GT(w.out.size(), 1u);
    std::size_t written = 0;
    for (const std::size_t size : w.out) {
      written += size;
      ASSERT_LE(written, out.size());
      if (row.at_line_ends) {
        EXPECT_EQ(out[written - 1], '\n') << "a write ends at " << written;
      } else if (written < out.size()) {
        EXPECT_NE(static_cast<unsigned char>(out[written]) & 0xC0, 0x80u)
            << "a write ends inside a character, at " << written;
      }
    }
    EXPECT_EQ(written, out.size());
  }
}

// Once the report cannot be written, no more files are opened: on one thread, the file whose
// report failed is the only one, however many names come after it, and however many of them a
// thread takes at once.
TEST_F(Traced, NoFileOpenedOnceTheReportFails) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/PROG.EXE";
  write_file(path, target_file(kLength, {kMarkerAt}));
  const std::string log = folder + "/strace.log";
  std::vector<std::string> argv = {
      "strace",       "-qq",     "-f",      "-E", "ASAN_OPTIONS=detect_leaks=0",
      "-o",           log,       "-P",      path, "-e",
      "trace=openat", kJabcheck, "--jobs=1"};
  for (int i = 0; i < 40; ++i) argv.push_back(path);
  RunOptions full_out;
  full_out.out_to = "/dev/full";
  const RunResult r = run(argv, full_out);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "jabcheck: cannot write the report on " + path + "\n");
  const std::string calls = read_file(log);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

// Output that cannot be written: a full disk under a build log, or a reader that went away. The
// inoculator's work stands, and its status says what it did, never ended by a signal; jabcheck's
// report that did not reach its reader is trouble.
TEST(Faults, OutputThatCannotBeWritten) {
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes bytes = target_file(kLength, {kMarkerAt});
  RunOptions full_err;
  full_err.err_to = "/dev/full";
  RunOptions unread_err;
  unread_err.err_unread = true;
  for (const RunOptions& lost : {full_err, unread_err}) {
    write_file(path, bytes);
    EXPECT_EQ(run({kJabset, path}, lost).status, kInoculated);
    EXPECT_TRUE(read_file(path) == inoculated(bytes, kMarkerAt));
    write_file(path, Bytes(1000, '.'));
    EXPECT_EQ(run({kJabset, path}, lost).status, kNotFound);
  }

  // Every line, the first one among them, and the JSON document, which goes out at the end;
  // nothing of the files after the one whose report failed goes out, whatever the number of
  // threads (with one, they are not checked at all).
  RunOptions full_out;
  full_out.out_to = "/dev/full";
  RunOptions unread_out;
  unread_out.out_unread = true;
  for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
    SCOPED_TRACE(jobs);
    for (const char* mode : {"--quiet", "--json"}) {
      for (const RunOptions& lost : {full_out, unread_out}) {
        write_file(path, bytes);
        const RunResult r = run({kJabcheck, jobs, mode, path, path, "missing.exe"}, lost);
        const std::string missing =
            "jabcheck: cannot open missing.exe: No such file or directory\n";
        EXPECT_EQ(r.err, mode[2] == 'q'
                             ? "jabcheck: cannot write the report on " + path + "\n"
                             : missing + "jabcheck: cannot write the report on missing.exe\n");
        EXPECT_EQ(r.status, 2);
      }
    }
    // And the files a list names: nothing more of them goes out.
    write_file(path + ".list", path + std::string(1, '\0') + path);
    const RunResult listed = run({kJabcheck, jobs, "--files0-from=" + path + ".list"}, full_out);
    EXPECT_EQ(listed.err, "jabcheck: cannot write the report on " + path + "\n");
    EXPECT_EQ(listed.status, 2);
  }
  // The longest name a list may hold, named whole.
  const std::string longest(kLongestName - 1, 'n');
  write_file(path + ".longest", longest);
  const RunResult named = run({kJabcheck, "--files0-from=" + path + ".longest"}, full_out);
  EXPECT_EQ(named.err, "jabcheck: cannot open " + longest +
                           ": File name too long\n"
                           "jabcheck: cannot write the report on " +
                           longest + "\n");
  EXPECT_EQ(named.status, 2);
  // A list that names no file: the report, its summary alone, has no file to name.
  write_file(path + ".empty", "");
  const RunResult empty = run({kJabcheck, "--json", "--files0-from=" + path + ".empty"}, full_out);
  EXPECT_EQ(empty.err, "jabcheck: the list " + path +
                           ".empty names no FILE\n"
                           "jabcheck: cannot write the report\n");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(run({kJabcheck, "--help"}, full_out).status, 2);
  EXPECT_EQ(run({kJabcheck, "--version"}, full_out).status, 2);
}

}  // namespace
