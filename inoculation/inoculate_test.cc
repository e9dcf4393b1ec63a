/*
 * Runs inoculate_file on files built byte by byte and compares its outcome, and the file left
 * behind, with what the scan's layout calls for. make_file lays out a header, a body and markers;
 * with_slot derives the expected file from those same bytes, so a write that strays or changes the
 * length shows up as well as a missing one. A table of cases covers where the marker and its slot
 * stand relative to blocks, header, tail and file end. Separate tests cover files too short for
 * one block, repeated runs, marker text in the header, and names that cannot be opened.
 */
#include "inoculation/inoculate.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/command.h"

namespace {

// No real slot can have this value: the lowest one starts at 38, behind a marker at offset 32.
constexpr long kNoSlot = -1;

enum Fill { kPattern, kZeros };

// A file of the given length: a header of its own, a body without marker bytes (or all zero
// bytes), and the marker at each given offset that fits.
Bytes make_file(std::size_t length, const std::vector<std::size_t>& markers, Fill fill) {
  Bytes bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    if (i < kHeaderCopySize) {
      // The 32 header bytes all differ (0xA0 to 0xBF), so a copy that is shifted or cut short
      // cannot pass for a whole one.
      bytes[i] = static_cast<char>(0xA0 + i);
    } else if (fill == kPattern) {
      // The multiplier is odd, so the body runs through all 256 values before it repeats, '$'
      // among them: i = 229 gives 8484 % 256 = 36. Swapping that for '#' keeps a marker from
      // arising by chance.
      const char c = static_cast<char>((i * 37 + 11) % 256);
      bytes[i] = c == '$' ? '#' : c;
    }
  }
  // Markers go in last, over header or body alike, so a case may put one at offset 3 or 29. Their
  // order in the list does not matter, and two may share a byte: markers at 100 and 105 have one
  // '$' in common and both stay whole.
  for (std::size_t m : markers) {
    for (std::size_t i = 0; i < kMarkerSize && m + i < length; ++i) {
      bytes[m + i] = static_cast<char>(kMarker[i]);
    }
  }
  return bytes;
}

// The file as it must stand after the header copy has been written at slot.
Bytes with_slot(Bytes bytes, long slot) {
  // The source is the header of the same bytes, markers in it included. 32 bytes replace 32, so
  // the length stays the same as long as the slot lies wholly in the file.
  if (slot != kNoSlot)
    bytes.replace(static_cast<std::size_t>(slot), kHeaderCopySize, bytes, 0, kHeaderCopySize);
  return bytes;
}

// Where two files first differ, for a readable failure message.
std::string difference(const Bytes& want, const Bytes& got) {
  if (want == got) return "";
  // When one file is a prefix of the other, the offset told is the shorter one's length.
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  return "lengths " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ", first difference at offset " + std::to_string(i);
}

struct Case {
  const char* what;
  std::size_t length;
  std::vector<std::size_t> markers;
  Fill fill;
  long slot;  // file offset of the filled slot, or kNoSlot when nothing may change
};

// Offsets are written as at(block, offset in block), which comes to 32 + 512 * block + offset. A
// marker at(0, 506) stands at 538 and its slot covers 544 to 575, so a file of at(1, 32) = 576
// bytes holds it and one of 575 does not.
const Case kCases[] = {
    {"marker at the first scan byte", at(1, 0), {at(0, 0)}, kPattern, 38},
    {"slot ends on the block's last byte", at(1, 0), {at(0, 474)}, kPattern, 512},
    {"slot ends on the last byte of the last full block", at(3, 0), {at(2, 474)}, kPattern, 1536},
    {"marker deep in a later block", at(5, 0) + 100, {at(3, 200)}, kPattern, at(3, 206)},
    {"zero bytes all around the marker", at(2, 0), {at(1, 77)}, kZeros, at(1, 83)},
    {"zero bytes only, no marker", at(4, 0), {}, kZeros, kNoSlot},

    // A slot that runs past its block's end is filled when the file holds all of it.
    {"crossing slot, one byte past the block", at(2, 0), {at(0, 475)}, kPattern, at(0, 481)},
    {"crossing slot held exactly by the file", at(1, 1), {at(0, 475)}, kPattern, at(0, 481)},
    {"crossing slot one byte short", at(1, 0), {at(0, 475)}, kPattern, kNoSlot},
    {"last possible marker, slot held", at(1, 32), {at(0, 506)}, kPattern, at(1, 0)},
    {"last possible marker, slot one byte short", at(1, 31), {at(0, 506)}, kPattern, kNoSlot},
    {"last possible marker, file ends at the block", at(1, 0), {at(0, 506)}, kPattern, kNoSlot},
    {"crossing slot in the last full block", at(3, 0), {at(2, 480)}, kPattern, kNoSlot},
    {"crossing slot over a later marker", at(2, 0), {at(0, 490), at(1, 4)}, kPattern, at(0, 496)},
    {"crossing slot short, later marker ignored",
     at(1, 20),
     {at(0, 500), at(1, 2)},
     kPattern,
     kNoSlot},

    // Markers that do not lie wholly inside one scan block are not seen.
    {"marker straddling blocks 0 and 1", at(2, 0), {at(0, 507)}, kPattern, kNoSlot},
    {"marker starting on a block's last byte", at(2, 0), {at(0, 511)}, kPattern, kNoSlot},
    {"straddling marker, then one in the next block",
     at(2, 0),
     {at(0, 509), at(1, 10)},
     kPattern,
     at(1, 16)},
    {"straddling marker, then one at the next block's start",
     at(2, 0),
     {at(0, 507), at(1, 0)},
     kPattern,
     at(1, 6)},
    {"marker at the file's start", at(2, 0), {0}, kPattern, kNoSlot},
    {"marker ending on the header's last byte", at(2, 0), {26}, kPattern, kNoSlot},
    {"marker across the header's end", at(2, 0), {29}, kPattern, kNoSlot},
    {"marker only in the tail", at(1, 0) + 100, {at(1, 20)}, kPattern, kNoSlot},
    {"marker in the tail after two blocks", at(2, 0) + 511, {at(2, 505)}, kPattern, kNoSlot},
    {"whole area in a 543-byte file", 543, {at(0, 0)}, kPattern, kNoSlot},

    // Only the first marker in file order is filled.
    {"two markers in one block", at(1, 0), {at(0, 300), at(0, 100)}, kPattern, at(0, 106)},
    {"later marker overlapping the first slot",
     at(1, 0),
     {at(0, 100), at(0, 110)},
     kPattern,
     at(0, 106)},
    {"later marker right behind the first",
     at(1, 0),
     {at(0, 100), at(0, 105)},
     kPattern,
     at(0, 106)},
    {"markers in two blocks", at(3, 0), {at(2, 10), at(1, 400)}, kPattern, at(1, 406)},
    {"marker in block 0 and the tail", at(1, 0) + 200, {at(0, 50), at(1, 50)}, kPattern, at(0, 56)},
};

TEST(InoculateFile, FillsTheFirstSlotAndNothingElse) {
  const std::string dir = fresh_dir();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/target";
    const Bytes before = make_file(c.length, c.markers, c.fill);
    write_file(path, before);
    // The expected outcome follows from the slot alone, so a case cannot ask for a write and an
    // unchanged file at once.
    const InoculateOutcome want =
        c.slot == kNoSlot ? InoculateOutcome::marker_not_found : InoculateOutcome::inoculated;
    EXPECT_EQ(inoculate_file(path.c_str()), want);
    EXPECT_EQ(difference(with_slot(before, c.slot), read_file(path)), "");
  }
}

TEST(InoculateFile, ShortFilesAreNeverWritten) {
  // Marker text everywhere, so that any block search over these files would find one.
  Bytes markers;
  // Whole markers are added until 544 bytes are reached, which makes 546: enough for substr to
  // give every length below in full.
  while (markers.size() < at(1, 0))
    markers.append(reinterpret_cast<const char*>(kMarker), kMarkerSize);
  const std::string path = fresh_dir() + "/short";
  // The longest, 543, is the header and 511 bytes, one short of a full block, so whatever follows
  // the header is tail.
  for (std::size_t length : {0u, 1u, 5u, 31u, 32u, 33u, 37u, 38u, 100u, 511u, 543u}) {
    SCOPED_TRACE(length);
    const Bytes before = markers.substr(0, length);
    write_file(path, before);
    EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::marker_not_found);
    EXPECT_EQ(read_file(path), before);
  }
}

TEST(InoculateFile, AgainWritesTheCurrentHeader) {
  const std::string path = fresh_dir() + "/prog";
  Bytes bytes = make_file(at(2, 0), {at(1, 30)}, kPattern);
  write_file(path, bytes);
  // The rest of the test builds on this first write, so a failure here ends it.
  ASSERT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  const Bytes once = read_file(path);
  EXPECT_EQ(difference(with_slot(bytes, at(1, 36)), once), "");

  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  EXPECT_EQ(read_file(path), once);

  // A header that changed since: the slot takes the new one, nothing else moves.
  Bytes changed = once;
  // The header's first and last bytes change, so a copy that misses either end is noticed.
  changed[0] = 'M';
  changed[31] = 'Z';
  write_file(path, changed);
  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  EXPECT_EQ(difference(with_slot(changed, at(1, 36)), read_file(path)), "");
}

TEST(InoculateFile, HeaderHoldingMarkerTextIsCopiedNotSearched) {
  const std::string path = fresh_dir() + "/prog";
  // The marker at 3 starts below offset 32 and is passed over; the one at 544 is the first that
  // counts, with its slot at 550.
  Bytes bytes = make_file(at(2, 0), {3, at(1, 0)}, kPattern);
  write_file(path, bytes);
  EXPECT_EQ(inoculate_file(path.c_str()), InoculateOutcome::inoculated);
  const Bytes after = read_file(path);
  EXPECT_EQ(difference(with_slot(bytes, at(1, 6)), after), "");
  // The header's marker text arrives with the copy, at 553. It lies behind the marker at 544,
  // which stays the first in file order.
  EXPECT_EQ(after.substr(at(1, 6) + 3, kMarkerSize), "$WARD$");
}

TEST(InoculateFile, OpenFailsWithoutCreatingAnything) {
  const std::string dir = fresh_dir();
  const std::string missing = dir + "/missing.exe";
  EXPECT_EQ(inoculate_file(missing.c_str()), InoculateOutcome::open_failed);
  EXPECT_FALSE(exists(missing));
  // A directory exists but is no regular file, so it gets the same outcome as a missing name.
  EXPECT_EQ(inoculate_file(dir.c_str()), InoculateOutcome::open_failed);
  EXPECT_EQ(inoculate_file(""), InoculateOutcome::open_failed);
}

}  // namespace
