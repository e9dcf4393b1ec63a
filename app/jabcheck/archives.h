// jabcheck --archives: an archive named is read as a folder of files, each regular member
// checked as a file on disk is, from memory, and nothing written anywhere. A member that is an
// archive itself is read the same way, to kMostNesting archives deep.
#ifndef JABSET_APP_JABCHECK_ARCHIVES_H_
#define JABSET_APP_JABCHECK_ARCHIVES_H_

#include <cstddef>
#include <cstdint>

#include "platform/archive.h"

/// The largest member checked: one larger, declared so or read so, is trouble.
inline constexpr std::uint64_t kMostMemberSize = std::uint64_t{1} << 30;

/// The most archives one inside another: the named archive, then those it holds.
inline constexpr int kMostNesting = 8;

/// The members not checked, by why: jabcheck(1) tells them in the summary.
enum Skipped : int {
  kSkippedFolder,
  kSkippedLink,    // a symbolic link, or a hard link to a member already checked
  kSkippedDevice,  // a device, a pipe or a socket
  kSkippedOther,   // a file of no program format, without a marker
  kSkippedKinds,
};

/// What one worker reads archives in: a member's bytes at each depth, each grown to the largest
/// member met there and kept for the next, and the name's parts.
struct ArchiveSpace {
  int threads;  // the threads an archive's compression may be undone on
  unsigned char* held[kMostNesting];
  std::size_t capacity[kMostNesting];
  const char* parts[kMostNesting + 1];
};

/// Frees what the space took.
void free_archive_space(ArchiveSpace* space);

/// What the walk tells of each member, in the archive's order. parts[0] is the archive's name as
/// given, each after it the path of a member within the one before.
struct ArchiveHooks {
  // A regular member to check: its size bytes, held in memory until the hook returns.
  void (*member)(const char* const* parts, int count, const unsigned char* bytes,
                 std::uint64_t size, void* context);
  // A member, or an archive (count parts naming it), that cannot be checked, and why.
  void (*trouble)(const char* const* parts, int count, const char* why, void* context);
  // A member not checked.
  void (*skipped)(Skipped why, void* context);
  void* context;
};

/// What the walk read.
struct ArchiveTally {
  int archives;  // the archives read, those inside others too
};

/// Reads the named file as an archive when it is one (not a program, and of a format read here),
/// telling hooks of each member; false, having told nothing, when it is no archive or cannot be
/// opened, for the caller to check it as a file.
bool walk_archive(const char* name, ArchiveSpace* space, const ArchiveHooks& hooks,
                  ArchiveTally* tally);

/// The same for an archive held in memory, the size bytes at bytes, named name.
bool walk_archive_bytes(const char* name, const unsigned char* bytes, std::size_t size,
                        ArchiveSpace* space, const ArchiveHooks& hooks, ArchiveTally* tally);

#endif  // JABSET_APP_JABCHECK_ARCHIVES_H_
