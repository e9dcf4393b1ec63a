// An example program that carries the reserved area: the marker, then a 32-byte slot that the
// inoculator fills with this program file's first 32 bytes. At start the program compares the
// slot with its own file's first 32 bytes and says whether its self-check holds.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr std::size_t kAreaMarkerSize = 6;
constexpr std::size_t kSlotSize = 32;

// The marker is spelled out here and nowhere else in the program, so that the first marker in
// the file is this one. Aligned data lands at a file offset that is a multiple of 64, as the
// loader maps file pages unchanged. volatile: the slot's contents are only known at run time.
alignas(64) volatile unsigned char reserved_area[kAreaMarkerSize + kSlotSize] = {'$', 'W', 'A',
                                                                                 'R', 'D', '$'};

// Writes this program's own file name into buf; false when it cannot be found.
bool own_file_name(char* buf, std::size_t size) {
#ifdef _WIN32
  const DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
  return n > 0 && n < size;
#else
  if (size < sizeof "/proc/self/exe") return false;
  std::memcpy(buf, "/proc/self/exe", sizeof "/proc/self/exe");
  return true;
#endif
}

}  // namespace

int main() {
  char name[4096];
  unsigned char header[kSlotSize];
  std::FILE* f = own_file_name(name, sizeof name) ? std::fopen(name, "rb") : nullptr;
  if (f == nullptr) {
    std::fprintf(stderr, "selfcheck: cannot open its own program file\n");
    return 2;
  }
  const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  if (!read) {
    std::fprintf(stderr, "selfcheck: cannot read its own program file\n");
    return 2;
  }
  for (std::size_t i = 0; i < kSlotSize; ++i) {
    if (reserved_area[kAreaMarkerSize + i] != header[i]) {
      std::printf("selfcheck: self-check FAILED: the program file is not inoculated\n");
      return 1;
    }
  }
  std::printf("selfcheck: self-check holds\n");
  return 0;
}
