#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sched.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/platform.h"

#if defined(__SANITIZE_THREAD__)
#define JABSET_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define JABSET_THREAD_SANITIZER 1
#endif
#endif

namespace {

std::FILE* failed(int fd, int why, int* error) {
  *error = why;
  if (fd >= 0) close(fd);
  return nullptr;
}

// Opens the named file as open_regular_file says, as a descriptor; -1 when it cannot.
int open_regular(const char* name, bool for_writing, int* error, std::uint64_t* length) {
  // The kind is asked of the name first: opening a FIFO at all, even without waiting, would
  // release a writer or a reader waiting at its other end, and lose the writer's data.
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = kNotRegularFile;
    return -1;
  }
  // A name swapped for a pipe or a device since is caught on the opened file, before a byte is
  // read; without O_NONBLOCK the open of such a FIFO would wait for a writer.
  const int fd = open(name, (for_writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  const int why = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? kNotRegularFile : 0;
  if (why != 0) {
    failed(fd, why, error);
    return -1;
  }
  if (length != nullptr) *length = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

std::FILE* open_regular_file(const char* name, bool for_writing, int* error) {
  const int fd = open_regular(name, for_writing, error, nullptr);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(fd, errno, error);
  std::FILE* f = fdopen(fd, for_writing ? "rb+" : "rb");
  if (f == nullptr) return failed(fd, errno, error);
  return f;
}

// Reads of a regular file never wait, with O_NONBLOCK or without: a handle only read keeps it.
ReadHandle open_regular_to_read(const char* name, int* error, std::uint64_t* length) {
  const int fd = open_regular(name, false, error, length);
  return fd < 0 ? kNoHandle : fd;
}

std::size_t read_at(ReadHandle h, std::uint64_t offset, unsigned char* into, std::size_t n,
                    int* error) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t k =
        pread(static_cast<int>(h), into + got, n - got, static_cast<off_t>(offset + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      *error = errno;
      break;
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return got;
}

void close_read_handle(ReadHandle h) { close(static_cast<int>(h)); }

std::FILE* open_name_list(const char* name, int* error) {
  if (std::strcmp(name, "-") == 0) return stdin;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) *error = errno;
  return f;
}

int run_side_by_side(int count, void (*work)(void* context, int index), void* context,
                     std::size_t stack) {
  struct Start {
    void (*work)(void*, int);
    void* context;
    int index;
    pthread_t thread;
  };
#ifdef __GLIBC__
  // glibc gives a thread that allocates (fdopen does) an arena of its own, and reserves 64 MiB of
  // address space for each: under a limit on it, a file would fail to open for want of memory.
  // The threads share one instead; what they allocate is a stream a file.
  if (count > 1) mallopt(M_ARENA_MAX, 1);
#endif
  const std::size_t more = count > 1 ? static_cast<std::size_t>(count - 1) : 0;
  std::unique_ptr<Start[]> starts(more > 0 ? new (std::nothrow) Start[more] : nullptr);
  int started = 0;
  pthread_attr_t attributes;
  const bool sized = pthread_attr_init(&attributes) == 0;
  if (sized) pthread_attr_setstacksize(&attributes, stack);
  for (int i = 1; i < count && starts != nullptr && sized; ++i) {
    Start& s = starts[static_cast<std::size_t>(started)];
    s = {work, context, i, {}};
    const auto run = [](void* start) -> void* {
      const Start& own = *static_cast<Start*>(start);
#if defined(__linux__) && !defined(JABSET_THREAD_SANITIZER)
      // A descriptor table of its own: threads that share one take its lock for every open and
      // close, and files opened and closed at a high rate wait on it. Every descriptor open now
      // stays in it, standard output and a list of names among them. (ThreadSanitizer takes a
      // descriptor's number for one file in every thread, which tables of their own make untrue.)
      unshare(CLONE_FILES);
#endif
      own.work(own.context, own.index);
      return nullptr;
    };
    if (pthread_create(&s.thread, &attributes, run, &s) != 0) break;
    ++started;
  }
  if (sized) pthread_attr_destroy(&attributes);
  work(context, 0);
  for (int i = 0; i < started; ++i)
    pthread_join(starts[static_cast<std::size_t>(i)].thread, nullptr);
  return started + 1;
}

int usable_cores() {
#ifdef __linux__
  // A container's or taskset's share of the machine, as nproc counts it.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > 1024 ? 1024 : static_cast<int>(cores);
}

long read_list(std::FILE* f, char* to, std::size_t n) {
  ssize_t got;
  do {
    got = read(fileno(f), to, n);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "files past 2 GiB need a 64-bit off_t");

int seek_from_here(std::FILE* f, std::int64_t offset) {
  return fseeko(f, static_cast<off_t>(offset), SEEK_CUR);
}

bool may_rewrite(std::FILE* f, std::uint64_t count) {
  const off_t at = ftello(f);
  struct stat st;
  if (at < 0 || fstat(fileno(f), &st) != 0) return false;
  // getrlimit does not fail for a resource it knows; were it to, the limit stays unknown, and a
  // write past it fails as a write (SIGXFSZ is ignored).
  rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_FSIZE, &limit);
  // The size limit binds every write that reaches past it, even one inside the file.
  const std::uint64_t end = static_cast<std::uint64_t>(at) + count;
  return end <= static_cast<std::uint64_t>(st.st_size) &&
         (limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur);
}

void keep_running_on_failed_writes() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int print_named(std::FILE* stream, const char* before, const char* name, const char* after) {
  return std::fprintf(stream, "%s%s%s", before, name, after) < 0 ? -1 : 0;
}

std::size_t output_line_end_bytes() { return 1; }

bool is_separator(char c) { return c == '/'; }

NameRoot name_root(const char* name, std::size_t* length) {
  // Every slash at the start is the root's: Linux and the BSDs take "//" for "/".
  std::size_t n = 0;
  while (name[n] == '/') ++n;
  *length = n;
  return n > 0 ? NameRoot::root : NameRoot::relative;
}

std::size_t drive_prefix(const char*) { return 0; }

std::size_t working_folder(char* buffer, std::size_t size) {
  return getcwd(buffer, size) != nullptr ? std::strlen(buffer) : 0;
}

std::size_t final_name(const char* name, char* buffer, std::size_t size) {
  // realpath() writes up to PATH_MAX bytes into a buffer it is given, a figure that need not
  // bound a name; the one it takes for itself is as long as the name is.
  const std::unique_ptr<char, void (*)(void*)> full(realpath(name, nullptr), std::free);
  if (full == nullptr) return 0;
  const std::size_t length = std::strlen(full.get());
  if (length >= size) return 0;
  std::memcpy(buffer, full.get(), length + 1);
  return length;
}

int utf8_arguments(int*, char***) { return 0; }
