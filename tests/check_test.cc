// The check run in process over the table of target files: its findings and its result, held to
// the independent model and to the table, whatever the report makes of them.
#include "formats/check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "app/jabcheck/verdict.h"
#include "inoculation/inoculate.h"
#include "platform/platform.h"
#include "tests/check_cases.h"
#include "tests/messages.h"
#include "tests/model.h"
#include "tests/program_files.h"

namespace {

TEST(CheckFile, FindingsAndResult) {
  const std::string path = fresh_folder() + "/prog.exe";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = file_of(c);
    write_file(path, bytes);
    std::vector<Finding> seen;
    const CheckResult r = check_collecting(path, &seen);
    const model::ModelVerdict want = model::model_verdict(bytes);
    EXPECT_TRUE(model::same(seen, want.findings));
    EXPECT_EQ(status_of(r.row), c.status);
    EXPECT_EQ(static_cast<int>(r.row), static_cast<int>(want.row));
    EXPECT_EQ(static_cast<int>(r.read), static_cast<int>(ReadExtent::all));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.length, c.length);
    // The result names the slot and the first marker seen as the findings do.
    std::uint64_t first_seen = kNoMarker, slot = kNoMarker, first_elsewhere = kNoMarker;
    std::uint64_t elsewhere = 0;
    for (const Finding& f : seen) {
      if (f.sighting == Sighting::slot || f.sighting == Sighting::slot_past_end)
        first_seen = f.marker;
      if (f.sighting == Sighting::slot) {
        slot = f.marker;
        EXPECT_EQ(r.scan.slot_difference, f.first_difference);
      }
      if (f.elsewhere && elsewhere++ == 0) first_elsewhere = f.marker;
    }
    EXPECT_EQ(r.scan.first_seen, first_seen);
    EXPECT_EQ(slot_marker(r), slot);
    EXPECT_EQ(r.scan.elsewhere, elsewhere);
    EXPECT_EQ(r.scan.first_elsewhere, first_elsewhere);
    EXPECT_EQ(slot_holds_header(r), c.status == kCheckInoculated || c.status == kCheckAmbiguous);
    EXPECT_FALSE(r.facts.pe.headers.is_pe);
    EXPECT_EQ(static_cast<int>(r.map->state), static_cast<int>(TableState::not_a_program));
  }
}

// The check ranks rows as the exit status ranks their statuses: a universal file takes its worst
// slice's row by that rank, and the two tables must not drift apart.
TEST(CheckFile, RowsRankedAsTheirStatuses) {
  for (int row = 1; row <= kRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(row_severity(static_cast<Row>(row)),
              kStatusFacts[status_of(static_cast<Row>(row))].severity);
  }
}

// A universal file's slices, each scanned as the thin program it was: from the bytes the first
// read holds (a small file) or read slice by slice (a file past it, a slice past one read), a
// slice at an offset that is no multiple of a scan block, its block grid its own: the findings
// and the row as the model has them, each slice's slot beside them.
TEST(CheckFile, UniversalSlicesHeldOrRead) {
  const std::string path = fresh_folder() + "/universal";
  const std::size_t ward = at(4, 0) - 32, area = at(4, 0);
  // A program with its area filled, a marker in its tail, and one across two of its blocks.
  auto program = [&](std::size_t blocks, std::vector<std::size_t> more) {
    const std::size_t end = at(blocks, 100);
    more.insert(more.begin(), area);
    more.push_back(end - 40);  // in the tail
    return inoculated(
        program_file(ProgramFormat::macho64_le, target_file(end, more),
                     {{"__TEXT,__text", at(1, 0), 512}, {"__DATA,__ward", ward, 544}}),
        area);
  };
  // Without an area: the slot behind the first marker, whose slot the second read completes.
  auto unnamed = [&](std::size_t blocks, std::size_t marker, bool filled = true) {
    const Bytes b = program_file(ProgramFormat::macho64_le, target_file(at(blocks, 0), {marker}),
                                 {{"__TEXT,__text", at(1, 0), 512}});
    return filled ? inoculated(b, marker) : b;
  };
  // Slice 1 moved by shift bytes, its offset in the table (big-endian) with it.
  auto shifted = [](Bytes b, std::size_t shift) {
    const std::size_t field = 8 + 20 + 8;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 4; ++i)
      offset = offset << 8 | static_cast<unsigned char>(b[field + i]);
    b.insert(offset, shift, '\0');
    put_number(&b, field, offset + shift, 4, true);
    return b;
  };
  const std::size_t straddling = at(6, 508);
  const std::size_t past_first_read = at(kCheckReadBlocks - 1, 480);
  struct Sliced {
    const char* what;
    Bytes file;
    Row row;
  };
  const Sliced rows[] = {
      {"held", universal_file({program(9, {}), program(9, {straddling})}), Row::inoculated},
      {"held, slice 1 off the block grid",
       shifted(universal_file({program(9, {}), program(9, {straddling})}), 100), Row::inoculated},
      {"read", universal_file({program(600, {}), program(600, {straddling})}), Row::inoculated},
      {"read, slice 1 off the block grid",
       shifted(universal_file({program(600, {}), program(600, {straddling})}), 300),
       Row::inoculated},
      {"read, a slot across two reads of a slice",
       universal_file({unnamed(kCheckReadBlocks + 20, past_first_read), program(9, {})}),
       Row::inoculated},
      {"read, a slice not inoculated after one that is",
       universal_file({program(600, {}), unnamed(kCheckReadBlocks + 20, past_first_read, false)}),
       Row::not_filled},
  };
  for (const Sliced& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(path, row.file);
    std::vector<Finding> seen;
    const CheckResult r = check_collecting(path, &seen);
    const model::ModelVerdict want = model::model_verdict(row.file);
    EXPECT_TRUE(model::same(seen, want.findings));
    EXPECT_EQ(static_cast<int>(r.row), static_cast<int>(want.row));
    EXPECT_EQ(static_cast<int>(r.row), static_cast<int>(row.row));
    EXPECT_EQ(r.length, row.file.size());
    // Each slice's slot is the first slot its own scan sees.
    for (std::size_t k = 0; k < r.map->programs; ++k) {
      std::uint64_t slot = kNoMarker;
      unsigned difference = kHeaderCopySize;
      for (const Finding& f : seen) {
        if (f.sighting == Sighting::slot && f.scan_base == r.map->program[k].offset) {
          slot = f.marker;
          difference = f.first_difference;
        }
      }
      EXPECT_NE(slot, kNoMarker) << "slice " << k;
      EXPECT_EQ(slot_marker(r.slices[k]), slot) << "slice " << k;
      EXPECT_EQ(r.slices[k].slot_difference, difference) << "slice " << k;
    }
    EXPECT_EQ(r.slice, row.row == Row::inoculated ? 0 : 1);
  }
}

// A signed program's pages, looked at where the check's first read holds them (a file shorter
// than that read) or read again (a longer one, from the stream and its window): the same stale
// page, past the first 16 either way, and a signature untouched holds.
TEST(CheckFile, SignaturePagesHeldOrRead) {
  const std::string path = fresh_folder() + "/prog";
  const std::size_t ward = at(4, 0) - 32;
  const std::vector<SectionSpec> sections = {{"__DATA,__ward", ward, 544}};
  for (const std::size_t blocks : {std::size_t{400}, kCheckReadBlocks + 400}) {
    SCOPED_TRACE(blocks);
    Bytes program =
        program_file(ProgramFormat::macho64_le, target_file(at(blocks, 0), {}), sections);
    sign_macho(&program);
    for (const std::size_t changed : {std::size_t{0}, at(blocks - 20, 3)}) {
      Bytes file = program;
      if (changed != 0) file[changed] = static_cast<char>(file[changed] ^ 1);
      write_file(path, file);
      std::vector<Finding> seen;
      const CheckResult r = check_collecting(path, &seen);
      ASSERT_EQ(static_cast<int>(r.read), static_cast<int>(ReadExtent::all));
      const SignatureCheck& c = r.facts.macho.signature[0];
      EXPECT_EQ(c.state, changed == 0 ? SignatureState::valid : SignatureState::stale);
      if (changed != 0) {
        EXPECT_EQ(c.first_stale, changed / 4096);
      }
      // The bytes of a file held whole are read once.
      if (file.size() < first_read_size(kCheckReadBlocks)) {
        EXPECT_EQ(r.bytes_read, file.size());
      }
    }
  }
}

// What could not be opened was not read at all; the reasons are the system's, or the project's
// own, which no system error number can be taken for.
TEST(CheckFile, NotOpened) {
  static_assert(kNotRegularFile < 0 && kInUse < 0 && kNotRegularFile != kInUse,
                "the project's errors lie apart from every errno value, which are positive");
  const std::string folder = fresh_folder();
  struct Name {
    std::string name;
    int error;
  };
  const Name rows[] = {{folder + "/missing.exe", ENOENT}, {folder, kNotRegularFile}};
  for (const Name& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Finding> seen;
    const CheckResult r = check_collecting(row.name, &seen);
    EXPECT_EQ(static_cast<int>(r.row), static_cast<int>(Row::cannot_open));
    EXPECT_EQ(static_cast<int>(r.read), static_cast<int>(ReadExtent::none));
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.length, 0u);
    EXPECT_TRUE(seen.empty());
  }
  EXPECT_STRNE(error_words(kNotRegularFile), error_words(EPERM));
  EXPECT_STRNE(error_words(kInUse), error_words(EPERM));
  EXPECT_STREQ(error_words(kNotRegularFile), "not a regular file");
}

}  // namespace

// Each row of the decision table, in process: the check's row as the table gives it and as the
// model has it; then the pass on the file, and the check and the model again after it. A file at
// rows 4 to 9 (its structure under the slot, a Mach-O table that cannot be read, two areas, a
// decoy, a spill, an unloaded area) never passes: jabset's write changes nothing of that.
TEST(CheckFile, DecisionTable) {
  const std::string folder = fresh_folder();
  for (const Decision& d : decisions()) {
    SCOPED_TRACE(d.what);
    const std::string path = folder + "/row" + std::to_string(d.row);
    if (d.file.empty()) continue;  // not there: NotOpened holds that row
    write_file(path, d.file);
    std::vector<Finding> seen;
    const CheckResult before = check_collecting(path, &seen);
    EXPECT_EQ(static_cast<int>(before.row), d.row);
    EXPECT_EQ(status_of(before.row), d.status);
    const model::ModelVerdict modelled = model::model_verdict(d.file);
    EXPECT_EQ(static_cast<int>(before.row), static_cast<int>(modelled.row));
    EXPECT_TRUE(model::same(seen, modelled.findings));
    inoculate_file(path.c_str());
    const Bytes now = read_file(path);
    seen.clear();
    const CheckResult after = check_collecting(path, &seen);
    EXPECT_EQ(status_of(after.row), d.after);
    EXPECT_EQ(static_cast<int>(after.row), static_cast<int>(model::model_verdict(now).row));
    if (d.row >= static_cast<int>(Row::over_structure) &&
        d.row <= static_cast<int>(Row::unloaded)) {
      EXPECT_EQ(static_cast<int>(after.row), d.row);
    }
  }
}
