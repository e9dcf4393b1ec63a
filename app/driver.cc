#include "app/driver.h"

#include <cstdio>

#include "inoculation/inoculate.h"

namespace {

// Exit statuses after an outcome line; the usage error ends with 0.
enum ExitStatus : int {
  kExitInoculated = 0,
  kExitMarkerNotFound = 1,
  kExitOpenFailed = 2,
  kExitWriteFailed = 3,
};

// The name is only ever an argument of the message, never part of its format.
int report(InoculateOutcome outcome, const char* name) {
  switch (outcome) {
    case InoculateOutcome::inoculated:
      std::fprintf(stderr, "OKAY! Innoculated %s\n", name);
      return kExitInoculated;
    case InoculateOutcome::marker_not_found:
      std::fprintf(stderr, "ERROR: Unable to locate self check code in %s\n", name);
      return kExitMarkerNotFound;
    case InoculateOutcome::open_failed:
      std::fprintf(stderr, "ERROR: Unable to open %s for writing\n", name);
      return kExitOpenFailed;
    case InoculateOutcome::write_failed:
      break;
  }
  // write_failed, and any value the pass never returns: never reported as a success.
  std::fprintf(stderr, "ERROR: Unable to write %s\n", name);
  return kExitWriteFailed;
}

}  // namespace

int run_inoculator(int argc, char** argv) {
  std::fprintf(stderr, "Brevanor Software Inncoulator For WARDLEX Programs.\n\n");
  if (argc != 2) {
    std::fprintf(stderr, "\nERROR: Use is:  JABSET <filename>\n");
    return 0;
  }
  return report(inoculate_file(argv[1]), argv[1]);
}
