#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace {

// The longest command line Windows hands a program, in UTF-16 units: no name on it, and no name
// the file functions take, is longer.
constexpr std::size_t kMaxUnits = 32768;

// UTF-16 to UTF-8. An unpaired surrogate, which Windows names may hold, keeps its own three bytes
// (as in WTF-8), so that utf8_to_wide gives back every name unchanged. Returns the bytes written
// before the terminating zero, or -1 when they do not fit in size.
long wide_to_utf8(const wchar_t* in, char* out, std::size_t size) {
  std::size_t n = 0;
  for (std::size_t i = 0; in[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(in[i]);
    const std::uint32_t next = static_cast<std::uint16_t>(in[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    unsigned char bytes[4];
    std::size_t len = 0;
    if (c < 0x80) {
      bytes[len++] = static_cast<unsigned char>(c);
    } else {
      len = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      for (std::size_t k = len - 1; k > 0; --k, c >>= 6) {
        bytes[k] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      }
      bytes[0] = static_cast<unsigned char>((0xF00 >> len) | c);
    }
    if (n + len >= size) return -1;
    std::memcpy(out + n, bytes, len);
    n += len;
  }
  out[n] = '\0';
  return static_cast<long>(n);
}

// UTF-8 (with WTF-8's unpaired surrogates) to UTF-16. Bytes that are not such text name no file:
// -1, as when the result does not fit in size units; else the units before the terminating zero.
long utf8_to_wide(const char* in, wchar_t* out, std::size_t size) {
  static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  std::size_t n = 0;
  while (*p != 0) {
    std::uint32_t c = *p;
    const std::size_t len = c < 0x80   ? 1
                            : c < 0xC2 ? 0
                            : c < 0xE0 ? 2
                            : c < 0xF0 ? 3
                            : c < 0xF5 ? 4
                                       : 0;
    if (len == 0) return -1;
    if (len > 1) c &= 0x7Fu >> len;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return -1;  // a zero byte ends the loop here too
      c = c << 6 | (p[k] & 0x3Fu);
    }
    if (c < kLeast[len] || c > 0x10FFFF) return -1;
    p += len;
    if (n + (c >= 0x10000 ? 2 : 1) >= size) return -1;
    if (c >= 0x10000) {
      out[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      c = 0xDC00 + ((c - 0x10000) & 0x3FF);
    }
    out[n++] = static_cast<wchar_t>(c);
  }
  out[n] = 0;
  return static_cast<long>(n);
}

HANDLE handle_of(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

bool starts_with(const wchar_t* s, const wchar_t* prefix) {
  for (; *prefix != 0; ++s, ++prefix) {
    if (towupper(*s) != towupper(*prefix)) return false;
  }
  return true;
}

// Whether a path's component at s is word, in any case.
bool component_is(const wchar_t* s, const wchar_t* word) {
  const std::size_t n = std::wcslen(word);
  return _wcsnicmp(s, word, n) == 0 && (s[n] == L'\\' || s[n] == 0);
}

// Whether server\share... (a UNC path without its leading backslashes) names another machine's
// pipes or mailslots.
bool remote_device(const wchar_t* server) {
  const wchar_t* share = std::wcschr(server, L'\\');
  return share != nullptr &&
         (component_is(share + 1, L"pipe") || component_is(share + 1, L"mailslot"));
}

// Whether a full path names something in the system's device space rather than a file on a
// volume: NUL, CON and the like (the full path of "NUL" names \\.\NUL), \\.\pipe\ and
// \\.\mailslot\, a volume or a disk as a whole, and pipes and mailslots of another machine.
// Their kind is known from the name alone, before anything is opened: opening a named pipe takes
// the one connection that its server waits for.
bool names_a_device(const wchar_t* full) {
  if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
    const wchar_t* rest = full + 4;
    if (iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\') return false;
    if (starts_with(rest, L"UNC\\")) return remote_device(rest + 4);
    if (starts_with(rest, L"Volume{")) {
      const wchar_t* end = std::wcschr(rest, L'}');
      return end == nullptr || end[1] != L'\\' || end[2] == 0;
    }
    return true;
  }
  return full[0] == L'\\' && full[1] == L'\\' && remote_device(full + 2);
}

int error_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kInUse;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// Room for "\\?\UNC\" before a full path.
constexpr std::size_t kPrefix = 8;

// The name as the file functions are to be given it, and in *full the full path that tells its
// kind. \\?\ and \\.\ names stand as given: the system does not normalise them, and neither
// does this. Any other is made absolute by the system's own rules ('/' or '\', '.' and '..',
// trailing dots and spaces dropped), and when that is too long for MAX_PATH it is given in its
// \\?\ form, which no such limit binds; *full is null when the system cannot make it absolute.
const wchar_t* system_path(const wchar_t* wide, wchar_t (&buffer)[kPrefix + kMaxUnits],
                           const wchar_t** full) {
  *full = wide;
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) return wide;
  wchar_t* const absolute = buffer + kPrefix;
  const DWORD n = GetFullPathNameW(wide, kMaxUnits, absolute, nullptr);
  if (n == 0 || n >= kMaxUnits) {
    *full = nullptr;
    return wide;
  }
  *full = absolute;
  if (n < MAX_PATH) return wide;
  if (absolute[0] == L'\\' && absolute[1] == L'\\') {
    // \\server\share\... becomes \\?\UNC\server\share\...
    std::wmemcpy(absolute - 6, L"\\\\?\\UNC\\", 8);
    return absolute - 6;
  }
  std::wmemcpy(absolute - 4, L"\\\\?\\", 4);
  return absolute - 4;
}

// A handle refused: closed, and INVALID_HANDLE_VALUE.
HANDLE refuse(HANDLE h, int why, int* error) {
  *error = why;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

std::FILE* refused(HANDLE h, int fd, int why, int* error) {
  *error = why;
  if (fd >= 0) {
    _close(fd);
  } else if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
  }
  return nullptr;
}

}  // namespace

namespace {

// Opens the named file as open_regular_file says, as the system's handle; INVALID_HANDLE_VALUE
// when it cannot.
HANDLE open_regular(const char* name, bool for_writing, int* error, std::uint64_t* length) {
  // The name goes to the system as UTF-16, never through a code page, whose best-fit spellings
  // could name another file. Off the stack, whose buffers would take much of a small one; one
  // pair for each thread, as jabcheck opens files on several.
  thread_local wchar_t wide[kMaxUnits];
  thread_local wchar_t buffer[kPrefix + kMaxUnits];
  if (utf8_to_wide(name, wide, kMaxUnits) < 0) {
    return refuse(INVALID_HANDLE_VALUE, ENOENT, error);
  }
  const wchar_t* full = nullptr;
  const wchar_t* path = system_path(wide, buffer, &full);
  if (full != nullptr && names_a_device(full)) {
    return refuse(INVALID_HANDLE_VALUE, kNotRegularFile, error);
  }
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return refuse(INVALID_HANDLE_VALUE, kNotRegularFile, error);
  }
  // Held open by another process that shares it with nobody (a scanner or an indexer, for a
  // moment after a link), the file is refused at once: ERROR_SHARING_VIOLATION.
  const HANDLE h = CreateFileW(path, GENERIC_READ | (for_writing ? GENERIC_WRITE : 0),
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return refuse(h, error_of(GetLastError()), error);
  // A name swapped for a console, NUL, a serial port or a pipe since is caught on the handle.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return refuse(h, kNotRegularFile, error);
  }
  if (length != nullptr) {
    *length = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  }
  return h;
}

}  // namespace

std::FILE* open_regular_file(const char* name, bool for_writing, int* error) {
  const HANDLE h = open_regular(name, for_writing, error, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd =
      _open_osfhandle(reinterpret_cast<std::intptr_t>(h), for_writing ? _O_RDWR : _O_RDONLY);
  if (fd < 0) return refused(h, -1, EMFILE, error);
  std::FILE* f = _fdopen(fd, for_writing ? "rb+" : "rb");
  if (f == nullptr) return refused(h, fd, errno, error);
  return f;
}

ReadHandle open_regular_to_read(const char* name, int* error, std::uint64_t* length) {
  const HANDLE h = open_regular(name, false, error, length);
  return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<std::intptr_t>(h);
}

std::size_t read_at(ReadHandle h, std::uint64_t offset, unsigned char* into, std::size_t n,
                    int* error) {
  std::size_t got = 0;
  while (got < n) {
    // Each read says where it reads: the handle's own place is never used.
    OVERLAPPED at = {};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    constexpr std::size_t kMostAtOnce = 1 << 30;
    const std::size_t want = n - got < kMostAtOnce ? n - got : kMostAtOnce;
    DWORD k = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)), into + got,
                  static_cast<DWORD>(want), &k, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      *error = error_of(GetLastError());
      break;
    }
    if (k == 0) break;
    got += k;
  }
  return got;
}

void close_read_handle(ReadHandle h) {
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)));
}

std::FILE* open_name_list(const char* name, int* error) {
  if (std::strcmp(name, "-") == 0) {
    // The list's bytes as they stand: no CR LF made LF, no Ctrl-Z taken for its end.
    if (_setmode(_fileno(stdin), _O_BINARY) == -1) {
      *error = errno;
      return nullptr;
    }
    return stdin;
  }
  static wchar_t wide[kMaxUnits];
  static wchar_t buffer[kPrefix + kMaxUnits];
  if (utf8_to_wide(name, wide, kMaxUnits) < 0) {
    *error = ENOENT;
    return nullptr;
  }
  const wchar_t* full = nullptr;
  std::FILE* f = _wfopen(system_path(wide, buffer, &full), L"rb");
  if (f == nullptr) *error = errno;
  return f;
}

namespace {

struct Start {
  void (*work)(void*, int);
  void* context;
  int index;
  HANDLE thread;
};

DWORD WINAPI run_start(void* start) {
  const Start& s = *static_cast<Start*>(start);
  s.work(s.context, s.index);
  return 0;
}

}  // namespace

int run_side_by_side(int count, void (*work)(void* context, int index), void* context,
                     std::size_t stack) {
  const std::size_t more = count > 1 ? static_cast<std::size_t>(count - 1) : 0;
  std::unique_ptr<Start[]> starts(more > 0 ? new (std::nothrow) Start[more] : nullptr);
  int started = 0;
  for (int i = 1; i < count && starts != nullptr; ++i) {
    Start& s = starts[static_cast<std::size_t>(started)];
    s = {work, context, i, nullptr};
    // The stack reserved, not committed: it is taken as it is used.
    s.thread =
        CreateThread(nullptr, stack, run_start, &s, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (s.thread == nullptr) break;
    ++started;
  }
  work(context, 0);
  for (int i = 0; i < started; ++i) {
    const HANDLE thread = starts[static_cast<std::size_t>(i)].thread;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return started + 1;
}

int usable_cores() {
  // Those of the process's group; a machine of more than 64 has several groups.
  const DWORD cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return cores == 0 ? 1 : cores > 1024 ? 1024 : static_cast<int>(cores);
}

long read_list(std::FILE* f, char* to, std::size_t n) {
  constexpr std::size_t kMostAtOnce = 1 << 30;  // _read takes an unsigned int
  return _read(_fileno(f), to, static_cast<unsigned>(n < kMostAtOnce ? n : kMostAtOnce));
}

int seek_from_here(std::FILE* f, std::int64_t offset) {
  // Old C libraries' fseek with SEEK_CUR goes through a 32-bit position, failing past 2 GiB.
  return _fseeki64(f, offset, SEEK_CUR);
}

bool may_rewrite(std::FILE* f, std::uint64_t count) {
  const __int64 at = _ftelli64(f);
  LARGE_INTEGER size;
  return at >= 0 && GetFileSizeEx(handle_of(f), &size) &&
         static_cast<std::uint64_t>(at) + count <= static_cast<std::uint64_t>(size.QuadPart);
}

// Windows ends no process for a failed write.
void keep_running_on_failed_writes() {}

int print_named(std::FILE* stream, const char* before, const char* name, const char* after) {
  const HANDLE h = handle_of(stream);
  DWORD mode = 0;
  // The longest text given: a report's buffer, or a name written with escapes (four bytes a
  // byte), never longer in units than in bytes.
  constexpr std::size_t kLine = (std::size_t{1} << 19) + 256;
  static wchar_t line[kLine];
  long n = -1;
  if (GetConsoleMode(h, &mode)) {
    const long a = utf8_to_wide(before, line, kLine);
    const long b = a < 0 ? -1 : utf8_to_wide(name, line + a, kLine - static_cast<std::size_t>(a));
    const long c =
        b < 0 ? -1 : utf8_to_wide(after, line + a + b, kLine - static_cast<std::size_t>(a + b));
    n = c < 0 ? -1 : a + b + c;
  }
  // Pipes and files get the UTF-8 bytes; so does a console when the name is not text.
  if (n < 0) return std::fprintf(stream, "%s%s%s", before, name, after) < 0 ? -1 : 0;

  // A console takes characters; its line ends are CR LF, as text mode writes them elsewhere.
  std::fflush(stream);
  long start = 0;
  for (long i = 0; i <= n; ++i) {
    if (i < n && line[i] != L'\n') continue;
    DWORD written = 0;
    const DWORD run = static_cast<DWORD>(i - start);
    if ((run > 0 && (!WriteConsoleW(h, line + start, run, &written, nullptr) || written != run)) ||
        (i < n && !WriteConsoleW(h, L"\r\n", 2, &written, nullptr))) {
      return -1;
    }
    start = i + 1;
  }
  return 0;
}

std::size_t output_line_end_bytes() { return 2; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

namespace {

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

NameRoot name_root(const char* name, std::size_t* length) {
  std::size_t n = 0;
  NameRoot root = NameRoot::relative;
  // A verbatim or device name (\\?\ or \\.\) names a drive, a share (UNC\host\share) or a
  // volume, taken for a host.
  if (is_separator(name[0]) && is_separator(name[1]) && (name[2] == '?' || name[2] == '.') &&
      is_separator(name[3])) {
    n = 4;
    root = NameRoot::host;
    if ((name[4] == 'U' || name[4] == 'u') && (name[5] == 'N' || name[5] == 'n') &&
        (name[6] == 'C' || name[6] == 'c') && is_separator(name[7])) {
      n = 8;
    }
  } else if (is_separator(name[0]) && is_separator(name[1])) {
    n = 2;
    root = NameRoot::host;
  } else if (is_separator(name[0])) {
    root = NameRoot::root;
  }
  if (root != NameRoot::root && letter(name[n]) && name[n + 1] == ':' &&
      is_separator(name[n + 2])) {
    n += 2;
    root = NameRoot::drive;
  }
  if (root == NameRoot::root || root == NameRoot::drive) {
    while (is_separator(name[n])) ++n;
  }
  *length = n;
  return root;
}

std::size_t drive_prefix(const char* name) {
  return letter(name[0]) && name[1] == ':' && !is_separator(name[2]) ? 2 : 0;
}

std::size_t working_folder(char* buffer, std::size_t size) {
  static wchar_t wide[kMaxUnits];
  const DWORD n = GetCurrentDirectoryW(kMaxUnits, wide);
  if (n == 0 || n >= kMaxUnits) return 0;
  const long length = wide_to_utf8(wide, buffer, size);
  return length < 0 ? 0 : static_cast<std::size_t>(length);
}

std::size_t final_name(const char* name, char* buffer, std::size_t size) {
  thread_local wchar_t wide[kMaxUnits];
  thread_local wchar_t path_buffer[kPrefix + kMaxUnits];
  thread_local wchar_t final_path[kMaxUnits];
  if (utf8_to_wide(name, wide, kMaxUnits) < 0) return 0;
  const wchar_t* full = nullptr;
  const wchar_t* path = system_path(wide, path_buffer, &full);
  if (full == nullptr || names_a_device(full)) return 0;
  // No access asked for, so that a file that another process holds is found all the same; a
  // folder opens with backup semantics.
  const HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const DWORD n = GetFileType(h) == FILE_TYPE_DISK
                      ? GetFinalPathNameByHandleW(h, final_path, kMaxUnits,
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                      : 0;
  CloseHandle(h);
  if (n == 0 || n >= kMaxUnits) return 0;
  // \\?\C:\... is C:\..., and \\?\UNC\host\share\... is \\host\share\...
  const wchar_t* from = final_path;
  if (starts_with(final_path, L"\\\\?\\UNC\\")) {
    final_path[6] = L'\\';
    from = final_path + 6;
  } else if (starts_with(final_path, L"\\\\?\\")) {
    from = final_path + 4;
  }
  const long length = wide_to_utf8(from, buffer, size);
  return length < 0 ? 0 : static_cast<std::size_t>(length);
}

int utf8_arguments(int* argc, char*** argv) {
  // Every argument together takes at most 3 bytes a unit, and a terminating zero byte each; there
  // are at most half as many arguments as units.
  static char storage[4 * kMaxUnits];
  static char* vector[kMaxUnits / 2 + 1];
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return -1;
  std::size_t used = 0;
  int i = 0;
  for (; i < count && static_cast<std::size_t>(i) + 1 < sizeof vector / sizeof *vector; ++i) {
    const long len = wide_to_utf8(wide[i], storage + used, sizeof storage - used);
    if (len < 0) break;
    vector[i] = storage + used;
    used += static_cast<std::size_t>(len) + 1;
  }
  LocalFree(wide);
  if (i < count) return -1;
  vector[count] = nullptr;
  *argc = count;
  *argv = vector;
  return 0;
}
