// What jabcheck says of a file, worked out once from its check: its status, the words for it and
// for what the check found, and the reason; every form of the report writes it from here.
#ifndef JABSET_APP_JABCHECK_VERDICT_H_
#define JABSET_APP_JABCHECK_VERDICT_H_

#include <cstdint>

#include "app/jabcheck/output.h"
#include "formats/check.h"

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

/// What a status is: its word, how severe it is, its place in the summary, and its rule in a
/// SARIF log.
struct StatusFacts {
  const char* word;    // the outcome, one word
  const char* member;  // the JSON summary's member for its count: the word, '_' for '-'
  // How severe it is, 0 the least: with several files the run's status is the most severe of
  // theirs, so that a pipeline accepting one status never accepts a worse one behind it.
  int severity;
  int place;  // where the summary counts its files, from 0 (not by severity)
  // Its rule in a SARIF log (for a status but 0): a name for people (the id is the word), the
  // result's level, a short and a full description, and help that says what to change.
  const char* rule_name;
  const char* level;
  const char* summary;
  const char* description;
  const char* help;
};

/// Each status's facts, by status.
extern const StatusFacts kStatusFacts[kStatuses];

/// The status whose severity is severity.
int status_of_severity(int severity);

/// The status whose place in the summary is place.
int status_of_place(int place);

/// Why an occurrence is or is not the one whose slot the inoculator fills: a word for scripts,
/// and words for people.
struct SightingWords {
  const char* word;
  const char* why;
};
SightingWords words_of(Sighting sighting);

/// Why the sections are not shown: a word for scripts (null when they are).
const char* state_word(TableState state);

/// The detail of a table that could not be read (the field that is wrong, and its value), or
/// null for none.
const char* table_detail(const ProgramMap& map);

/// The name of the section that holds the program's area, when the table names one (with bytes
/// in the file or without), or null.
const char* area_name(const ProgramMap& map);

/// A marker's role, or null for none.
const char* role_word(Role role);

/// A Mach-O program's code signature: none, valid, stale, malformed.
const char* signature_word(SignatureState state);

/// How much of the file was read: none, part, all.
const char* read_word(ReadExtent read);

/// Appends a section's name as the report writes it: printable ASCII as it stands, but for \ and
/// ", which like every other byte (a blank, a control character) are written as \xHH, so that the
/// name is one word however the file spells it, an empty name "" in double quotes; as a JSON
/// string when json (an empty name then the empty string).
void put_section_name(Buffer* b, const char* name, bool json);

/// The status of a file whose check ended at the row.
int status_of(Row row);

/// A file's bytes that a report points at; none when length is 0.
struct ByteRegion {
  std::uint64_t at;
  std::uint64_t length;
};

/// Everything the report says of one file beside what its check found, from its row.
struct Verdict {
  const CheckResult* result;
  int status;
  char reason[1024];   // what holds, or what went wrong (then ending with error)
  const char* error;   // for trouble, the system's words for why; else null
  ByteRegion region;   // the bytes to point at: the slot, or the marker behind the outcome
  ByteRegion related;  // and the program's area, behind a decoy
  // The CheckSum and signature, told of a Windows program file read to its end.
  bool pe_told;
  const char* checksum;  // "zero", "valid" or "stale"
};

/// What the report says of a file, from its check: its row's status, words and regions.
void verdict_of(const CheckResult& result, Verdict* v);

#endif  // JABSET_APP_JABCHECK_VERDICT_H_
