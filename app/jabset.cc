#include <cstdio>

#include "inoculation/inoculate.h"
#include "platform/platform.h"

namespace {

enum ExitStatus : int {
  kExitInoculated = 0,
  kExitMarkerNotFound = 1,
  kExitBeforeReading = 2,  // the usage error, or the file not opened: no byte was read
  kExitWriteFailed = 3,
};

int report(InoculateOutcome outcome, const char* name) {
  switch (outcome) {
    case InoculateOutcome::inoculated:
      print_named(stderr, "OKAY! Innoculated ", name, "\n");
      return kExitInoculated;
    case InoculateOutcome::marker_not_found:
      print_named(stderr, "ERROR: Unable to locate self check code in ", name, "\n");
      return kExitMarkerNotFound;
    case InoculateOutcome::open_failed:
      print_named(stderr, "ERROR: Unable to open ", name, " for writing\n");
      return kExitBeforeReading;
    case InoculateOutcome::write_failed:
      break;
  }
  // write_failed, and any value the pass never returns: never reported as a success.
  print_named(stderr, "ERROR: Unable to write ", name, "\n");
  return kExitWriteFailed;
}

/// Runs the command for its argument vector, writing only to stderr; returns the exit status.
int run_inoculator(int argc, char** argv) {
  // The banner's spelling, the success line's ("Innoculated") and the upper-case usage line are
  // kept exactly as they have always been: scripts and logs match them.
  std::fprintf(stderr, "Brevanor Software Inncoulator For WARDLEX Programs.\n\n");
  if (argc != 2) {
    // A failure: a build step whose file list came out empty, or held several files, has
    // inoculated nothing.
    std::fprintf(stderr, "\nERROR: Use is:  JABSET <filename>\n");
    return kExitBeforeReading;
  }
  return report(inoculate_file(argv[1]), argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
  keep_running_on_failed_writes();
  if (utf8_arguments(&argc, &argv) != 0) return kExitBeforeReading;
  return run_inoculator(argc, argv);
}
