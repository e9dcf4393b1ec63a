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
};

// Why each kind of occurrence other than the slot is not used, in the order of Sighting.
const char* const kWhy[] = {"slot", "header", "tail", "straddles", "later", "slot-past-end"};

// One line a finding. Offsets inside the header and the tail have no scan block to name.
void print_finding(const Finding& f, void*) {
  const std::uint64_t k = (f.marker - kHeaderCopySize) / kScanBlockSize;
  const std::uint64_t j = (f.marker - kHeaderCopySize) % kScanBlockSize;
  if (f.sighting == Sighting::slot) {
    std::printf("slot marker=%" PRIu64 " block=%" PRIu64 " offset=%" PRIu64 " slot=%" PRIu64
                " header=%s\n",
                f.marker, k, j, f.marker + kMarkerSize, f.holds_header ? "held" : "not-held");
  } else if (f.sighting == Sighting::header || f.sighting == Sighting::tail) {
    std::printf("other marker=%" PRIu64 " why=%s\n", f.marker, kWhy[static_cast<int>(f.sighting)]);
  } else {
    std::printf("other marker=%" PRIu64 " block=%" PRIu64 " offset=%" PRIu64 " why=%s\n", f.marker,
                k, j, kWhy[static_cast<int>(f.sighting)]);
  }
}

}  // namespace

int run_checker(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jabcheck FILE\n");
    return kExitTrouble;
  }
  const char* name = argv[1];
  const CheckOutcome outcome = check_file(name, print_finding, nullptr);
  int status = kExitTrouble;
  switch (outcome) {
    case CheckOutcome::inoculated:
      std::printf("outcome inoculated: the slot holds the file's first %zu bytes\n",
                  kHeaderCopySize);
      status = kExitInoculated;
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
      print_named(stderr, "jabcheck: cannot open ", name,
                  " for reading, or it is not a regular file\n");
      return kExitTrouble;
    case CheckOutcome::read_failed:
      print_named(stderr, "jabcheck: cannot read ", name, "\n");
      return kExitTrouble;
  }
  // A report that did not reach its reader is no report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    print_named(stderr, "jabcheck: cannot write the report on ", name, "\n");
    return kExitTrouble;
  }
  return status;
}
