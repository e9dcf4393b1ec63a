#include "inoculation/inoculate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "formats/check.h"
#include "inoculation/block_search.h"
#include "tests/check_cases.h"
#include "tests/target_files.h"

namespace {

// Negative, so that it can equal no marker's offset, 0 included; this is why the filled field is
// signed.
constexpr long kNone = -1;

// The last block of the scan's first read.
constexpr std::size_t kLastOfRead = kReadBlocks - 1;

// Positions are written at(block, offset), which is 32 + 512 * block + offset: at(1, 100) is 644.
// Lengths take the same form, so at(1, 0), 544 bytes, is a header and one full block with no tail.
struct Case {
  const char* what;
  std::size_t length;
  // Offsets in the file, not necessarily ascending: some rows name the later marker first, so that
  // the expected slot follows from file order and not from the order of this list.
  std::vector<std::size_t> markers;
  Fill fill;
  long filled;  // the marker whose slot is filled, or kNone when nothing may change
};

const Case kCases[] = {
    {"marker at the first scan byte", at(1, 0), {at(0, 0)}, kPattern, at(0, 0)},
    {"slot ends on the block's last byte", at(1, 0), {at(0, 474)}, kPattern, at(0, 474)},
    {"slot ends on the last byte of the last full block",
     at(3, 0),
     {at(2, 474)},
     kPattern,
     at(2, 474)},
    {"marker deep in a later block", at(5, 0) + 100, {at(3, 200)}, kPattern, at(3, 200)},
    {"zero bytes all around the marker", at(2, 0), {at(1, 77)}, kZeros, at(1, 77)},
    {"zero bytes only, no marker", at(4, 0), {}, kZeros, kNone},

    // A slot that runs past its block's end is filled when the file holds all of it.
    {"crossing slot, one byte past the block", at(2, 0), {at(0, 475)}, kPattern, at(0, 475)},
    {"crossing slot held exactly by the file", at(1, 1), {at(0, 475)}, kPattern, at(0, 475)},
    {"crossing slot one byte short", at(1, 0), {at(0, 475)}, kPattern, kNone},
    {"last possible marker, slot held", at(1, 32), {at(0, 506)}, kPattern, at(0, 506)},
    {"last possible marker, slot one byte short", at(1, 31), {at(0, 506)}, kPattern, kNone},
    {"last possible marker, file ends at the block", at(1, 0), {at(0, 506)}, kPattern, kNone},
    {"crossing slot in the last full block", at(3, 0), {at(2, 480)}, kPattern, kNone},
    {"crossing slot over a later marker", at(2, 0), {at(0, 490), at(1, 4)}, kPattern, at(0, 490)},
    {"crossing slot short, later marker ignored",
     at(1, 20),
     {at(0, 500), at(1, 2)},
     kPattern,
     kNone},
    // The scan reads kReadBlocks blocks at a time: slots and markers at the end of one read.
    {"crossing slot across two reads",
     at(kLastOfRead + 3, 0),
     {at(kLastOfRead, 490)},
     kPattern,
     at(kLastOfRead, 490)},
    {"crossing slot past a full read's end",
     at(kLastOfRead + 1, 10),
     {at(kLastOfRead, 490)},
     kPattern,
     kNone},
    {"marker in the second read",
     at(kLastOfRead + 3, 0),
     {at(kLastOfRead + 1, 0)},
     kPattern,
     at(kLastOfRead + 1, 0)},
    // 37 bytes before a read's end: the first start that a read leaves to the next, as its slot
    // runs past the read (in the nehalem workflow, through the SSE2 search).
    {"marker 37 bytes before a read's end",
     at(kLastOfRead + 3, 0),
     {kHeaderCopySize + kReadSize - 37},
     kPattern,
     kHeaderCopySize + kReadSize - 37},

    // Markers that do not lie wholly inside one scan block are not seen.
    {"marker straddling blocks 0 and 1", at(2, 0), {at(0, 507)}, kPattern, kNone},
    {"marker starting on a block's last byte", at(2, 0), {at(0, 511)}, kPattern, kNone},
    {"marker straddling two reads",
     at(kLastOfRead + 3, 0),
     {at(kLastOfRead, 509)},
     kPattern,
     kNone},
    {"straddling marker, then one in the next block",
     at(2, 0),
     {at(0, 509), at(1, 10)},
     kPattern,
     at(1, 10)},
    {"straddling marker, then one at the next block's start",
     at(2, 0),
     {at(0, 507), at(1, 0)},
     kPattern,
     at(1, 0)},
    {"marker at the file's start", at(2, 0), {0}, kPattern, kNone},
    {"marker ending on the header's last byte", at(2, 0), {26}, kPattern, kNone},
    {"marker across the header's end", at(2, 0), {29}, kPattern, kNone},
    {"marker only in the tail", at(1, 0) + 100, {at(1, 20)}, kPattern, kNone},
    {"marker in the tail after two blocks", at(2, 0) + 511, {at(2, 505)}, kPattern, kNone},
    {"whole area in a 543-byte file", 543, {at(0, 0)}, kPattern, kNone},

    // Only the first marker in file order is filled.
    {"two markers in one block", at(1, 0), {at(0, 300), at(0, 100)}, kPattern, at(0, 100)},
    {"later marker overlapping the first slot",
     at(1, 0),
     {at(0, 100), at(0, 110)},
     kPattern,
     at(0, 100)},
    {"later marker right behind the first",
     at(1, 0),
     {at(0, 100), at(0, 105)},
     kPattern,
     at(0, 100)},
    {"markers in two blocks", at(3, 0), {at(2, 10), at(1, 400)}, kPattern, at(1, 400)},
    {"marker in block 0 and the tail", at(1, 0) + 200, {at(0, 50), at(1, 50)}, kPattern, at(0, 50)},
};

// The cases share one path, so each relies on write_file replacing all that the case before left
// there.
TEST(InoculateFile, FillsTheFirstSlotAndNothingElse) {
  const std::string folder = fresh_folder();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder + "/target";
    const Bytes before = target_file(c.length, c.markers, c.fill);
    write_file(path, before);
    const bool fills = c.filled != kNone;
    EXPECT_EQ(inoculate_file(path.c_str()),
              fills ? InoculateOutcome::inoculated : InoculateOutcome::marker_not_found);
    // The cast is reached only when a slot is expected to be filled; kNone turned into a size
    // would be a huge offset.
    const Bytes after = fills ? inoculated(before, static_cast<std::size_t>(c.filled)) : before;
    // The whole file is compared, so a stray write outside the slot or a changed length fails as
    // well as a wrong slot.
    EXPECT_EQ(difference(after, read_file(path)), "");
  }
}

TEST(InoculateFile, ShortFilesAreNeverWritten) {
  // Marker text everywhere, so that any block search over these files would find one.
  Bytes markers;
  // Stops at 546 bytes, 91 markers, which is enough for the longest prefix taken below.
  while (markers.size() < at(1, 0))
    markers.append(reinterpret_cast<const char*>(kMarker), kMarkerSize);
  const std::string path = fresh_folder() + "/short";
  // 31 to 33 lie around the header's end and 37 and 38 around a marker right behind it; 543 is one
  // byte short of a header and one full block.
  for (std::size_t length : {0u, 1u, 5u, 31u, 32u, 33u, 37u, 38u, 100u, 511u, 543u}) {
    SCOPED_TRACE(length);
    const Bytes before = markers.substr(0, length);
    write_file(path, before);
    EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::marker_not_found);
    EXPECT_EQ(read_file(path), before);
  }
}

// A pass leaves the marker in place and replaces only the 32 bytes behind it, so a later pass
// finds the same slot again.
TEST(InoculateFile, AgainWritesTheCurrentHeader) {
  const std::string path = fresh_folder() + "/prog";
  Bytes bytes = target_file(at(2, 0), {at(1, 30)});
  write_file(path, bytes);
  ASSERT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  const Bytes once = read_file(path);
  EXPECT_EQ(difference(inoculated(bytes, at(1, 30)), once), "");

  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  // The slot lies outside the header, so the first pass did not alter what the second one copies,
  // and the file stays the same.
  EXPECT_EQ(read_file(path), once);

  // A header that changed since: the slot takes the new one, nothing else moves.
  Bytes changed = once;
  // The first and last bytes of the header: a copy that misses either end of the 32 bytes would
  // show.
  changed[0] = 'M';
  changed[31] = 'Z';
  write_file(path, changed);
  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  EXPECT_EQ(difference(inoculated(changed, at(1, 30)), read_file(path)), "");
}

// The marker text at offset 3 lies wholly in the first 32 bytes. The slot to fill is therefore the
// one behind at(1, 0), and the copied header carries the text along with it.
TEST(InoculateFile, HeaderHoldingMarkerTextIsCopiedNotSearched) {
  const std::string path = fresh_folder() + "/prog";
  Bytes bytes = target_file(at(2, 0), {3, at(1, 0)});
  write_file(path, bytes);
  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  const Bytes after = read_file(path);
  EXPECT_EQ(difference(inoculated(bytes, at(1, 0)), after), "");
  // The slot starts at at(1, 6), so the header's byte 3 lands at at(1, 9), 553. The text is
  // spelled out here, so this check does not lean on the helper that built the expected bytes.
  EXPECT_EQ(after.substr(at(1, 6) + 3, kMarkerSize), "$WARD$");
}

TEST(InoculateFile, OpenFailsWithoutCreatingAnything) {
  const std::string folder = fresh_folder();
  const std::string missing = folder + "/missing.exe";
  EXPECT_EQ(inoculate_file(missing.c_str()), InoculateOutcome::open_failed);
  // An open mode that creates files would leave an empty one behind.
  EXPECT_FALSE(exists(missing));
  EXPECT_EQ(inoculate_file(folder.c_str()), InoculateOutcome::open_failed);
  EXPECT_EQ(inoculate_file(""), InoculateOutcome::open_failed);
}

#ifdef __linux__

// Listing the folder takes a descriptor of its own, which is counted too; it is there in both
// counts and cancels out when they are compared.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The pass and the check close every stream and descriptor they open, on every path: a program
// that calls them many times, as the fuzz target does, would otherwise run out of them.
TEST(InoculateFile, LeavesNothingOpen) {
  const std::string folder = fresh_folder();
  write_file(folder + "/prog", target_file(at(2, 0), {at(1, 30)}));
  write_file(folder + "/plain", target_file(at(2, 0), {}));
  write_file(folder + "/short", "short");
  // The slot would end at 490 + 38 = 528, 16 bytes into the next block, but the file has only 10
  // there: the marker is found and its slot is not held.
  write_file(folder + "/tail", target_file(at(kReadBlocks, 10), {at(kReadBlocks - 1, 490)}));
  // Nothing opens the pipe's other end, so a call that waited for a peer would hang the test.
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  const std::string names[] = {folder + "/prog", folder + "/plain", folder + "/short",
                               folder + "/tail", folder + "/pipe",  folder + "/missing",
                               folder,           "/dev/null"};
  // Taken after the files are made, so that only the calls in the loop can change the count.
  const std::size_t before = open_descriptors();
  // A single descriptor left open on one path adds up to 20 by the end.
  for (int round = 0; round < 20; ++round) {
    for (const std::string& name : names) {
      // The outcome does not matter here. The first round fills the slot in prog, and the later
      // ones go over a file already filled.
      inoculate_file(name.c_str());
      std::vector<Finding> seen;
      check_collecting(name, &seen);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

#endif

}  // namespace
