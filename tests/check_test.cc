// jabcheck run as a process: over one table of generated files, its exact report and status;
// then its errors, and that it never writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "inoculation/block_search.h"
#include "tests/messages.h"
#include "tests/process.h"
#include "tests/target_files.h"

namespace {

enum Before { kAsBuilt, kInoculated, kStale };

struct Case {
  const char* what;
  std::size_t length;
  std::vector<std::size_t> markers;  // the last one is the one inoculated, if any
  Before before;
  std::string report;
  int status;
  std::size_t dollar = 0;  // a lone '$' there, when not 0
};

// The report lines name file offsets; at(k, j) gives them for block k, offset j.
std::string n(std::size_t offset) { return std::to_string(offset); }

// The last block of the scan's first read, and its number as the report writes it.
constexpr std::size_t kLast = kReadBlocks - 1;
const std::string kLastBlock = " block=" + n(kLast);

// The last line of the report, for statuses 0, 1, 3 and 4.
const std::string in_words_0 = "outcome inoculated: the slot holds the file's first 32 bytes\n";
const std::string in_words_1 =
    "outcome no-slot: the scan sees no marker whose slot the file holds\n";
const std::string in_words_3 =
    "outcome not-inoculated: the slot does not hold the file's first 32 bytes\n";
const std::string in_words_4 =
    "outcome ambiguous: the slot holds the file's first 32 bytes, but a program may take another "
    "marker for its area\n";

std::vector<Case> cases() {
  return {
      {"inoculated",
       at(2, 0),
       {at(1, 100)},
       kInoculated,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n" + in_words_0,
       0},
      {"never inoculated",
       at(2, 0),
       {at(1, 100)},
       kAsBuilt,
       "slot marker=644 block=1 offset=100 slot=650 header=not-held differs-at=0\n" + in_words_3,
       3},
      {"header changed since",
       at(2, 0),
       {at(1, 100)},
       kStale,
       "slot marker=644 block=1 offset=100 slot=650 header=not-held differs-at=20\n" + in_words_3,
       3},
      {"marker at the first scan byte",
       at(1, 0),
       {at(0, 0)},
       kInoculated,
       "slot marker=32 block=0 offset=0 slot=38 header=held\n" + in_words_0,
       0},
      {"slot across the block's end, held",
       at(2, 0),
       {at(0, 480)},
       kInoculated,
       "slot marker=512 block=0 offset=480 slot=518 header=held\n" + in_words_0,
       0},
      {"straddling two blocks",
       at(2, 0),
       {at(0, 509)},
       kAsBuilt,
       "other marker=541 block=0 offset=509 why=straddles\n" + in_words_1,
       1},
      {"in the header", at(2, 0), {3}, kAsBuilt, "other marker=3 why=header\n" + in_words_1, 1},
      {"across the header's end",
       at(2, 0),
       {29},
       kAsBuilt,
       "other marker=29 why=header\n" + in_words_1,
       1},
      {"in the tail",
       at(1, 100),
       {at(1, 20)},
       kAsBuilt,
       "other marker=564 why=tail\n" + in_words_1,
       1},
      {"on the tail's first byte",
       at(2, 100),
       {at(2, 0)},
       kAsBuilt,
       "other marker=1056 why=tail\n" + in_words_1,
       1},
      {"block offset 506 of the last full block, slot in the tail",
       at(3, 40),
       {at(2, 506)},
       kInoculated,
       "slot marker=1562 block=2 offset=506 slot=1568 header=held\n" + in_words_0,
       0},
      {"block offset 511 of the last full block",
       at(3, 20),
       {at(2, 511)},
       kAsBuilt,
       "other marker=1567 block=2 offset=511 why=straddles\n" + in_words_1,
       1},
      {"slot past the end",
       at(1, 0),
       {at(0, 475)},
       kAsBuilt,
       "other marker=507 block=0 offset=475 why=slot-past-end\n" + in_words_1,
       1},
      {"$$WARD$ ending at the end of the file",
       at(1, 0),
       {at(0, 506)},
       kAsBuilt,
       "other marker=538 block=0 offset=506 why=slot-past-end\n" + in_words_1,
       1,
       at(0, 505)},
      {"slot past the end, then a later marker",
       at(1, 0),
       {at(0, 475), at(0, 490)},
       kAsBuilt,
       "other marker=507 block=0 offset=475 why=slot-past-end\n"
       "other marker=522 block=0 offset=490 why=later\n" +
           in_words_1,
       1},
      {"two markers",
       at(3, 0),
       {at(0, 100), at(1, 10)},
       kAsBuilt,
       "slot marker=132 block=0 offset=100 slot=138 header=not-held differs-at=0\n"
       "other marker=554 block=1 offset=10 why=later\n" +
           in_words_3,
       3},
      {"inoculated, and a later marker",
       at(3, 0),
       {at(2, 10), at(1, 100)},
       kInoculated,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=1066 block=2 offset=10 why=later\n" +
           in_words_4,
       4},
      {"inoculated, and a marker in the tail",
       at(2, 100),
       {at(2, 20), at(1, 100)},
       kInoculated,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=1076 why=tail\n" +
           in_words_4,
       4},
      // The header's marker text is copied into the slot: a marker there is no other area.
      {"inoculated, and a marker in the header",
       at(2, 0),
       {3, at(1, 100)},
       kInoculated,
       "other marker=3 why=header\n"
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=653 block=1 offset=109 why=later\n" +
           in_words_0,
       0},
      {"a later marker inside a slot across two reads",
       at(kLast + 3, 0),
       {at(kLast, 490), at(kLast, 500)},
       kAsBuilt,
       "slot marker=" + n(at(kLast, 490)) + kLastBlock + " offset=490 slot=" + n(at(kLast, 496)) +
           " header=not-held differs-at=0\nother marker=" + n(at(kLast, 500)) + kLastBlock +
           " offset=500 why=later\n" + in_words_3,
       3},
      {"many markers behind a slot that runs past a read",
       at(kLast + 3, 0),
       {at(kLast, 480), at(kLast, 486), at(kLast, 491), at(kLast, 496), at(kLast, 501),
        at(kLast, 506)},
       kAsBuilt,
       "slot marker=" + n(at(kLast, 480)) + kLastBlock + " offset=480 slot=" + n(at(kLast, 486)) +
           " header=not-held differs-at=0\n"
           "other marker=" +
           n(at(kLast, 486)) + kLastBlock +
           " offset=486 why=later\n"
           "other marker=" +
           n(at(kLast, 491)) + kLastBlock +
           " offset=491 why=later\n"
           "other marker=" +
           n(at(kLast, 496)) + kLastBlock +
           " offset=496 why=later\n"
           "other marker=" +
           n(at(kLast, 501)) + kLastBlock +
           " offset=501 why=later\n"
           "other marker=" +
           n(at(kLast, 506)) + kLastBlock + " offset=506 why=later\n" + in_words_3,
       3},
      {"marker ending exactly at a read's end",
       at(kLast + 3, 0),
       {at(kLast, 506)},
       kAsBuilt,
       "slot marker=" + n(at(kLast, 506)) + kLastBlock + " offset=506 slot=" + n(at(kLast + 1, 0)) +
           " header=not-held differs-at=0\n" + in_words_3,
       3},
      {"$$WARD$ ending at a read's end",
       at(kLast + 3, 0),
       {at(kLast, 506)},
       kInoculated,
       "slot marker=" + n(at(kLast, 506)) + kLastBlock + " offset=506 slot=" + n(at(kLast + 1, 0)) +
           " header=held\n" + in_words_0,
       0,
       at(kLast, 505)},
      {"markers in two reads",
       at(kLast + 5, 0),
       {at(kLast + 3, 0), at(5, 0)},
       kInoculated,
       "slot marker=" + n(at(5, 0)) + " block=5 offset=0 slot=" + n(at(5, 6)) +
           " header=held\nother marker=" + n(at(kLast + 3, 0)) + " block=" + n(kLast + 3) +
           " offset=0 why=later\n" + in_words_4,
       4},
      {"straddling two reads, then seen",
       at(kLast + 3, 0),
       {at(kLast, 509), at(kLast + 2, 0)},
       kInoculated,
       "other marker=" + n(at(kLast, 509)) + kLastBlock +
           " offset=509 why=straddles\nslot marker=" + n(at(kLast + 2, 0)) + " block=" +
           n(kLast + 2) + " offset=0 slot=" + n(at(kLast + 2, 6)) + " header=held\n" + in_words_4,
       4},
      {"slot past the end of a full read and the file",
       at(kLast + 1, 10),
       {at(kLast, 490)},
       kAsBuilt,
       "other marker=" + n(at(kLast, 490)) + kLastBlock + " offset=490 why=slot-past-end\n" +
           in_words_1,
       1},
      {"empty file", 0, {}, kAsBuilt, in_words_1, 1},
      {"no marker", at(3, 0), {}, kAsBuilt, in_words_1, 1},
  };
}

Bytes file_of(const Case& c) {
  Bytes bytes = target_file(c.length, c.markers);
  if (c.dollar != 0) bytes[c.dollar] = '$';
  if (c.before != kAsBuilt) bytes = inoculated(bytes, c.markers.back());
  if (c.before == kStale) bytes[20] = 'M';
  return bytes;
}

TEST(Check, ReportsWhatTheScanSees) {
  const std::string path = fresh_folder() + "/prog.exe";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = file_of(c);
    write_file(path, bytes);
    const RunResult r = run({kJabcheck, path});
    EXPECT_EQ(r.out, text(c.report));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

TEST(Check, Trouble) {
  const std::string folder = fresh_folder();
  write_file(folder + "/a.exe", target_file(at(2, 0), {at(1, 100)}));
  struct Trouble {
    std::vector<std::string> args;
    std::string err;
  };
  const Trouble troubles[] = {
      {{}, "usage: jabcheck FILE\n"},
      {{"a.exe", "a.exe"}, "usage: jabcheck FILE\n"},
      {{"missing.exe"}, "jabcheck: cannot open missing.exe: No such file or directory\n"},
      {{"."}, "jabcheck: cannot open .: not a regular file\n"},
#ifdef _WIN32
      {{"NUL"}, "jabcheck: cannot open NUL: not a regular file\n"},
#else
      {{"/dev/zero"}, "jabcheck: cannot open /dev/zero: not a regular file\n"},
#endif
      {{"\xce\xa9mega.exe"}, "jabcheck: cannot open \xce\xa9mega.exe: No such file or directory\n"},
  };
  for (const Trouble& t : troubles) {
    SCOPED_TRACE(t.err);
    std::vector<std::string> argv = {kJabcheck};
    argv.insert(argv.end(), t.args.begin(), t.args.end());
    const RunResult r = run(argv, {folder});
    EXPECT_EQ(r.err, text(t.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

#ifndef _WIN32
TEST(Check, UnreadableFile) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "/locked.exe";
  write_file(path, target_file(at(2, 0), {at(1, 100)}));
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const RunResult r = run(bound_by_permissions(folder, kJabcheck, {path}));
  EXPECT_EQ(r.err, "jabcheck: cannot open " + path + ": Permission denied\n");
  EXPECT_EQ(r.status, 2);
}
#endif

// The example program before and after the inoculator: the slot the report names is the one
// that the inoculator fills.
TEST(Check, ExampleBeforeAndAfter) {
  const std::string copy = fresh_copy(kSelfcheck);
  const Bytes before = read_file(copy);
  const std::size_t marker = before.find("$WARD$");
  ASSERT_NE(marker, std::string::npos);
  const std::string slot_line =
      "slot marker=" + n(marker) + " block=" + n((marker - at(0, 0)) / 512) +
      " offset=" + n((marker - at(0, 0)) % 512) + " slot=" + n(marker + 6);

  RunResult r = run({kJabcheck, copy});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out.rfind(slot_line + " header=not-held", 0), 0u) << r.out;
  ASSERT_EQ(run({kJabset, copy}).status, 0);
  r = run({kJabcheck, copy});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind(slot_line + " header=held", 0), 0u) << r.out;
}

// A program that mentions the marker text before its area: the report names both, and the slot
// it names is the one that the inoculator fills.
TEST(Check, MarkerTextBeforeTheArea) {
  const std::string copy = fresh_copy(kDecoy);
  const Bytes before = read_file(copy);
  // Which comes first depends on how the linker orders the program's sections.
  const std::size_t text_at = before.find("$WARD$ in its own file");
  std::size_t area_at = before.find("$WARD$");
  if (area_at == text_at) area_at = before.find("$WARD$", text_at + 1);
  ASSERT_NE(text_at, std::string::npos);
  ASSERT_NE(area_at, std::string::npos);

  const RunResult r = run({kJabcheck, copy});
  EXPECT_NE(r.out.find("marker=" + n(text_at) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("marker=" + n(area_at) + " "), std::string::npos) << r.out;
  const std::size_t slot_line = r.out.find("slot marker=");
  ASSERT_NE(slot_line, std::string::npos) << r.out;
  const auto filled =
      static_cast<std::size_t>(std::stoull(r.out.substr(slot_line + sizeof "slot marker=" - 1)));

  ASSERT_EQ(run({kJabset, copy}).status, 0);
  EXPECT_TRUE(read_file(copy) == inoculated(before, filled));
}

// The command's own file holds no marker either.
TEST(Check, OwnFileHoldsNoMarker) {
  const RunResult r = run({kJabcheck, kJabcheck});
  EXPECT_EQ(r.out, text(in_words_1));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
