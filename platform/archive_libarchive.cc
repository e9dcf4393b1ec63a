// Archives read through libarchive, from a file opened by the platform (so that only a regular
// file is read, as every other) or from memory, seeking where a format asks (zip's central
// directory, 7z's header). Only the formats and compressions named here are read, each by the
// library's own code: no external program is ever started for a filter. Bytes compressed by xz
// (a .deb's data.tar.xz, a .tar.xz) are undone here, by liblzma's decoder on several threads
// where the build has it, which libarchive's own xz filter is not: libarchive reads them as the
// archive they hold.
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#ifdef JABSET_LZMA_THREADS
#include <lzma.h>
#endif

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <new>

struct Archive {
  archive* a;
  ReadHandle h;                // the file, or kNoHandle for bytes in memory
  const unsigned char* bytes;  // those bytes
  std::uint64_t length;
  std::uint64_t at;  // where the next read begins
  int error;         // a read of the file that failed
  bool began;        // the first header was asked for
  bool open_failed;  // no format took the bytes as it opened, or reading them failed
  unsigned char buffer[1 << 16];
#ifdef JABSET_LZMA_THREADS
  int threads;   // the threads that xz may be undone on
  bool sniffed;  // the first bytes were read, and told whether they are xz's
  bool xz;       // they are, undone here into out
  lzma_stream z;
  const unsigned char* in;  // what the source gave and z has not taken
  std::size_t in_size;
  unsigned char* out;  // kXzOut bytes, taken for xz alone
#endif
};

namespace {

// The compressions read, each by libarchive's own code where the build of it has that code:
// for one it lacks, libarchive would start an external program (ARCHIVE_WARN), which is never
// wanted for bytes a release holds. Which it reads itself is asked as it loads.
constexpr const char* kFilters[] = {
    "archive_read_support_filter_bzip2", "archive_read_support_filter_compress",
    "archive_read_support_filter_gzip",  "archive_read_support_filter_lz4",
    "archive_read_support_filter_lzip",  "archive_read_support_filter_lzma",
    "archive_read_support_filter_rpm",   "archive_read_support_filter_xz",
    "archive_read_support_filter_zstd",
};
constexpr std::size_t kFilterCount = sizeof kFilters / sizeof kFilters[0];

// libarchive's functions that this file calls, loaded with the library when --archives first
// needs it: a jabcheck that reads no archive never maps it, nor the libraries it needs (libxml2
// and ICU's data among them, tens of MiB of address space, which a limit on it would lose to
// them, and a millisecond at each start).
// clang-format off
#define JABSET_LIBARCHIVE_FUNCTIONS(F) \
  F(archive_read_new); \
  F(archive_read_free); \
  F(archive_read_support_format_7zip); \
  F(archive_read_support_format_ar); \
  F(archive_read_support_format_cpio); \
  F(archive_read_support_format_tar); \
  F(archive_read_support_format_zip); \
  F(archive_read_set_read_callback); \
  F(archive_read_set_seek_callback); \
  F(archive_read_set_skip_callback); \
  F(archive_read_set_callback_data); \
  F(archive_read_open1); \
  F(archive_read_next_header); \
  F(archive_read_data); \
  F(archive_format); \
  F(archive_errno); \
  F(archive_error_string); \
  F(archive_set_error); \
  F(archive_entry_pathname_utf8); \
  F(archive_entry_pathname); \
  F(archive_entry_filetype); \
  F(archive_entry_size_is_set); \
  F(archive_entry_size); \
  F(archive_entry_hardlink);
// clang-format on

struct Library {
#define JABSET_MEMBER(name) decltype(&::name) name
  JABSET_LIBARCHIVE_FUNCTIONS(JABSET_MEMBER)
#undef JABSET_MEMBER
  int (*filters[kFilterCount])(archive*);  // those libarchive reads itself, else null
};

// The library's soname, the same on every Linux that has it.
constexpr const char kLibrary[] = "libarchive.so.13";

// A function of the library by its name: false when it has none.
template <typename Function>
bool bind(void* library, const char* name, Function* function) {
  void* found = dlsym(library, name);
  std::memcpy(function, &found, sizeof *function);
  return found != nullptr;
}

// The library once loaded, or null when it cannot be.
const Library* loaded() {
  static Library lib;
  static const bool ready = [] {
    void* h = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return false;
    bool all = true;
#define JABSET_BIND(name) all = bind(h, #name, &lib.name) && all
    JABSET_LIBARCHIVE_FUNCTIONS(JABSET_BIND)
#undef JABSET_BIND
    for (std::size_t k = 0; k < kFilterCount && all; ++k) {
      int (*filter)(archive*) = nullptr;
      archive* a = bind(h, kFilters[k], &filter) ? lib.archive_read_new() : nullptr;
      lib.filters[k] = a != nullptr && filter(a) == ARCHIVE_OK ? filter : nullptr;
      if (a != nullptr) lib.archive_read_free(a);
    }
    return all;
  }();
  return ready ? &lib : nullptr;
}

const Library& la() { return *loaded(); }

// The error that libarchive gives when no format takes the bytes (its ARCHIVE_ERRNO_FILE_FORMAT,
// which its public header leaves out): EILSEQ on the systems this file is built for.
constexpr int kNoFormat = EILSEQ;

// The source's next bytes, as they are: memory whole, a file kBuffer bytes at a time.
la_ssize_t read_source(Archive& s, const void** out) {
  if (s.at >= s.length) return 0;
  const std::uint64_t left = s.length - s.at;
  if (s.h == kNoHandle) {
    // Memory is given whole, in pieces a signed size holds.
    constexpr std::uint64_t kMost = std::uint64_t{1} << 30;
    const std::uint64_t n = left < kMost ? left : kMost;
    *out = s.bytes + s.at;
    s.at += n;
    return static_cast<la_ssize_t>(n);
  }
  const std::size_t want =
      left < sizeof s.buffer ? static_cast<std::size_t>(left) : sizeof s.buffer;
  int error = 0;
  const std::size_t got = read_at(s.h, s.at, s.buffer, want, &error);
  if (error != 0) {
    s.error = error;
    la().archive_set_error(s.a, error, "%s", error_words(error));
    return -1;
  }
  *out = s.buffer;
  s.at += got;
  return static_cast<la_ssize_t>(got);
}

#ifdef JABSET_LZMA_THREADS
// The xz stream's magic, which a .xz file begins with.
constexpr unsigned char kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// The decoded bytes given to libarchive at a time.
constexpr std::size_t kXzOut = 1 << 20;

// Starts undoing xz on s->threads threads: false when liblzma cannot.
bool start_xz(Archive* s) {
  s->z = LZMA_STREAM_INIT;
  s->out = new (std::nothrow) unsigned char[kXzOut];
  if (s->out == nullptr) return false;
  lzma_mt mt = {};
  mt.flags = LZMA_CONCATENATED;
  mt.threads = s->threads > 1 ? static_cast<std::uint32_t>(s->threads) : 1;
  // Each thread holds a block: as much as a block needs (three times an xz -9 dictionary), else
  // it decodes on one thread.
  mt.memlimit_threading = std::uint64_t{256} << 20;
  mt.memlimit_stop = UINT64_MAX;
  return lzma_stream_decoder_mt(&s->z, &mt) == LZMA_OK;
}

// liblzma's reasons, in words.
const char* xz_words(lzma_ret r) {
  switch (r) {
    case LZMA_BUF_ERROR:
      return "the compressed data is cut short";
    case LZMA_DATA_ERROR:
      return "the compressed data is corrupt";
    case LZMA_FORMAT_ERROR:
      return "no xz data";
    case LZMA_OPTIONS_ERROR:
      return "compression options that liblzma does not read";
    case LZMA_MEM_ERROR:
      return "no memory to decompress";
    default:
      break;
  }
  return "the compressed data cannot be decompressed";
}

// The decoded bytes, as many as come before the output fills or the input ends.
la_ssize_t read_xz(Archive& s, const void** out) {
  s.z.next_out = s.out;
  s.z.avail_out = kXzOut;
  while (s.z.avail_out > 0) {
    if (s.in_size == 0 && s.at < s.length) {
      const void* got = nullptr;
      const la_ssize_t n = read_source(s, &got);
      if (n < 0) return -1;
      s.in = static_cast<const unsigned char*>(got);
      s.in_size = static_cast<std::size_t>(n);
    }
    s.z.next_in = s.in;
    s.z.avail_in = s.in_size;
    const lzma_ret r = lzma_code(&s.z, s.in_size == 0 ? LZMA_FINISH : LZMA_RUN);
    s.in = s.z.next_in;
    s.in_size = s.z.avail_in;
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) {
      la().archive_set_error(s.a, -1, "xz: %s", xz_words(r));
      return -1;
    }
  }
  *out = s.out;
  return static_cast<la_ssize_t>(kXzOut - s.z.avail_out);
}
#endif

la_ssize_t read_some(archive*, void* context, const void** out) {
  Archive& s = *static_cast<Archive*>(context);
#ifdef JABSET_LZMA_THREADS
  if (!s.sniffed) {
    // The first bytes that the source gives tell xz by its magic, and are then its first input.
    s.sniffed = true;
    const la_ssize_t n = read_source(s, out);
    const auto* first = static_cast<const unsigned char*>(*out);
    if (n < static_cast<la_ssize_t>(sizeof kXzMagic) ||
        std::memcmp(first, kXzMagic, sizeof kXzMagic) != 0 || !start_xz(&s)) {
      return n;
    }
    s.xz = true;
    s.in = first;
    s.in_size = static_cast<std::size_t>(n);
  }
  if (s.xz) return read_xz(s, out);
#endif
  return read_source(s, out);
}

la_int64_t seek_to(archive*, void* context, la_int64_t offset, int whence) {
  Archive& s = *static_cast<Archive*>(context);
#ifdef JABSET_LZMA_THREADS
  if (s.xz) return ARCHIVE_FATAL;  // a stream: what it holds is read in order
#endif
  const std::int64_t from = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<std::int64_t>(s.at)
                                                 : static_cast<std::int64_t>(s.length);
  const std::int64_t to = from + offset;
  if (to < 0) return ARCHIVE_FATAL;
  s.at = static_cast<std::uint64_t>(to);
  return to;
}

la_int64_t skip_on(archive*, void* context, la_int64_t request) {
  Archive& s = *static_cast<Archive*>(context);
#ifdef JABSET_LZMA_THREADS
  if (s.xz) return 0;  // read through instead
#endif
  const std::uint64_t left = s.at < s.length ? s.length - s.at : 0;
  const std::uint64_t n =
      static_cast<std::uint64_t>(request) < left ? static_cast<std::uint64_t>(request) : left;
  s.at += n;
  return static_cast<la_int64_t>(n);
}

Archive* begin(ReadHandle h, const unsigned char* bytes, std::uint64_t length, int threads) {
  Archive* s = new (std::nothrow) Archive;
  if (s == nullptr) return nullptr;
  s->a = la().archive_read_new();
  if (s->a == nullptr) {
    delete s;
    return nullptr;
  }
  s->h = h;
  s->bytes = bytes;
  s->length = length;
  s->at = 0;
  s->error = 0;
  s->began = false;
  s->open_failed = false;
#ifdef JABSET_LZMA_THREADS
  s->threads = threads;
  s->sniffed = s->xz = false;
  s->out = nullptr;
#else
  (void)threads;
#endif
  archive* a = s->a;
  la().archive_read_support_format_7zip(a);
  la().archive_read_support_format_ar(a);
  la().archive_read_support_format_cpio(a);
  la().archive_read_support_format_tar(a);
  la().archive_read_support_format_zip(a);
  for (int (*filter)(archive*) : la().filters) {
    if (filter != nullptr) filter(a);
  }
  la().archive_read_set_read_callback(a, read_some);
  la().archive_read_set_seek_callback(a, seek_to);
  la().archive_read_set_skip_callback(a, skip_on);
  la().archive_read_set_callback_data(a, s);
  // The formats bid for the bytes as it opens: the first step then tells what they are.
  s->open_failed = la().archive_read_open1(a) < ARCHIVE_WARN;
  return s;
}

}  // namespace

bool archives_read() { return loaded() != nullptr; }

const char* why_no_archives() { return "libarchive (libarchive.so.13) cannot be loaded"; }

Archive* archive_of_file(ReadHandle h, std::uint64_t length, int threads) {
  if (loaded() == nullptr) return nullptr;
  return begin(h, nullptr, length, threads);
}

Archive* archive_of_bytes(const unsigned char* bytes, std::size_t size, int threads) {
  if (loaded() == nullptr) return nullptr;
  return begin(kNoHandle, bytes, size, threads);
}

ArchiveStep archive_next(Archive* s, Member* member) {
  archive_entry* e = nullptr;
  const bool first = !s->began;
  s->began = true;
  const int r = s->open_failed ? ARCHIVE_FATAL : la().archive_read_next_header(s->a, &e);
  if (r == ARCHIVE_EOF) return ArchiveStep::end;
  if (r < ARCHIVE_WARN) {
    // No format took the bytes: no archive, unless reading them failed, or their compression
    // could not be undone (a compressed archive cut short).
    const bool unknown = la().archive_format(s->a) == 0 && la().archive_errno(s->a) == kNoFormat;
    return first && s->error == 0 && unknown ? ArchiveStep::not_an_archive : ArchiveStep::failed;
  }
  const char* path = la().archive_entry_pathname_utf8(e);
  if (path == nullptr) path = la().archive_entry_pathname(e);
  member->path = path != nullptr ? path : "";
  // A hard link is a file whatever type the archive gives it (tar gives it none).
  member->hard_link = la().archive_entry_hardlink(e) != nullptr;
  switch (member->hard_link ? AE_IFREG : la().archive_entry_filetype(e)) {
    case AE_IFREG:
      member->kind = MemberKind::file;
      break;
    case AE_IFDIR:
      member->kind = MemberKind::folder;
      break;
    case AE_IFLNK:
      member->kind = MemberKind::link;
      break;
    default:
      member->kind = MemberKind::device;
      break;
  }
  member->size_known = la().archive_entry_size_is_set(e) != 0;
  member->size = member->size_known ? static_cast<std::uint64_t>(la().archive_entry_size(e)) : 0;
  return ArchiveStep::member;
}

long long archive_read_member(Archive* s, unsigned char* into, std::size_t n) {
  const la_ssize_t got = la().archive_read_data(s->a, into, n);
  return got < 0 ? -1 : static_cast<long long>(got);
}

const char* archive_why(Archive* s) {
  const char* why = la().archive_error_string(s->a);
  return why != nullptr ? why : "the archive cannot be read";
}

void archive_end(Archive* s) {
  if (s == nullptr) return;
  la().archive_read_free(s->a);
#ifdef JABSET_LZMA_THREADS
  if (s->xz) lzma_end(&s->z);
  delete[] s->out;
#endif
  delete s;
}
