// jabcheck's report: what it says of each file, worked out once from the check, and the forms
// it takes (text, --quiet, --json, --sarif), each a table of what it writes when.
#ifndef JABSET_APP_JABCHECK_REPORT_H_
#define JABSET_APP_JABCHECK_REPORT_H_

#include <cstdint>

#include "app/jabcheck_output.h"
#include "inoculation/check.h"

/// The exit statuses, of one file and of a run.
enum CheckStatus : int {
  kStatusSuccess = 0,  // --help and --version, written out
  kStatusInoculated = 0,
  kStatusNoSlot = 1,
  kStatusTrouble = 2,  // also a usage error
  kStatusNotInoculated = 3,
  kStatusAmbiguous = 4,
  kStatuses = 5,
};

/// Everything the report says of one file.
struct Verdict {
  const char* name;
  const char* word;  // the outcome, one word
  int status;
  char reason[1024];  // what holds, or what went wrong (then ending with error)
  const char* error;  // for trouble, the system's words for why; else null
  ReadExtent read;
  std::uint64_t bytes_read;
  std::uint64_t scan_blocks;  // the full scan blocks, when the file was read whole
  const Sections* sections;   // null when the file was not opened
  // The slot that jabset fills, when the file holds one.
  std::uint64_t slot_marker;  // kNoMarker when it holds none
  unsigned first_difference;  // kHeaderCopySize when the slot holds the header
  // The bytes to point at: the slot, or the marker behind the outcome; length 0 when none.
  std::uint64_t region_at;
  std::uint64_t region_length;
  // For a Windows program file read to its end (else pe_read_whole is false).
  bool pe_read_whole;
  const char* checksum;  // "zero", "valid" or "stale"
  std::uint32_t stored;
  std::uint32_t computed;
  Signature signature;
};

/// What the report says of the named file, from its check.
void verdict_of(const char* name, const CheckResult& result, Verdict* v);

/// A report under way: where it goes, and where it stands.
struct Format;

struct Report {
  const Format* format;
  Buffer* out;
  const char* name;        // the file being checked
  std::uint64_t findings;  // its findings so far
  bool told_sections;      // its sections line is written
  int files;               // the files reported so far
  int counts[kStatuses];   // of them, how many had each status
  bool checked_all;        // every file could be checked (no trouble)
};

/// One form of the report: what it writes at its start, before a file's check, for each marker
/// found, after the check, and at its end (with the run's status).
struct Format {
  void (*begin)(Report* r);
  void (*file)(Report* r);
  void (*finding)(Report* r, const Finding& f);
  void (*file_end)(Report* r, const Verdict& v);
  void (*end)(Report* r, int status);
};

extern const Format kTextFormat;
extern const Format kQuietFormat;
extern const Format kJsonFormat;
extern const Format kSarifFormat;

#endif  // JABSET_APP_JABCHECK_REPORT_H_
