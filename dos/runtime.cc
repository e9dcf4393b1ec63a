// The C library that the commands use on DOS: streams over DOS handles through int 21h, unbuffered
// (each fread and fwrite is one call into DOS, or a few for more than 32 KiB), and the string
// functions. Written for what the commands need, no more.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"

struct FILE {
  unsigned handle;
  bool in_use;
  bool text;  // a line end goes out as CR LF
  bool error;
  bool written;  // committed to the disk before it is closed
};

namespace {

FILE streams[8] = {
    {0, true, false, false, false}, {1, true, true, false, false}, {2, true, true, false, false}};

// DOS reads and writes at most 64 KiB less one a call: 32 KiB at a time keeps to it.
constexpr std::size_t kMostAtOnce = 0x8000;

// Writes n bytes to the handle; how many DOS took (fewer on a full disk, with no error).
std::size_t write_handle(FILE* f, const char* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t part = n - done < kMostAtOnce ? n - done : kMostAtOnce;
    DosRegisters r = {0x4000, f->handle, static_cast<std::uint32_t>(part), dos_offset(p + done)};
    if (dos_call(&r)) {
      f->error = true;
      return done;
    }
    const std::size_t wrote = r.ax & 0xFFFF;
    done += wrote;
    if (wrote < part) {
      f->error = true;  // the disk is full
      return done;
    }
  }
  return done;
}

}  // namespace

extern "C" {

FILE* const stdin = &streams[0];
FILE* const stdout = &streams[1];
FILE* const stderr = &streams[2];

std::size_t fread(void* to, std::size_t size, std::size_t count, FILE* f) {
  const std::size_t n = size * count;
  char* const p = static_cast<char*>(to);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t part = n - done < kMostAtOnce ? n - done : kMostAtOnce;
    DosRegisters r = {0x3F00, f->handle, static_cast<std::uint32_t>(part), dos_offset(p + done)};
    if (dos_call(&r)) {
      f->error = true;
      break;
    }
    const std::size_t got = r.ax & 0xFFFF;
    done += got;
    if (got < part) break;  // the end of the file
  }
  return size == 0 ? 0 : done / size;
}

std::size_t fwrite(const void* from, std::size_t size, std::size_t count, FILE* f) {
  const std::size_t n = size * count;
  const char* const p = static_cast<const char*>(from);
  f->written = true;
  if (!f->text) return size == 0 ? 0 : write_handle(f, p, n) / size;
  std::size_t done = 0;
  while (done < n) {
    std::size_t line = done;
    while (line < n && p[line] != '\n') ++line;
    if (write_handle(f, p + done, line - done) != line - done) break;
    done = line;
    if (done < n) {
      if (write_handle(f, "\r\n", 2) != 2) break;
      ++done;
    }
  }
  return size == 0 ? 0 : done / size;
}

int fputs(const char* s, FILE* f) {
  const std::size_t n = std::strlen(s);
  return fwrite(s, 1, n, f) == n ? 0 : EOF;
}

int fprintf(FILE* f, const char* format, ...) {
  __builtin_va_list args;
  __builtin_va_start(args, format);
  int written = 0;
  for (const char* p = format; *p != 0 && written >= 0;) {
    const char* run = p;
    while (*p != 0 && *p != '%') ++p;
    const std::size_t n = static_cast<std::size_t>(p - run);
    if (fwrite(run, 1, n, f) != n) written = -1;
    if (*p == 0 || written < 0) break;
    const char conversion = p[1];
    p += conversion != 0 ? 2 : 1;
    const char* s = conversion == 's' ? __builtin_va_arg(args, const char*) : "%";
    if (fputs(s, f) != 0) written = -1;
  }
  __builtin_va_end(args);
  return written < 0 || f->error ? -1 : 0;
}

int fflush(FILE* f) { return f->error ? EOF : 0; }

int ferror(FILE* f) { return f->error ? 1 : 0; }

void clearerr(FILE* f) { f->error = false; }

int setvbuf(FILE*, char*, int, std::size_t) { return 0; }

int fclose(FILE* f) {
  // A written file is committed first, so that a failure to write its data is seen here.
  DosRegisters commit = {0x6800, f->handle, 0, 0};
  const bool committed = !f->written || !dos_call(&commit);
  DosRegisters close = {0x3E00, f->handle, 0, 0};
  const bool closed = !dos_call(&close);
  const bool failed = f->error;
  f->in_use = false;
  return committed && closed && !failed ? 0 : EOF;
}

void* memcpy(void* to, const void* from, std::size_t n) {
  char* t = static_cast<char*>(to);
  const char* s = static_cast<const char*>(from);
  for (std::size_t i = 0; i < n; ++i) t[i] = s[i];
  return to;
}

void* memmove(void* to, const void* from, std::size_t n) {
  char* t = static_cast<char*>(to);
  const char* s = static_cast<const char*>(from);
  // Down to a lower address, memcpy's copy from the first byte on is right.
  if (t < s) return memcpy(to, from, n);
  while (n-- > 0) t[n] = s[n];
  return to;
}

void* memset(void* to, int c, std::size_t n) {
  unsigned char* t = static_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(c);
  return to;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, ~std::size_t{0}); }

int strncmp(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

const char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return s;
    if (*s == 0) return nullptr;
  }
}

const char* strerror(int error) {
  switch (error) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    default:
      return "DOS error";
  }
}

}  // extern "C"

bool dos_call(DosRegisters* r) {
  bool failed;
  asm volatile("int $0x21"
               : "=@ccc"(failed), "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx)
               :
               : "memory", "esi", "edi");
  return failed;
}

FILE* dos_stream(unsigned handle) {
  for (FILE& f : streams) {
    if (f.in_use) continue;
    f = {handle, true, false, false, false};
    return &f;
  }
  return nullptr;
}

unsigned dos_handle(FILE* f) { return f->handle; }
