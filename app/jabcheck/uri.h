// Where a named file is, as a SARIF log says it: the name made absolute against the working
// folder and normalised, then a URI relative to that folder when the file lies under it, or an
// absolute file URI.
#ifndef JABSET_APP_JABCHECK_URI_H_
#define JABSET_APP_JABCHECK_URI_H_

#include <cstddef>

#include "app/jabcheck/output.h"
#include "platform/platform.h"

/// A file's place: its root, and below it the names of its folders and its own, joined by '/',
/// with "." and empty names dropped and ".." taken back within the name (as the name says it,
/// whatever links it passes). For a host, the host's and the share's names come first. Unknown
/// when a relative name met no working folder.
struct Place {
  bool known;
  NameRoot root;  // never relative
  char drive;     // the drive's letter, upper-case, for NameRoot::drive
  std::size_t length;
  char path[2 * kLongestName];  // a working folder and a name, each at most kLongestName
};

/// The place of the named file against the working folder's (null when it is not known). When
/// literal, ".." is a name like any other and a separator at the name's end is kept (the name as
/// it was given, whose folders may not be there to go up from).
void place_of(const char* name, const Place* folder, Place* place, bool literal = false);

/// The place of the file that the name opens, so that one file has one place however it is
/// named: its final name (every symbolic link resolved, on Windows the file system's own
/// spelling); for a name that finds nothing, the final name of the last folder on its way that
/// the system finds, and the rest of the name as given (literal), else the name as given. found
/// holds size bytes for the work.
void place_of_file(const char* name, const Place* folder, Place* place, char* found,
                   std::size_t size);

/// Appends the place as a URI: relative to the folder, with ".." for each of the folder's names
/// it does not share (then *relative is true), or, on another drive or share, an absolute file
/// URI; an unknown place as the name's relative reference. Each byte of a name is
/// percent-encoded but for ASCII letters, digits, '-', '.', '_' and '~', and a name "." or ".."
/// (only a literal place has one) is too, so that no reader takes it for a step up.
void put_uri(Buffer* b, const Place& place, const Place* folder, bool* relative);

/// Appends the folder as the absolute file URI of a folder, ending with '/'.
void put_folder_uri(Buffer* b, const Place& folder);

#endif  // JABSET_APP_JABCHECK_URI_H_
