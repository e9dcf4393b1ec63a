#include "app/jabcheck/archives.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/reader.h"
#include "inoculation/block_search.h"
#include "inoculation/layout.h"

namespace {

// The room a member's bytes first get when its archive declares no size.
constexpr std::size_t kFirstRoom = 1 << 16;

// Whether the marker stands anywhere in the n bytes at p: the scan's own search, over them all.
bool has_marker(const unsigned char* p, std::size_t n) {
  SearchPace pace = kFreshPace;
  return n >= kMarkerSize && find_marker_in(p, n - kMarkerSize + 1, &pace) >= 0;
}

// A member's path as the report names it: without the "./" that tar and cpio put first.
const char* path_within(const char* path) {
  while (path[0] == '.' && path[1] == '/') {
    path += 2;
    while (path[0] == '/' && path[1] != '\0') ++path;
  }
  return path;
}

// Gives depth's room at least need bytes; false when the memory cannot be had.
bool make_room(ArchiveSpace* s, int depth, std::size_t need) {
  if (s->capacity[depth] >= need) return true;
  void* grown = std::realloc(s->held[depth], need);
  if (grown == nullptr) return false;
  s->held[depth] = static_cast<unsigned char*>(grown);
  s->capacity[depth] = need;
  return true;
}

// Reads the member's bytes into depth's room: their number, or -1 with why (written into text).
long long hold_member(Archive* a, const Member& m, ArchiveSpace* s, int depth, char* text,
                      std::size_t size, const char** why) {
  if (m.size_known && m.size > kMostMemberSize) {
    std::snprintf(text, size,
                  "the member declares %" PRIu64 " bytes, more than the %" PRIu64
                  " that jabcheck holds of one",
                  m.size, kMostMemberSize);
    *why = text;
    return -1;
  }
  // One byte more than declared, to see a member that holds more.
  std::size_t room = m.size_known ? static_cast<std::size_t>(m.size) + 1 : kFirstRoom;
  std::size_t got = 0;
  for (;;) {
    if (!make_room(s, depth, room)) {
      *why = std::strerror(ENOMEM);
      return -1;
    }
    const long long n = archive_read_member(a, s->held[depth] + got, s->capacity[depth] - got);
    if (n < 0) {
      *why = archive_why(a);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMostMemberSize) {
      std::snprintf(text, size,
                    "the member holds more than the %" PRIu64 " bytes that jabcheck holds of one",
                    kMostMemberSize);
      *why = text;
      return -1;
    }
    if (got == s->capacity[depth]) {
      const std::size_t most = static_cast<std::size_t>(kMostMemberSize) + 1;
      room = s->capacity[depth] < most / 2 ? s->capacity[depth] * 2 : most;
    }
  }
  return static_cast<long long>(got);
}

struct Walk {
  ArchiveSpace* space;
  const ArchiveHooks* hooks;
  ArchiveTally* tally;
};

// Reads the archive a, whose first step gave step (and *m), at depth, named by count parts; its
// members go into parts[count] on.
void walk(const Walk& w, Archive* a, ArchiveStep step, Member* m, int depth, int count) {
  ArchiveSpace& s = *w.space;
  const ArchiveHooks& hooks = *w.hooks;
  ++w.tally->archives;
  bool debian = false;  // a Debian package: an ar archive that begins with debian-binary
  char text[200];
  for (int k = 0;; ++k, step = archive_next(a, m)) {
    if (step == ArchiveStep::end) return;
    if (step != ArchiveStep::member) {
      hooks.trouble(s.parts, count, archive_why(a), hooks.context);
      return;
    }
    if (k == 0) debian = std::strcmp(m->path, "debian-binary") == 0;
    if (m->kind != MemberKind::file) {
      hooks.skipped(m->kind == MemberKind::folder   ? kSkippedFolder
                    : m->kind == MemberKind::device ? kSkippedDevice
                                                    : kSkippedLink,
                    hooks.context);
      continue;
    }
    if (m->hard_link && (!m->size_known || m->size == 0)) {
      // Its bytes are its target's, checked where the archive held them.
      hooks.skipped(kSkippedLink, hooks.context);
      continue;
    }
    const char* path = path_within(m->path);
    s.parts[count] = path;
    const char* why = nullptr;
    const long long held = hold_member(a, *m, &s, depth, text, sizeof text, &why);
    if (held < 0) {
      hooks.trouble(s.parts, count + 1, why, hooks.context);
      continue;
    }
    const unsigned char* bytes = s.held[depth];
    const std::size_t size = static_cast<std::size_t>(held);
    if (!is_program_magic(bytes, size)) {
      Archive* inner = archive_of_bytes(bytes, size, s.threads);
      if (inner == nullptr) {
        hooks.trouble(s.parts, count + 1, std::strerror(ENOMEM), hooks.context);
        continue;
      }
      Member first;
      const ArchiveStep opened = archive_next(inner, &first);
      if (opened != ArchiveStep::not_an_archive) {
        if (depth + 1 >= kMostNesting) {
          std::snprintf(text, sizeof text, "an archive %d deep, past the %d that jabcheck reads",
                        depth + 2, kMostNesting);
          hooks.trouble(s.parts, count + 1, text, hooks.context);
        } else {
          // A package's own files are named as it installs them, after the package's name.
          const bool payload = debian && std::strncmp(path, "data.tar", 8) == 0;
          walk(w, inner, opened, &first, depth + 1, payload ? count : count + 1);
        }
        archive_end(inner);
        s.parts[count] = path;
        continue;
      }
      archive_end(inner);
      if (!has_marker(bytes, size)) {
        hooks.skipped(kSkippedOther, hooks.context);
        continue;
      }
    }
    hooks.member(s.parts, count + 1, bytes, size, hooks.context);
  }
}

}  // namespace

void free_archive_space(ArchiveSpace* space) {
  for (int k = 0; k < kMostNesting; ++k) {
    std::free(space->held[k]);
    space->held[k] = nullptr;
    space->capacity[k] = 0;
  }
}

namespace {

// Reads a, the named archive's reader (null for none), when it is one; as walk_archive. An
// archive whose first member cannot be read is one in trouble (walk says so); a file that is no
// archive, or whose first bytes cannot be read, is checked as a file, which says so.
bool walk_named(const char* name, Archive* a, ArchiveSpace* space, const ArchiveHooks& hooks,
                ArchiveTally* tally) {
  Member m;
  const ArchiveStep step = a != nullptr ? archive_next(a, &m) : ArchiveStep::not_an_archive;
  space->parts[0] = name;
  if (step != ArchiveStep::not_an_archive) walk({space, &hooks, tally}, a, step, &m, 0, 1);
  archive_end(a);
  return step != ArchiveStep::not_an_archive;
}

}  // namespace

bool walk_archive(const char* name, ArchiveSpace* space, const ArchiveHooks& hooks,
                  ArchiveTally* tally) {
  int error = 0;
  std::uint64_t length = 0;
  const ReadHandle h = open_regular_to_read(name, &error, &length);
  if (h == kNoHandle) return false;
  unsigned char magic[kMagicSize];
  const std::size_t got = read_at(h, 0, magic, sizeof magic, &error);
  Archive* a = error == 0 && !is_program_magic(magic, got)
                   ? archive_of_file(h, length, space->threads)
                   : nullptr;
  const bool walked = walk_named(name, a, space, hooks, tally);
  close_read_handle(h);
  return walked;
}

bool walk_archive_bytes(const char* name, const unsigned char* bytes, std::size_t size,
                        ArchiveSpace* space, const ArchiveHooks& hooks, ArchiveTally* tally) {
  Archive* a =
      is_program_magic(bytes, size) ? nullptr : archive_of_bytes(bytes, size, space->threads);
  return walk_named(name, a, space, hooks, tally);
}
