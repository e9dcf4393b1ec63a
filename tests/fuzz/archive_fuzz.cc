// Reads the fuzzer's input as an archive named on the command line with --archives, as jabcheck
// reads one: every member checked from memory, nested archives walked, and a member the archive
// cannot give is trouble. Holds what the walk promises whatever the bytes: each member it checks
// is no larger than the most it holds and names a path, the names of nested members run no
// deeper than the most archives read one inside another, and nothing ends the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/jabcheck/archives.h"
#include "formats/check.h"

namespace {

CheckSpace space;
ArchiveSpace archive;

void no_map(const ProgramMap&, void*) {}
void no_finding(const Finding&, void*) {}

void hold(bool holds) {
  if (!holds) std::abort();
}

void on_member(const char* const* parts, int count, const unsigned char* bytes, std::uint64_t size,
               void*) {
  hold(count >= 2 && count <= kMostNesting + 1 && size <= kMostMemberSize);
  hold(std::strcmp(parts[0], "fuzz") == 0);
  const CheckResult r = check_bytes(bytes, size, {no_map, no_finding, nullptr, nullptr}, &space);
  // Memory is never cut short: a member is read to its end.
  hold(r.read == ReadExtent::all && r.length == size);
}

void on_trouble(const char* const* parts, int count, const char* why, void*) {
  hold(count >= 1 && count <= kMostNesting + 1 && why != nullptr && parts[0] != nullptr);
}

void on_skipped(Skipped why, void*) { hold(why >= 0 && why < kSkippedKinds); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ArchiveTally tally = {};
  walk_archive_bytes("fuzz", data, size, &archive, {on_member, on_trouble, on_skipped, nullptr},
                     &tally);
  hold(tally.archives >= 0);
  return 0;
}
