// One table of target files and what the scan sees in each, for the check run in process and
// for jabcheck run as a command: the same cases, held to the findings and to the report.
#ifndef JABSET_TESTS_CHECK_CASES_H_
#define JABSET_TESTS_CHECK_CASES_H_

#include <string>
#include <vector>

#include "formats/check.h"
#include "tests/program_files.h"
#include "tests/target_files.h"

// The slot behind the last of a case's markers: as linked, filled with the header, or filled
// before the header changed.
enum SlotFill { kAsLinked, kFilled, kHeaderChanged };

struct Case {
  const char* what;
  std::size_t length;
  std::vector<std::size_t> markers;  // the last one is the one inoculated, if any
  SlotFill slot;
  std::string report;      // the report's lines after the sections line, without the name
  int status;              // jabcheck's exit status
  std::size_t dollar = 0;  // a lone '$' there, when not 0
};

/// A file offset as the report writes it.
inline std::string decimal(std::size_t offset) { return std::to_string(offset); }

/// A file offset as a table's detail writes it: 0x and lower-case hex digits.
std::string offset_hex(std::size_t offset);

/// The last block of the check's first read.
constexpr std::size_t kLast = kCheckReadBlocks - 1;

/// The first line of the report for a file that is neither an ELF nor a PE file.
extern const std::string kRaw;

/// The last line of the report, for statuses 0, 1, 3 and 4.
extern const std::string kSaysInoculated;
extern const std::string kSaysNoSlot;
extern const std::string kSaysNotInoculated;
extern const std::string kSaysAmbiguous;

/// The cases.
std::vector<Case> cases();

/// The file of a case.
Bytes file_of(const Case& c);

/// A file for each row of jabcheck(1)'s DECISIONS, and each way of meeting it.
struct Decision {
  const char* what;
  int row;
  Bytes file;        // empty for a file not there at all
  int status;        // jabcheck's exit status
  std::string says;  // words of the outcome line
  int after;         // the status after jabset ran on it
};

/// The cases, in the table's order.
std::vector<Decision> decisions();

/// The check of the named file in process, as jabcheck runs it, its findings in *seen.
CheckResult check_collecting(const std::string& name, std::vector<Finding>* seen);

#endif  // JABSET_TESTS_CHECK_CASES_H_
