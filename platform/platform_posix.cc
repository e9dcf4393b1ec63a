#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

std::FILE* open_regular_file(const char* name, bool for_writing) {
  // Without O_NONBLOCK, opening a FIFO for reading waits for a writer. No byte is read before
  // the kind of file is known, so a pipe or a device loses nothing to the attempt.
  const int fd = open(name, (for_writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 &&
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    f = fdopen(fd, for_writing ? "rb+" : "rb");
  }
  if (f == nullptr) close(fd);
  return f;
}

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "files past 2 GiB need a 64-bit off_t");

int seek_from_here(std::FILE* f, std::int64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_CUR);
}

int print_named(std::FILE* stream, const char* before, const char* name, const char* after) {
  return std::fprintf(stream, "%s%s%s", before, name, after) < 0 ? -1 : 0;
}

int utf8_arguments(int*, char***) { return 0; }
