// jabcheck's report: the forms it takes (text, --quiet, --json, --sarif), each a table of what it
// writes when, from each file's check and verdict.
#ifndef JABSET_APP_JABCHECK_REPORT_H_
#define JABSET_APP_JABCHECK_REPORT_H_

#include <cstdint>
#include <cstdio>

#include "app/jabcheck/output.h"
#include "app/jabcheck/verdict.h"
#include "formats/check.h"

struct Format;

/// A report under way: where it goes, and where it stands.
struct Report {
  const Format* format;
  Buffer* out;
  const char* name;          // the file being checked
  const ProgramMap* map;     // its map, once read; null while it is not
  std::uint64_t findings;    // its findings so far
  int files;                 // the files reported so far
  int counts[kStatuses];     // of them, how many had each status
  bool checked_all;          // every file could be checked (no trouble)
  const char* list;          // the name of the list of names (--files0-from), or null
  const char* list_trouble;  // what went wrong with it, or null
  const char* category;      // the SARIF run's category (--category), or null
  // A form whose files' reports are items of one list (SARIF's results): whether this file's is
  // one; and of the whole report, how many went out, and how many were left out past the most.
  bool item;
  int items;
  int left_out;
};

/// One form of the report: what it writes at its start, before a file's check, once the file's
/// map is read, for each marker found, once a file read whole has its verdict (while it is still
/// open, its stream at its start; null when it could not be moved there), after the check, and at
/// the report's end (with the run's status). A form that does nothing at a step has none (null).
struct Format {
  void (*begin)(Report* r);
  void (*file)(Report* r);
  void (*map)(Report* r);
  void (*finding)(Report* r, const Finding& f);
  void (*judged)(Report* r, std::FILE* f, const Verdict& v);
  void (*file_end)(Report* r, const Verdict& v);
  void (*end)(Report* r, int status);
  // How a file's report goes out, in the files' order: a line at a time (text); and for a form
  // of items, what goes before the first and before each other, and the most that go out.
  bool by_line;
  const char* first_item;
  const char* next_item;
  int most_items;
};

extern const Format kTextFormat;
extern const Format kQuietFormat;
extern const Format kJsonFormat;
extern const Format kSarifFormat;

/// Writes the counts of the files by outcome, in the summary's order: before each, its word
/// (with '_' for '-' in JSON), between, then the count.
void put_summary_counts(Report* r, const char* before, const char* between, bool json);

/// Writes the text report's outcome line of a file.
void put_outcome_line(Report* r, const Verdict& v);

#endif  // JABSET_APP_JABCHECK_REPORT_H_
