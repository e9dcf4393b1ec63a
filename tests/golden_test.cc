// jabcheck's documents as they stand in tests/golden, for a few files of each outcome: the text
// report, the JSON document and the SARIF log, byte for byte, so that a change to any of them
// is seen as a change to a file. With JABSET_UPDATE_GOLDEN set, the test writes them anew.
// (POSIX: on Windows the documents differ by their line ends alone, which other tests hold.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
  write_file(folder + "/decoy.elf",
             program_file(ProgramFormat::elf64_le, target_file(at(9, 0), {at(1, 100), ward + 32}),
                          sections));
  // A small Mach-O program signed, given room after its signature and inoculated: its pages no
  // longer match, and its result points at the first of them. The signature's reads end before
  // the file does, so the region's lines are counted from where the check moves the stream back
  // to, the file's start.
  const std::size_t page_ward = at(9, 0) - 32;
  const std::vector<SectionSpec> macho_sections = {{"__TEXT,__text", at(1, 0), 512},
                                                   {"__DATA,__ward", page_ward, 544}};
  Bytes macho = program_file(ProgramFormat::macho64_le, target_file(at(15, 0), {page_ward + 32}),
                             macho_sections);
  sign_macho(&macho);
  // Room after the signature, as codesign leaves it: the load command (after the two segments'
  // commands) counts it in.
  constexpr std::size_t kSignatureCommand = 32 + 2 * (72 + 80);
  const std::size_t room = 1024;
  put_number(
      &macho, kSignatureCommand + 12,
      number_at(reinterpret_cast<const unsigned char*>(macho.data()) + kSignatureCommand + 12, 4,
                false) +
          room,
      4);
  macho.append(room, '\0');
  macho = inoculated(macho, page_ward + 32);
  write_file(folder + "/signed.macho", macho);
  return {"inoculated.bin", "stale.bin",    "none.bin",   "twice.bin",
          "decoy.elf",      "signed.macho", "missing.bin"};
}

// The working folder as a SARIF log names it, and as the golden logs do: a folder of their own.
const char kGoldenFolder[] = "file:///home/me/myprog/";

// The document, the run's working folder named as the golden logs name it.
std::string as_golden(std::string document, const std::string& folder) {
  const std::string uri =
      "file://" + std::filesystem::canonical(std::filesystem::u8path(folder)).u8string() + "/";
  for (std::size_t at = document.find(uri); at != std::string::npos;
       at = document.find(uri, at + 1)) {
    document.replace(at, uri.size(), kGoldenFolder);
  }
  return document;
}

void hold_to_golden(const std::string& file, const std::vector<std::string>& args, int status) {
  const std::string folder = fresh_folder();
  write_files(folder);
  std::vector<std::string> argv = {kJabcheck};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.cwd = folder;
  const RunResult r = run(argv, options);
  EXPECT_EQ(r.status, status);
  const std::string golden = std::string(JABSET_GOLDEN) + "/" + file;
  const std::string got = as_golden(r.out, folder);
  if (std::getenv("JABSET_UPDATE_GOLDEN") != nullptr) write_file(golden, got);
  EXPECT_EQ(got, read_file(golden)) << golden;
}

TEST(Golden, Documents) {
  const std::vector<std::string> names = write_files(fresh_folder());
  for (const char* form : {"txt", "json", "sarif"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args;
    if (std::string(form) != "txt") args.push_back(std::string("--") + form);
    args.insert(args.end(), names.begin(), names.end());
    hold_to_golden(std::string("report.") + form, args, kCheckTrouble);
  }
  // The decoy alone, in a log of its category: the one that jabcheck(1) shows.
  hold_to_golden("decoy.sarif", {"--sarif", "--category=linux-x64", "decoy.elf"},
                 kCheckNotInoculated);
}

}  // namespace

#endif
