// How jabcheck reads an archive's members (zip, tar, cpio, ar, 7z, and their compressions; an
// .rpm's payload): through the system's own archive library where the build has it
// (archive_libarchive.cc), else not at all (archive_none.cc). Only jabcheck links it.
#ifndef JABSET_PLATFORM_ARCHIVE_H_
#define JABSET_PLATFORM_ARCHIVE_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

/// One archive under way: its library's reader, and where its bytes come from.
struct Archive;

/// What a member is.
enum class MemberKind { file, folder, link, device };

/// The member that archive_next read the header of.
struct Member {
  const char* path;  // as the archive spells it, valid until the next step
  MemberKind kind;
  bool hard_link;      // a hard link to a member before it, with no bytes of its own
  bool size_known;     // whether the archive declares its size
  std::uint64_t size;  // that size
};

/// What an archive's next step gave.
enum class ArchiveStep {
  member,          // a member's header: its bytes follow
  end,             // the archive's end
  not_an_archive,  // (only at the first step) the bytes are of no archive format read here
  failed,          // the archive cannot be read on: archive_why says why
};

/// Whether this jabcheck reads archives at all: a build with the library's headers, on a system
/// that has the library, which it loads at the first call.
bool archives_read();

/// Why it reads none, when it does not.
const char* why_no_archives();

/// Begins reading the archive in the file open as h, of length bytes, undoing its compression on
/// up to threads threads where the library can; null when the memory for it cannot be had (or
/// the build reads no archives).
Archive* archive_of_file(ReadHandle h, std::uint64_t length, int threads);

/// Begins reading the archive held in memory, the size bytes at bytes (which stay there until
/// archive_end); as above.
Archive* archive_of_bytes(const unsigned char* bytes, std::size_t size, int threads);

/// Reads the next member's header into *member.
ArchiveStep archive_next(Archive* a, Member* member);

/// Reads up to n bytes of the member's into into: how many, 0 at its end, -1 when they cannot be
/// read (archive_why says why).
long long archive_read_member(Archive* a, unsigned char* into, std::size_t n);

/// The library's words for why the last step failed.
const char* archive_why(Archive* a);

/// Ends the reading, and frees what it took.
void archive_end(Archive* a);

#endif  // JABSET_PLATFORM_ARCHIVE_H_
