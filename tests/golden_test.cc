// jabcheck's documents as they stand in tests/golden, for a few files of each outcome: the text
// report, the JSON document and the SARIF log, byte for byte, so that a change to any of them
// is seen as a change to a file. With JABSET_UPDATE_GOLDEN set, the test writes them anew.
// (POSIX: on Windows the documents differ by their line ends alone, which other tests hold.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/messages.h"
#include "tests/process.h"
#include "tests/program_files.h"
#include "tests/target_files.h"

#ifndef _WIN32

namespace {

// The files, named as a pipeline in their folder names them.
std::vector<std::string> write_files(const std::string& folder) {
  const Bytes program = target_file(at(3, 0), {at(1, 100)});
  write_file(folder + "/inoculated.bin", inoculated(program, at(1, 100)));
  write_file(folder + "/stale.bin", program);
  write_file(folder + "/none.bin", target_file(at(3, 0), {}));
  write_file(folder + "/twice.bin",
             inoculated(target_file(at(3, 0), {at(2, 10), at(1, 100)}), at(1, 100)));
  // A program whose message spells the marker ahead of its area in .ward.
  const std::size_t ward = at(4, 0) - 32;
  const std::vector<SectionSpec> sections = {
      {".rodata", at(1, 0), 512}, {".ward", ward, 544}, {".comment", at(7, 0), 512, false}};
  write_file(
      folder + "/decoy.elf",
      program_file(Format::elf64_le, target_file(at(9, 0), {at(1, 100), ward + 32}), sections));
  return {"inoculated.bin", "stale.bin", "none.bin", "twice.bin", "decoy.elf", "missing.bin"};
}

TEST(Golden, Documents) {
  const std::string folder = fresh_folder();
  std::vector<std::string> names = write_files(folder);
  const bool update = std::getenv("JABSET_UPDATE_GOLDEN") != nullptr;
  for (const char* form : {"txt", "json", "sarif"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> argv = {kJabcheck};
    if (std::string(form) != "txt") argv.push_back(std::string("--") + form);
    argv.insert(argv.end(), names.begin(), names.end());
    RunOptions options;
    options.cwd = folder;
    const RunResult r = run(argv, options);
    EXPECT_EQ(r.status, kCheckTrouble);
    const std::string golden = std::string(JABSET_GOLDEN) + "/report." + form;
    if (update) write_file(golden, r.out);
    EXPECT_EQ(r.out, read_file(golden)) << golden;
  }
}

}  // namespace

#endif
