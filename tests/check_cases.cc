#include "tests/check_cases.h"

#include <cstdio>

#include "tests/messages.h"

// The report lines name file offsets; at(k, j) gives them for block k, offset j.
namespace {

// Where a marker at block offset j of that last block stands, as a report line gives it.
std::string in_last(std::size_t j) {
  // The numbers are computed because kLast follows kCheckReadBlocks: if the read size changes, the
  // rows at a read's edge move with it.
  return decimal(at(kLast, j)) + " block=" + decimal(kLast) + " offset=" + decimal(j);
}

// The report line of a marker there that stands behind the slot.
std::string later_in_last(std::size_t j) { return "other marker=" + in_last(j) + " why=later\n"; }

}  // namespace

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to this file. They are built at program start, so a
// static initializer in another file must not call cases(), which could then copy strings not yet
// built.
const std::string kRaw = "sections none why=not-a-program\n";

std::string offset_hex(std::size_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", offset);
  return text;
}

// The newline belongs to the string, since the rows append it as the last line of their report.
const std::string kSaysInoculated =
    "outcome inoculated: the slot holds the file's first 32 bytes\n";
// The literals join into one line. decisions() spells the beginning of this sentence again, so a
// change of wording has to be made in both places.
const std::string kSaysNoSlot =
    "outcome no-slot: the scan sees no marker whose slot the file holds: reserve the area as "
    "jabset(1) shows (RESERVING THE AREA)\n";
// Said for a slot never filled and for one filled before the header changed; the slot line's
// differs-at tells the two apart. decisions() repeats these words too.
const std::string kSaysNotInoculated =
    "outcome not-inoculated: the slot does not hold the file's first 32 bytes\n";
// The slot itself is right here, as in the inoculated outcome. What changes the verdict is another
// marker outside the header and outside the slot's own copy of it: a later one, one in the tail,
// or one that straddles two blocks.
const std::string kSaysAmbiguous =
    "outcome ambiguous: the slot holds the file's first 32 bytes, but a program may take another "
    "marker for its area\n";

// Offsets in the reports follow from 32 header bytes and blocks of 512: at(1, 100) is 32 + 512 +
// 100 = 644, and the slot starts 6 bytes on, at 650. The markers of a row need not be in file
// order, because the last is the one filled; the report lines are in file order. So {at(2, 10),
// at(1, 100)} fills the slot at 650 and reports 644 before 1066.
std::vector<Case> cases() {
  // The rows sit on the edges. Block offset 506 is the last that holds a whole marker (506 + 6 =
  // 512); 507 to 511 straddle. A marker at 507 in a file of 544 bytes has its slot at 513, which
  // would end at 545, one byte too far. With 644 bytes, the one full block ends at 544, so a
  // marker at 564 is in the tail. A marker at 3 in the header is copied with it to 650 + 3 = 653,
  // block offset 109, and is reported there as later without making the file ambiguous.
  return {
      {"inoculated",
       at(2, 0),
       {at(1, 100)},
       kFilled,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n" + kSaysInoculated,
       kCheckInoculated},
      {"never inoculated",
       at(2, 0),
       {at(1, 100)},
       kAsLinked,
       "slot marker=644 block=1 offset=100 slot=650 header=not-held differs-at=0\n" +
           kSaysNotInoculated,
       kCheckNotInoculated},
      {"header changed since",
       at(2, 0),
       {at(1, 100)},
       kHeaderChanged,
       "slot marker=644 block=1 offset=100 slot=650 header=not-held differs-at=20\n" +
           kSaysNotInoculated,
       kCheckNotInoculated},
      {"marker at the first scan byte",
       at(1, 0),
       {at(0, 0)},
       kFilled,
       "slot marker=32 block=0 offset=0 slot=38 header=held\n" + kSaysInoculated,
       kCheckInoculated},
      {"slot across the block's end, held",
       at(2, 0),
       {at(0, 480)},
       kFilled,
       "slot marker=512 block=0 offset=480 slot=518 header=held\n" + kSaysInoculated,
       kCheckInoculated},
      {"straddling two blocks",
       at(2, 0),
       {at(0, 509)},
       kAsLinked,
       "other marker=541 block=0 offset=509 why=straddles\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"in the header",
       at(2, 0),
       {3},
       kAsLinked,
       "other marker=3 why=header\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"across the header's end",
       at(2, 0),
       {29},
       kAsLinked,
       "other marker=29 why=header\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"in the tail",
       at(1, 100),
       {at(1, 20)},
       kAsLinked,
       "other marker=564 why=tail\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"on the tail's first byte",
       at(2, 100),
       {at(2, 0)},
       kAsLinked,
       "other marker=1056 why=tail\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"block offset 506 of the last full block, slot in the tail",
       at(3, 40),
       {at(2, 506)},
       kFilled,
       "slot marker=1562 block=2 offset=506 slot=1568 header=held\n" + kSaysInoculated,
       kCheckInoculated},
      {"block offset 511 of the last full block",
       at(3, 20),
       {at(2, 511)},
       kAsLinked,
       "other marker=1567 block=2 offset=511 why=straddles\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"slot past the end",
       at(1, 0),
       {at(0, 475)},
       kAsLinked,
       "other marker=507 block=0 offset=475 why=slot-past-end\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"$$WARD$ ending at the end of the file",
       at(1, 0),
       {at(0, 506)},
       kAsLinked,
       "other marker=538 block=0 offset=506 why=slot-past-end\n" + kSaysNoSlot,
       kCheckNoSlot,
       at(0, 505)},
      {"slot past the end, then a later marker",
       at(1, 0),
       {at(0, 475), at(0, 490)},
       kAsLinked,
       "other marker=507 block=0 offset=475 why=slot-past-end\n"
       "other marker=522 block=0 offset=490 why=later\n" +
           kSaysNoSlot,
       kCheckNoSlot},
      {"two markers",
       at(3, 0),
       {at(0, 100), at(1, 10)},
       kAsLinked,
       "slot marker=132 block=0 offset=100 slot=138 header=not-held differs-at=0\n"
       "other marker=554 block=1 offset=10 why=later\n" +
           kSaysNotInoculated,
       kCheckNotInoculated},
      {"inoculated, and a later marker",
       at(3, 0),
       {at(2, 10), at(1, 100)},
       kFilled,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=1066 block=2 offset=10 why=later\n" +
           kSaysAmbiguous,
       kCheckAmbiguous},
      {"inoculated, and a marker in the tail",
       at(2, 100),
       {at(2, 20), at(1, 100)},
       kFilled,
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=1076 why=tail\n" +
           kSaysAmbiguous,
       kCheckAmbiguous},
      // The header's marker text is copied into the slot: a marker there is no other area.
      {"inoculated, and a marker in the header",
       at(2, 0),
       {3, at(1, 100)},
       kFilled,
       "other marker=3 why=header\n"
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=653 block=1 offset=109 why=later\n" +
           kSaysInoculated,
       kCheckInoculated},
      {"a later marker inside a slot across two reads",
       at(kLast + 3, 0),
       {at(kLast, 490), at(kLast, 500)},
       kAsLinked,
       "slot marker=" + in_last(490) + " slot=" + decimal(at(kLast, 496)) +
           " header=not-held differs-at=0\n" + later_in_last(500) + kSaysNotInoculated,
       kCheckNotInoculated},
      {"many markers behind a slot that runs past a read",
       at(kLast + 3, 0),
       {at(kLast, 480), at(kLast, 486), at(kLast, 491), at(kLast, 496), at(kLast, 501),
        at(kLast, 506)},
       kAsLinked,
       "slot marker=" + in_last(480) + " slot=" + decimal(at(kLast, 486)) +
           " header=not-held differs-at=0\n" + later_in_last(486) + later_in_last(491) +
           later_in_last(496) + later_in_last(501) + later_in_last(506) + kSaysNotInoculated,
       kCheckNotInoculated},
      {"marker ending exactly at a read's end",
       at(kLast + 3, 0),
       {at(kLast, 506)},
       kAsLinked,
       "slot marker=" + in_last(506) + " slot=" + decimal(at(kLast + 1, 0)) +
           " header=not-held differs-at=0\n" + kSaysNotInoculated,
       kCheckNotInoculated},
      {"$$WARD$ ending at a read's end",
       at(kLast + 3, 0),
       {at(kLast, 506)},
       kFilled,
       "slot marker=" + in_last(506) + " slot=" + decimal(at(kLast + 1, 0)) + " header=held\n" +
           kSaysInoculated,
       kCheckInoculated,
       at(kLast, 505)},
      {"markers in two reads",
       at(kLast + 5, 0),
       {at(kLast + 3, 0), at(5, 0)},
       kFilled,
       "slot marker=" + decimal(at(5, 0)) + " block=5 offset=0 slot=" + decimal(at(5, 6)) +
           " header=held\nother marker=" + decimal(at(kLast + 3, 0)) +
           " block=" + decimal(kLast + 3) + " offset=0 why=later\n" + kSaysAmbiguous,
       kCheckAmbiguous},
      {"straddling two reads, then seen",
       at(kLast + 3, 0),
       {at(kLast, 509), at(kLast + 2, 0)},
       kFilled,
       "other marker=" + in_last(509) + " why=straddles\nslot marker=" + decimal(at(kLast + 2, 0)) +
           " block=" + decimal(kLast + 2) + " offset=0 slot=" + decimal(at(kLast + 2, 6)) +
           " header=held\n" + kSaysAmbiguous,
       kCheckAmbiguous},
      {"slot past the end of a full read and the file",
       at(kLast + 1, 10),
       {at(kLast, 490)},
       kAsLinked,
       "other marker=" + in_last(490) + " why=slot-past-end\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"empty file", 0, {}, kAsLinked, kSaysNoSlot, kCheckNoSlot},
      {"no marker", at(3, 0), {}, kAsLinked, kSaysNoSlot, kCheckNoSlot},
      {"a file that begins with the marker",
       at(2, 0),
       {0},
       kAsLinked,
       "other marker=0 why=header\n" + kSaysNoSlot,
       kCheckNoSlot},
      // The header's own marker text lands in the slot: no other area, and no ambiguity.
      {"inoculated, the header holding the marker at byte 10",
       at(2, 0),
       {10, at(1, 100)},
       kFilled,
       "other marker=10 why=header\n"
       "slot marker=644 block=1 offset=100 slot=650 header=held\n"
       "other marker=660 block=1 offset=116 why=later\n" +
           kSaysInoculated,
       kCheckInoculated},
      {"block offset 507 of the last block of a read",
       at(kLast + 3, 0),
       {at(kLast, 507)},
       kAsLinked,
       "other marker=" + in_last(507) + " why=straddles\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"shorter than the header, with a marker",
       20,
       {5},
       kAsLinked,
       "other marker=5 why=header\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"the marker alone",
       6,
       {0},
       kAsLinked,
       "other marker=0 why=header\n" + kSaysNoSlot,
       kCheckNoSlot},
      {"31 bytes, no marker", 31, {}, kAsLinked, kSaysNoSlot, kCheckNoSlot},
      {"the header and a marker, no block",
       38,
       {32},
       kAsLinked,
       "other marker=32 why=tail\n" + kSaysNoSlot,
       kCheckNoSlot},
  };
}

// Builds the file in a fixed order: markers, the lone '$', the fill, then the header change.
// Moving a step across the fill changes what the slot holds.
Bytes file_of(const Case& c) {
  Bytes bytes = target_file(c.length, c.markers);
  // Zero stands for no '$', so a row cannot ask for one at byte 0. At 505, just ahead of a marker
  // at block offset 506, it makes "$$WARD$", where the search must not lose the marker after a
  // false start.
  if (c.dollar != 0) bytes[c.dollar] = '$';
  // A row that is not kAsLinked needs at least one marker, since back() on an empty vector is
  // undefined. The rows without markers are all kAsLinked.
  if (c.slot != kAsLinked) bytes = inoculated(bytes, c.markers.back());
  // Done after the fill, so that the slot keeps the old byte and the first difference is at 20.
  // Done before, the new byte would be copied too and the slot would match.
  if (c.slot == kHeaderChanged) bytes[20] = 'M';
  return bytes;
}

std::vector<Decision> decisions() {
  // An ELF program: .rodata, .ward around a block's start, .comment (not loaded), the table and
  // its names after the body; the area at block offset 0 of block 4, a decoy ahead and after.
  const std::size_t ward = at(4, 0) - 32, area = at(4, 0);
  const std::size_t ahead = at(1, 100), after = at(7, 100), end = at(9, 0);
  auto elf = [&](std::vector<std::size_t> markers, std::vector<SectionSpec> sections,
                 std::size_t filled = 0) {
    Bytes b = program_file(ProgramFormat::elf64_le, target_file(end, markers), sections);
    return filled != 0 ? inoculated(b, filled) : b;
  };
  const SectionSpec rodata = {".rodata", at(1, 0), 512};
  const SectionSpec comment = {".comment", at(7, 0), 512, false};
  const std::vector<SectionSpec> usual = {rodata, {".ward", ward, 544}, comment};
  const std::vector<SectionSpec> without = {rodata, {".data", ward, 544}, comment};
  const std::vector<SectionSpec> empty_ward = {rodata, {".ward", ward, 544, true, true}, comment};
  const std::vector<SectionSpec> two_wards = {
      rodata, {".ward", ward, 544}, {".ward", at(7, 0), 512}};
  // A PE program, its section table at 392 and .ward as above.
  auto pe = [&](std::vector<std::size_t> markers, std::vector<SectionSpec> sections,
                std::size_t filled = 0) {
    Bytes b = program_file(ProgramFormat::pe32_plus, target_file(end, markers), sections);
    return filled != 0 ? inoculated(b, filled) : b;
  };
  const std::string no_slot = "outcome no-slot: ";
  const std::string not_inoculated = "outcome not-inoculated: ";
  // A Mach-O program, 64-bit (arm64) or 32-bit (arm), its area in __DATA,__ward as above; signed
  // as a linker signs it, before jabset or after.
  const std::vector<SectionSpec> macho_usual = {{"__TEXT,__text", at(1, 0), 512},
                                                {"__DATA,__ward", ward, 544}};
  auto macho = [&](std::vector<std::size_t> markers, bool wide = true) {
    return program_file(wide ? ProgramFormat::macho64_le : ProgramFormat::macho32_le,
                        target_file(end, markers), macho_usual);
  };
  auto signed_macho = [&](Bytes b) {
    sign_macho(&b);
    return b;
  };
  const Bytes universal = universal_file({macho({area}), macho({area}, false)});
  const Bytes signed_again = signed_macho(inoculated(signed_macho(macho({area})), area));
  // The route of a universal file: each thin program inoculated before lipo, or not; jabset run
  // on the universal file instead, which fills the first slice's slot with its own start.
  std::vector<std::size_t> one_area;
  const Bytes with_one = universal_file({macho({area}), macho({}, false)}, false, &one_area);
  const Bytes jabset_on_universal = inoculated(with_one, one_area[0] + area);
  const Bytes without_area = program_file(ProgramFormat::macho64_le, target_file(end, {}),
                                          {{"__TEXT,__text", at(1, 0), 512}});
  Bytes stale_without = signed_macho(without_area);
  stale_without[at(2, 0)] ^= 1;
  const Bytes two_areas =
      program_file(ProgramFormat::macho64_le, target_file(end, {area}),
                   {{"__DATA,__ward", ward, 544}, {"__DATA,__ward", at(7, 0), 512}});
  // A slot filled before a first signature added its load command, which changed ncmds and
  // sizeofcmds: the header's bytes 16 to 23.
  Bytes counts_changed = inoculated(macho({area}), area);
  counts_changed[area + kMarkerSize + 16] ^= 1;
  counts_changed[area + kMarkerSize + 20] ^= 4;
  // A marker in the padding before a universal file's second slice, its slot over that slice's
  // header: once written, the header no longer says what it is, but the file's table still does.
  std::vector<std::size_t> slices;
  Bytes over_slice = universal_file({macho({}), macho({}, false)}, false, &slices);
  const std::size_t before_slice = slices[1] - kMarkerSize - kHeaderCopySize + 11;
  over_slice.replace(before_slice, kMarkerSize, std::string(kMarker, kMarker + kMarkerSize));
  // A section named as the marker is spelled: its name stands in the PE section table.
  Bytes named_table = pe(
      {area}, {{std::string(kMarker, kMarker + kMarkerSize), at(1, 0), 512}, {".ward", ward, 544}});
  // The marker in the ELF header, over e_flags and e_ehsize, which the reader reads none of.
  Bytes in_header = elf({area}, usual, area);
  in_header.replace(48, kMarkerSize, std::string(kMarker, kMarker + kMarkerSize));
  // And in a PE file's MS-DOS header, where nothing is read but e_lfanew.
  Bytes in_dos_header = pe({area}, {{".ward", ward, 544}}, area);
  in_dos_header.replace(40, kMarkerSize, std::string(kMarker, kMarker + kMarkerSize));
  // Structure located before the reading stopped: a universal file whose first slice is no
  // program, the slot over the second slice's code signature.
  auto marked = [](Bytes b, std::size_t marker) {
    b.replace(marker, kMarkerSize, std::string(kMarker, kMarker + kMarkerSize));
    return b;
  };
  Bytes second = marked(macho({}), end - 16);  // the signature follows the body at end
  sign_macho(&second);
  std::vector<std::size_t> places;
  const Bytes no_program_first = universal_file({Bytes(end, '\0'), second}, false, &places);
  // A fat64 file whose first slice starts inside its table of slices; the slot over the second
  // slice's header.
  std::vector<std::size_t> wide_places;
  Bytes inside_table = universal_file({macho({}), macho({}, false)}, true, &wide_places);
  put_number(&inside_table, 8 + 8, 8, 8, true);
  inside_table = marked(inside_table, wide_places[1] - kMarkerSize - kHeaderCopySize + 11);
  // A thin program cut short inside its code signature, the slot over what is left of it.
  Bytes cut_signature = marked(macho({}), end - 16);
  sign_macho(&cut_signature);
  cut_signature.resize(end + 40);
  // A PE file whose optional header is too short for its fields: its section table stands
  // behind those 16 bytes, under the slot.
  Bytes short_optional = pe({190}, {{".ward", ward, 544}});
  put_number(&short_optional, 0x80 + 20, 16, 2);
  // "MZ" without "PE\0\0": a marker whose slot covers where e_lfanew points, which is read to
  // tell a PE file (a PE file whose "PE\0\0" jabset wrote over would read as this one).
  Bytes mz_only = target_file(end, {0x100 - 10});
  mz_only[0] = 'M';
  mz_only[1] = 'Z';
  put_number(&mz_only, 0x3C, 0x100, 4);
  // Mach-O load commands that cannot be read: macOS does not load the program.
  auto broken_macho = [&](std::size_t field, std::uint64_t value) {
    Bytes b = macho({area});
    put_number(&b, field, value, 4);
    return b;
  };
  // An ELF file whose section table cannot be read, a stray marker's slot holding the header,
  // .ward without a marker.
  Bytes stray_malformed = elf({ahead}, usual, ahead);
  put_number(&stray_malformed, 0x3A, 40, 2);
  Bytes stray_cut = elf({ahead}, usual, ahead);
  stray_cut.resize(stray_cut.size() - 10);
  // Program headers behind the ELF header, the slot over them and not over the header.
  Bytes over_program_headers = elf({70}, usual);
  put_number(&over_program_headers, 0x20, 64, 8);
  put_number(&over_program_headers, 0x36, 56, 2);
  put_number(&over_program_headers, 0x38, 1, 2);
  // An MS-DOS header without PE (the marker's own bytes its e_lfanew, far past the file's end):
  // a slot from its last byte, and one from the byte after it; and a file that begins with "M"
  // alone.
  auto mz_far = [&](std::size_t marker, const char* magic) {
    Bytes b = target_file(end, {marker});
    b.replace(0, 2, magic);
    return b;
  };
  return {
      {"a file that is not there",
       1,
       {},
       kCheckTrouble,
       "cannot open: No such file",
       kCheckTrouble},
      {"no .ward and no marker", 3, elf({}, without), kCheckNoSlot,
       no_slot + "the scan sees no marker whose slot the file holds: reserve the area",
       kCheckNoSlot},
      {"the area across two blocks", 3, elf({area + 508}, usual), kCheckNoSlot,
       "runs from its scan block into the next, so jabset cannot locate it: align it",
       kCheckNoSlot},
      {".ward without a marker", 3, elf({}, usual), kCheckNoSlot,
       ".ward holds no marker for the program's area: reserve it there", kCheckNoSlot},
      {".ward without bytes", 3, elf({}, empty_ward), kCheckNoSlot,
       ".ward has no bytes in the file: reserve it there", kCheckNoSlot},
      {"two .ward and no marker", 3, elf({}, two_wards), kCheckNoSlot,
       "and 2 sections are named .ward: reserve the area in one", kCheckNoSlot},
      {"a slot over the section names: a marker ending the body", 4, elf({end - 20}, usual),
       kCheckNotInoculated, "which lies over the file's section names at " + decimal(end), 3},
      {"a slot over the section table: a section named as the marker", 4, named_table,
       kCheckNotInoculated, "which lies over the file's section table at 392", 3},
      {"a slot over the ELF header", 4, in_header, kCheckNotInoculated,
       "jabset fills the slot behind the marker at 48, which lies over the file's headers at 0", 3},
      {"a slot over the MS-DOS header", 4, in_dos_header, kCheckNotInoculated,
       "which lies over the file's headers at 0", 3},
      {"a universal file, a marker between slices, its slot over a slice's header", 3, over_slice,
       kCheckNoSlot,
       no_slot + "slice 0 (arm64): the scan sees no marker whose slot the slice holds, and "
                 "__DATA,__ward holds no marker for the program's area",
       3},
      {"a slot over a code signature, the first slice no program", 4, no_program_first,
       kCheckNotInoculated,
       "which lies over the file's code signature at " + decimal(places[1] + end), 3},
      {"a slot over a slice's header, the first slice inside the table", 4, inside_table,
       kCheckNotInoculated, "which lies over the file's headers at " + decimal(wide_places[1]), 3},
      {"a slot over a code signature cut short", 4, cut_signature, kCheckNotInoculated,
       "which lies over the file's code signature at " + decimal(end), 3},
      {"a slot over a PE section table behind a short optional header", 4, short_optional,
       kCheckNotInoculated, "which lies over the file's section table at 168", 3},
      {"MZ without PE, the slot where e_lfanew points", 4, mz_only, kCheckNotInoculated,
       "which lies over the file's headers at 256", 3},
      {"a slot over ELF program headers", 4, over_program_headers, kCheckNotInoculated,
       "which lies over the file's program headers at 64", 3},
      {"a slot from the MS-DOS header's last byte", 4, mz_far(63 - kMarkerSize, "MZ"),
       kCheckNotInoculated, "which lies over the file's headers at 0", 3},
      {"a slot from the byte after the MS-DOS header", 10, mz_far(64 - kMarkerSize, "MZ"),
       kCheckNotInoculated, not_inoculated + "the slot does not hold", kCheckInoculated},
      {"a file that begins with M alone", 10, mz_far(63 - kMarkerSize, "MX"), kCheckNotInoculated,
       not_inoculated + "the slot does not hold", kCheckInoculated},
      {"Mach-O load commands past their count", 5, broken_macho(16, 99), kCheckNotInoculated,
       "load commands cannot be read", 3},
      {"a Mach-O load command too small", 5, broken_macho(32 + 4, 4), kCheckNotInoculated,
       "load commands cannot be read", 3},
      {"Mach-O load commands longer than their size", 5, broken_macho(20, 40), kCheckNotInoculated,
       "load commands cannot be read", 3},
      {"Mach-O load commands past the file's end: the headers to its end", 4,
       broken_macho(20, 0x7FFFFFF0), kCheckNotInoculated, "which lies over the file's headers at 0",
       3},
      {"two .ward, the area filled", 6, elf({area}, two_wards, area), kCheckNotInoculated,
       "2 sections are named .ward, so the program's area is not known", 3},
      {"a slice with two areas", 6, universal_file({two_areas, inoculated(macho({area}), area)}),
       kCheckNotInoculated,
       "slice 0 (arm64): 2 sections are named __DATA,__ward, so the program's area is not known",
       3},
      {"a decoy ahead of the area", 7, elf({ahead, area}, usual), kCheckNotInoculated,
       "so the program's area at " + decimal(area) + " (in .ward) is never filled", 3},
      {"a decoy ahead of the area, in Mach-O", 7, macho({ahead, area}), kCheckNotInoculated,
       "so the program's area at " + decimal(area) + " (in __DATA,__ward) is never filled", 3},
      {"a decoy, .ward without a marker", 7, elf({ahead}, usual), kCheckNotInoculated,
       "and .ward holds no marker for the program's area: spell the marker only in the area", 3},
      {"a decoy, .ward without bytes", 7, elf({ahead}, empty_ward), kCheckNotInoculated,
       "and .ward has no bytes in the file: spell the marker only in the area", 3},
      {"a decoy after an area the scan cannot see", 7, elf({area + 508, after}, usual),
       kCheckNotInoculated,
       "runs from its scan block into the next: align it as jabset(1) shows (RESERVING THE "
       "AREA), and spell the marker only in the area",
       3},
      {"the area's slot past .ward's end", 8,
       elf({area}, {rodata, {".ward", ward, 60}, comment}, area), kCheckNotInoculated,
       "has a slot that runs past the end of .ward", 3},
      {".ward not loaded", 9, elf({area}, {rodata, {".ward", ward, 544, false}, comment}, area),
       kCheckNotInoculated, "lies in .ward, which the program does not load", 3},
      {"the area not filled yet", 10, elf({area}, usual), kCheckNotInoculated,
       not_inoculated + "the slot does not hold the file's first 32 bytes", kCheckInoculated},
      {"a signed Mach-O program, its area not filled yet", 10, signed_macho(macho({area})),
       kCheckNotInoculated, not_inoculated + "the slot does not hold the file's first 32 bytes",
       kCheckNotInoculated},
      {"a universal file, its slices' areas not filled", 10, universal, kCheckNotInoculated,
       not_inoculated + "slice 0 (arm64): the slot does not hold the slice's first 32 bytes", 3},
      {"a universal file whose one area holds the universal file's start", 10, jabset_on_universal,
       kCheckNotInoculated,
       "slice 0 (arm64): the slot holds the universal file's first 32 bytes, not the slice's "
       "own, which its program sees at _mh_execute_header: inoculate each thin program before "
       "lipo",
       3},
      {"a slot filled before a first signature changed ncmds and sizeofcmds", 10, counts_changed,
       kCheckNotInoculated,
       "the slot does not hold the file's first 32 bytes: they differ only in ncmds and "
       "sizeofcmds, as after a first code signature, which adds a load command: sign the program "
       "first (ad hoc is enough), then run jabset, then sign it again",
       kCheckInoculated},
      {"a Mach-O program signed, then inoculated", 11,
       inoculated(signed_macho(macho({area})), area), kCheckNotInoculated,
       "but the code signature of the arm64 program no longer matches its page 0 (at 0)",
       kCheckNotInoculated},
      {"a universal file, one slice's signature stale", 11,
       universal_file({signed_again, inoculated(signed_macho(macho({area}, false)), area)}),
       kCheckNotInoculated,
       "slice 1 (arm): the slot holds the slice's first 32 bytes, but the code signature of the "
       "arm program no longer matches its page 0",
       3},
      {"a universal file, the signature stale in a slice without an area", 11,
       universal_file({inoculated(macho({area}), area), stale_without}), kCheckNotInoculated,
       "slice 1 (arm64): the code signature of the arm64 program no longer matches its page 0",
       kCheckNotInoculated},
      {"a stray slot filled, the ELF section table malformed", 12, stray_malformed, kCheckAmbiguous,
       "but the section table cannot be read", kCheckAmbiguous},
      {"a stray slot filled, the ELF section table cut short", 12, stray_cut, kCheckAmbiguous,
       "but the section table cannot be read", kCheckAmbiguous},
      {"no .ward, a marker elsewhere", 13, elf({area, after}, without, area), kCheckAmbiguous,
       "outcome ambiguous: ", kCheckAmbiguous},
      {"sections that share bytes, a marker elsewhere", 12,
       elf({area, after}, {{".rodata", at(1, 0), ward}, {".ward", ward, 544}}, area),
       kCheckAmbiguous,
       "but the section table cannot be read (malformed: sections at " + offset_hex(at(1, 0)) +
           " and " + offset_hex(ward) + " share bytes)",
       kCheckAmbiguous},
      {"the area filled", 14, elf({area, after}, usual, area), kCheckInoculated,
       "outcome inoculated: ", kCheckInoculated},
      {"the area filled, .ward ending with its slot", 14,
       elf({area}, {rodata, {".ward", ward, 70}, comment}, area), kCheckInoculated,
       "outcome inoculated: ", kCheckInoculated},
      {"the area filled, a second marker in .ward", 14, elf({area, area + 100}, usual, area),
       kCheckInoculated, "outcome inoculated: ", kCheckInoculated},
      {"the area filled, in a PE file", 14, pe({area}, {{".ward", ward, 544}}, area),
       kCheckInoculated, "outcome inoculated: ", kCheckInoculated},
      {"the area filled, in a Mach-O program", 14, inoculated(macho({area, after}), area),
       kCheckInoculated, "outcome inoculated: ", kCheckInoculated},
      {"a Mach-O program linked signed, inoculated, signed again", 14, signed_again,
       kCheckInoculated, "outcome inoculated: ", kCheckInoculated},
      {"a universal file of programs inoculated before lipo", 14,
       universal_file({signed_again, inoculated(macho({area, after}, false), area)}),
       kCheckInoculated,
       "outcome inoculated: in each slice with an area, the slot holds the slice's own first 32 "
       "bytes",
       kCheckNotInoculated},
      {"a universal file, one slice inoculated, the other without an area", 14,
       universal_file({without_area, inoculated(macho({area}), area)}), kCheckInoculated,
       "outcome inoculated: ", kCheckNotInoculated},
  };
}

namespace {

void no_map(const ProgramMap&, void*) {}

// The context is the vector that check_collecting passes as seen; the cast must name that same
// type, since void* carries none.
void collect(const Finding& f, void* context) {
  // Stores a copy, so the findings outlast the callback.
  static_cast<std::vector<Finding>*>(context)->push_back(f);
}

}  // namespace

CheckResult check_collecting(const std::string& name, std::vector<Finding>* seen) {
  static CheckSpace space;
  return check_file(name.c_str(), {no_map, collect, seen, nullptr}, &space);
}
