// The seam on DOS: files through int 21h, by their DOS names (8.3, in the code page DOS uses),
// 32-bit seeks, and messages written as they are; a device (NUL, CON, a printer) is no regular
// file.
#include <cstring>

#include "dos/dos.h"
#include "platform/platform.h"

namespace {

// IOCTL 4400h: the handle's information word, in which bit 7 marks a device.
constexpr std::uint32_t kIsDevice = 0x80;

// Moves the handle's position; the new one in *at.
bool seek(unsigned handle, unsigned how, std::uint32_t offset, std::uint32_t* at) {
  DosRegisters r = {0x4200 | how, handle, offset >> 16, offset & 0xFFFF};
  if (dos_call(&r)) return false;
  *at = (r.dx & 0xFFFF) << 16 | (r.ax & 0xFFFF);
  return true;
}

}  // namespace

std::FILE* open_regular_file(const char* name, bool for_writing, int* error) {
  DosRegisters open = {for_writing ? 0x3D02u : 0x3D00u, 0, 0, dos_offset(name)};
  if (dos_call(&open)) {
    *error = static_cast<int>(open.ax & 0xFFFF);
    return nullptr;
  }
  const unsigned handle = open.ax & 0xFFFF;
  DosRegisters info = {0x4400, handle, 0, 0};
  const bool failed = dos_call(&info);
  std::FILE* f = nullptr;
  if (failed) {
    *error = static_cast<int>(info.ax & 0xFFFF);
  } else if ((info.dx & kIsDevice) != 0) {
    *error = kNotRegularFile;
  } else {
    f = dos_stream(handle);
    if (f == nullptr) *error = 4;  // too many open files
  }
  if (f == nullptr) {
    DosRegisters close = {0x3E00, handle, 0, 0};
    dos_call(&close);
  }
  return f;
}

std::FILE* open_name_list(const char* name, int* error) {
  if (std::strcmp(name, "-") == 0) return stdin;
  return open_regular_file(name, false, error);
}

int seek_from_here(std::FILE* f, std::int64_t offset) {
  // DOS seeks by 32 bits, and a file is at most 4 GiB less one.
  if (offset < -(std::int64_t{1} << 32) + 1 || offset > (std::int64_t{1} << 32) - 1) return -1;
  std::uint32_t at = 0;
  return seek(dos_handle(f), 1, static_cast<std::uint32_t>(offset), &at) ? 0 : -1;
}

bool may_rewrite(std::FILE* f, std::uint64_t count) {
  const unsigned handle = dos_handle(f);
  std::uint32_t at = 0;
  std::uint32_t size = 0;
  std::uint32_t back = 0;
  if (!seek(handle, 1, 0, &at) || !seek(handle, 2, 0, &size) || !seek(handle, 0, at, &back)) {
    return false;
  }
  return back == at && std::uint64_t{at} + count <= size;
}

// DOS ends no process for a failed write; a critical error is answered Fail at the start.
void keep_running_on_failed_writes() {}

int print_named(std::FILE* stream, const char* before, const char* name, const char* after) {
  return std::fputs(before, stream) == 0 && std::fputs(name, stream) == 0 &&
                 std::fputs(after, stream) == 0
             ? 0
             : -1;
}

std::size_t output_line_end_bytes() { return 2; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

NameRoot name_root(const char* name, std::size_t* length) {
  std::size_t n = name[0] != 0 && name[1] == ':' && is_separator(name[2]) ? 2 : 0;
  const NameRoot root = n > 0                   ? NameRoot::drive
                        : is_separator(name[0]) ? NameRoot::root
                                                : NameRoot::relative;
  while (root != NameRoot::relative && is_separator(name[n])) ++n;
  *length = n;
  return root;
}

std::size_t drive_prefix(const char* name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return letter(name[0]) && name[1] == ':' && !is_separator(name[2]) ? 2 : 0;
}

std::size_t working_folder(char*, std::size_t) { return 0; }

std::size_t final_name(const char*, char*, std::size_t) { return 0; }

int utf8_arguments(int*, char***) { return 0; }
