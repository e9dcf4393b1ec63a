#include "app/checker.h"

#include <cinttypes>
#include <cstdio>

#include "inoculation/check.h"
#include "platform/platform.h"

namespace {

enum ExitStatus : int {
  kExitInoculated = 0,
  kExitNoSlot = 1,
  kExitTrouble = 2,
  kExitNotInoculated = 3,
  kExitAmbiguous = 4,
};

// Why an occurrence other than the slot is not used.
const char* why_words(Sighting sighting) {
  switch (sighting) {
    case Sighting::header:
      return "header";
    case Sighting::tail:
      return "tail";
    case Sighting::straddles:
      return "straddles";
    case Sighting::later:
      return "later";
    case Sighting::slot_past_end:
      return "slot-past-end";
    case Sighting::slot:
      break;
  }
  return "slot";
}

// One line a finding. The header and the tail are no scan blocks: no block to name there.
void print_finding(const Finding& f, void*) {
  if (f.sighting == Sighting::header || f.sighting == Sighting::tail) {
    std::printf("other marker=%" PRIu64 " why=%s\n", f.marker, why_words(f.sighting));
    return;
  }
  const std::uint64_t k = (f.marker - kHeaderCopySize) / kScanBlockSize;
  const std::uint64_t j = (f.marker - kHeaderCopySize) % kScanBlockSize;
  if (f.sighting != Sighting::slot) {
    std::printf("other marker=%" PRIu64 " block=%" PRIu64 " offset=%" PRIu64 " why=%s\n", f.marker,
                k, j, why_words(f.sighting));
  } else if (f.holds_header) {
    std::printf("slot marker=%" PRIu64 " block=%" PRIu64 " offset=%" PRIu64 " slot=%" PRIu64
                " header=held\n",
                f.marker, k, j, f.marker + kMarkerSize);
  } else {
    std::printf("slot marker=%" PRIu64 " block=%" PRIu64 " offset=%" PRIu64 " slot=%" PRIu64
                " header=not-held differs-at=%u\n",
                f.marker, k, j, f.marker + kMarkerSize, f.first_difference);
  }
}

}  // namespace

int run_checker(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jabcheck FILE\n");
    return kExitTrouble;
  }
  const char* name = argv[1];
  const CheckResult result = check_file(name, print_finding, nullptr);
  int status = kExitTrouble;
  switch (result.outcome) {
    case CheckOutcome::inoculated:
      std::printf("outcome inoculated: the slot holds the file's first %zu bytes\n",
                  kHeaderCopySize);
      status = kExitInoculated;
      break;
    case CheckOutcome::ambiguous:
      std::printf(
          "outcome ambiguous: the slot holds the file's first %zu bytes, but a program may take "
          "another marker for its area\n",
          kHeaderCopySize);
      status = kExitAmbiguous;
      break;
    case CheckOutcome::not_inoculated:
      std::printf("outcome not-inoculated: the slot does not hold the file's first %zu bytes\n",
                  kHeaderCopySize);
      status = kExitNotInoculated;
      break;
    case CheckOutcome::no_slot:
      std::printf("outcome no-slot: the scan sees no marker whose slot the file holds\n");
      status = kExitNoSlot;
      break;
    case CheckOutcome::open_failed:
      print_named(stderr, "jabcheck: cannot open ", name, ": ");
      std::fprintf(stderr, "%s\n", error_words(result.error));
      return kExitTrouble;
    case CheckOutcome::read_failed:
      print_named(stderr, "jabcheck: cannot read ", name, ": ");
      std::fprintf(stderr, "%s\n", error_words(result.error));
      return kExitTrouble;
  }
  // A report that did not reach its reader is no report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    print_named(stderr, "jabcheck: cannot write the report on ", name, "\n");
    return kExitTrouble;
  }
  return status;
}
