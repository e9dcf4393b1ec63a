// jabcheck's report forms (text, --quiet, --json, --sarif): what each writes when, from the run's
// tallies and from each file's check and verdict. Each form implements ReportForm in a file of
// its own; files.cc calls its hooks.
#ifndef JABSET_APP_JABCHECK_FORM_H_
#define JABSET_APP_JABCHECK_FORM_H_

#include <cstddef>
#include <cstdint>

#include "app/jabcheck/archives.h"
#include "app/jabcheck/output.h"
#include "app/jabcheck/verdict.h"
#include "formats/check.h"
#include "formats/file_bytes.h"

/// The run: where the report goes, and what it counted of the files whose reports went out.
/// Only the thread that writes the output touches it, in the files' order.
struct RunTally {
  Buffer* out = nullptr;
  int files = 0;                       // the files reported
  int counts[kStatuses] = {};          // of them, how many had each status
  bool checked_all = true;             // every file could be checked (no trouble)
  const char* list = nullptr;          // the name of the list of names (--files0-from), or null
  const char* list_trouble = nullptr;  // what went wrong with it, or null
  const char* category = nullptr;      // the SARIF run's category (--category), or null
  const char* last_name = nullptr;     // the file whose report goes out, or went out last
  // With --archives: the archives read (those inside others too), and the members not checked.
  bool archives = false;
  int archives_read = 0;
  std::uint64_t skipped[kSkippedKinds] = {};
};

/// The file under check, in the worker that checks it: its report is written to out, which
/// holds it until every file named before it has gone out.
struct FileReport {
  Buffer* out = nullptr;
  const char* name = nullptr;  // as given: for an archive's member, the archive's
  // Its name whole, as put_line_name_parts takes it: the name, then for an archive's member the
  // path of each archive within and its own (parts > 1).
  const char* const* parts = nullptr;
  int part_count = 1;
  const ProgramMap* map = nullptr;  // its map, once read; null while it is not
  std::uint64_t findings = 0;       // its findings so far
  int worker = 0;                   // which of the workers checks it, from 0
};

/// A form of the report. Each hook does nothing unless the form has something to write there.
class ReportForm {
 public:
  virtual ~ReportForm() = default;

  /// Takes what the form needs for the run and for each of jobs workers, once, before the run;
  /// false when the memory cannot be had.
  virtual bool make_room(const RunTally& /*run*/, int /*jobs*/) { return true; }
  /// The report's start.
  virtual void begin(RunTally* /*run*/) {}
  /// Before a file's report goes out, in the files' order, when it holds anything: what goes
  /// between two reports. The status is the file's for a report written once the file is judged
  /// (in file_end). False leaves the report out whole.
  virtual bool admit(RunTally* /*run*/, int /*status*/) { return true; }
  /// Whether the form holds the reports to write them at the end (then hold takes each report's
  /// bytes as they go out, and held follows the last of them), or they go to the run's output.
  virtual bool holds() const { return false; }
  virtual void hold(RunTally* /*run*/, const char* /*text*/, std::size_t /*n*/) {}
  virtual void held(RunTally* /*run*/) {}
  /// Before a file's check.
  virtual void file(FileReport* /*file*/) {}
  /// Once the file's map is read.
  virtual void map(FileReport* /*file*/) {}
  /// For each marker found.
  virtual void finding(FileReport* /*file*/, const Finding& /*f*/) {}
  /// Whether the form reads a file's bytes again once it is judged (then judged is called).
  virtual bool reads_again() const { return false; }
  /// Once a file read whole has its verdict, while it is still open: its bytes (null when they
  /// cannot be read again).
  virtual void judged(FileReport* /*file*/, const FileAt* /*bytes*/, const Verdict& /*v*/) {}
  /// After the file's check.
  virtual void file_end(FileReport* /*file*/, const Verdict& /*v*/) {}
  /// The report's end, with the run's status.
  virtual void end(RunTally* /*run*/, int /*status*/) {}
  /// Whether a report goes out a line at a time, each line flushed (text), or as it comes.
  virtual bool by_line() const { return false; }
};

/// The forms: text, --quiet, --json, --sarif.
ReportForm* text_form();
ReportForm* quiet_form();
ReportForm* json_form();
ReportForm* sarif_form();

#endif  // JABSET_APP_JABCHECK_FORM_H_
