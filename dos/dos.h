// What the DOS runtime gives the DOS seam and the test launcher beyond the C library: calls into
// DOS, and streams over DOS file handles.
#ifndef JABSET_DOS_DOS_H_
#define JABSET_DOS_DOS_H_

#include <cstdint>
#include <cstdio>

/// The registers of a call into DOS, the low 16 bits of each; al is the low byte of ax.
struct DosRegisters {
  std::uint32_t ax, bx, cx, dx;
};

/// Calls DOS (int 21h) with *r, which then holds what DOS returned; whether the call failed (the
/// carry flag), ax then holding DOS's error code. Every pointer passed is an offset in the one
/// segment that code, data and stack share.
bool dos_call(DosRegisters* r);

/// A binary stream over the open DOS handle, or null when every stream is in use.
std::FILE* dos_stream(unsigned handle);

/// The DOS handle of the stream.
unsigned dos_handle(std::FILE* f);

/// The offset of p in the segment, as DOS takes it in a register.
inline std::uint32_t dos_offset(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

#endif  // JABSET_DOS_DOS_H_
