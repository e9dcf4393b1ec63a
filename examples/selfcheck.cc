// An example program that carries the reserved area: the marker, then a 32-byte slot that the
// inoculator fills with this program file's first 32 bytes. At start the program compares the
// slot with its own first 32 bytes and says whether its self-check holds: its file's, or on macOS
// its Mach-O header, mapped at _mh_execute_header, which in a universal file is its own slice's
// (lipo keeps each slice's bytes, and each was inoculated as a thin program). It follows the
// README's "Reserving the area".
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/ldsyms.h>
#endif

namespace {

// The area sits 32 bytes into a 64-byte-aligned block, in a section of its own, .ward
// (__DATA,__ward on macOS, as a segment and a section). Loaders
// map a program file's sections at addresses congruent to their file offsets modulo at least
// 512, so the marker's file offset is 32 more than a multiple of 64: at a scan block offset that
// is a multiple of 64, at most 448, with the whole area inside that block. The scan reads only
// whole 512-byte blocks, so the 474 bytes after the slot complete the marker's block even when
// the area is the last thing in the file. The section's name tells jabcheck which marker is the
// program's own; volatile: the slot's contents are known only at run time; used: kept whatever
// the optimizer thinks (and read below, so kept by the linker too). The marker is spelled out
// here and nowhere else in the program, so that the first marker in the file is this one.
struct alignas(64) Ward {
  unsigned char pad[32];
  unsigned char marker[6];
  unsigned char slot[32];
  unsigned char rest[474];
};
#ifdef __APPLE__
[[gnu::used, gnu::section("__DATA,__ward")]] volatile Ward ward = {
    {}, {'$', 'W', 'A', 'R', 'D', '$'}, {}, {}};
#else
[[gnu::used, gnu::section(".ward")]] volatile Ward ward = {
    {}, {'$', 'W', 'A', 'R', 'D', '$'}, {}, {}};
#endif

// Reads this program's own first bytes into header: 0, or 2 with the words for why not.
int read_own_header(unsigned char* header, std::size_t n, const char** why) {
#ifdef __APPLE__
  // Mapped, so no file is read: a universal file's first bytes are its table of slices.
  std::memcpy(header, &_mh_execute_header, n);
  (void)why;
  return 0;
#else
#ifdef _WIN32
  wchar_t name[32768];
  const DWORD got = GetModuleFileNameW(nullptr, name, sizeof name / sizeof *name);
  std::FILE* f = got > 0 && got < sizeof name / sizeof *name ? _wfopen(name, L"rb") : nullptr;
#else
  std::FILE* f = std::fopen("/proc/self/exe", "rb");
#endif
  if (f == nullptr) {
    *why = "cannot open its own program file";
    return 2;
  }
  const bool read = std::fread(header, 1, n, f) == n;
  std::fclose(f);
  if (!read) {
    *why = "cannot read its own program file";
    return 2;
  }
  return 0;
#endif
}

}  // namespace

int main() {
  unsigned char header[sizeof ward.slot];
  const char* why = nullptr;
  if (read_own_header(header, sizeof header, &why) != 0) {
    std::fprintf(stderr, "selfcheck: %s\n", why);
    return 2;
  }
  for (std::size_t i = 0; i < sizeof header; ++i) {
    if (ward.slot[i] != header[i]) {
      std::printf("selfcheck: self-check FAILED: the program file is not inoculated\n");
      return 1;
    }
  }
  std::printf("selfcheck: self-check holds\n");
  return 0;
}
