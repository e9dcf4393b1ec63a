// LAUNCH ERRFILE [/DENY | /FULL] PROGRAM [ARGUMENT...]: runs PROGRAM (its full name, .EXE or .COM)
// with its standard error in ERRFILE, which COMMAND.COM cannot redirect, and ends with PROGRAM's
// exit status, which a batch file then reads with IF ERRORLEVEL. With /DENY, every write that
// PROGRAM makes to a handle past standard error fails with "access denied"; with /FULL, each such
// write takes no byte, as on a full disk. For the DOS build's tests.
#include <cstdint>
#include <cstring>

#include "dos/dos.h"

extern "C" {
extern char launch_hook[];
extern std::uint16_t launch_old21[2];
extern std::uint8_t launch_mode;
int launch_exec(std::uint32_t name, std::uint32_t block);
}

// The hook on int 21h, and the call that runs a program: both in real-mode code of their own.
// EXEC keeps no register but CS and IP in some DOS versions: the stack is saved in the code
// segment around it.
asm(R"(
  .text
  .code16
  .globl launch_hook, launch_old21, launch_mode, launch_exec
launch_old21:
  .word 0, 0
launch_mode:
  .byte 0
launch_saved_sp:
  .long 0
launch_saved_ss:
  .word 0
launch_hook:
  cmpb $0x40, %ah
  jne 1f
  cmpw $2, %bx
  jbe 1f
  pushw %bp
  movw %sp, %bp
  cmpb $2, %cs:launch_mode
  je 2f
  movw $5, %ax
  orb $1, 6(%bp)
  popw %bp
  iretw
2:
  xorw %ax, %ax
  andb $0xFE, 6(%bp)
  popw %bp
  iretw
1:
  ljmpw *%cs:launch_old21
  .code16gcc
launch_exec:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %edx
  movl 24(%esp), %ebx
  movl %esp, %cs:launch_saved_sp
  movw %ss, %cs:launch_saved_ss
  movw $0x4B00, %ax
  int $0x21
  cli
  movw %cs:launch_saved_ss, %ss
  movl %cs:launch_saved_sp, %esp
  sti
  movw %cs, %cx
  movw %cx, %ds
  movw %cx, %es
  sbbl %eax, %eax
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  retl
)");

namespace {

// EXEC's parameter block: the environment (0, this one's), the command tail and the two FCBs,
// each a far pointer (offset, segment).
struct ExecBlock {
  std::uint16_t environment;
  std::uint16_t tail, tail_segment;
  std::uint16_t fcb1, fcb1_segment;
  std::uint16_t fcb2, fcb2_segment;
} __attribute__((packed));

std::uint16_t code_segment() {
  std::uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

std::uint16_t low(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  if (argc < 3) return 255;
  const char* errors = argv[next++];
  if (std::strcmp(argv[next], "/DENY") == 0 || std::strcmp(argv[next], "/FULL") == 0) {
    launch_mode = argv[next][1] == 'D' ? 1 : 2;
    ++next;
  }
  if (next >= argc) return 255;
  const char* program = argv[next++];

  DosRegisters create = {0x3C00, 0, 0, dos_offset(errors)};
  if (dos_call(&create)) return 254;
  const std::uint32_t file = create.ax & 0xFFFF;
  DosRegisters onto = {0x4600, file, 2, 0};
  if (dos_call(&onto)) return 254;
  DosRegisters close = {0x3E00, file, 0, 0};
  dos_call(&close);

  static char tail[128];
  std::size_t n = 1;
  for (int i = next; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]);
    if (n + 1 + length + 1 >= sizeof tail) return 253;
    tail[n++] = ' ';
    std::memcpy(tail + n, argv[i], length);
    n += length;
  }
  tail[0] = static_cast<char>(n - 1);
  tail[n] = '\r';

  const std::uint16_t cs = code_segment();
  static ExecBlock block;
  block = {0, low(dos_offset(tail)), cs, 0x5C, cs, 0x6C, cs};
  if (launch_mode != 0) {
    // The vector's segment comes back in ES, which the compiled code takes to be DS: it is put
    // back at once.
    std::uint32_t segment = 0;
    std::uint32_t offset = 0;
    asm volatile("movw $0x3521, %%ax\n\tint $0x21\n\tmovw %%es, %%ax\n\tpushw %%ds\n\tpopw %%es"
                 : "=a"(segment), "=b"(offset)
                 :
                 : "memory");
    launch_old21[0] = low(offset);
    launch_old21[1] = low(segment);
    DosRegisters set = {0x2521, 0, 0, dos_offset(launch_hook)};
    dos_call(&set);
  }
  const int failed = launch_exec(dos_offset(program), dos_offset(&block));
  if (launch_mode != 0) {
    const std::uint32_t segment = launch_old21[1];
    const std::uint32_t offset = launch_old21[0];
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tmovw $0x2521, %%ax\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "c"(segment), "d"(offset)
                 : "eax", "memory");
  }
  if (failed != 0) return 252;
  DosRegisters status = {0x4D00, 0, 0, 0};
  dos_call(&status);
  return static_cast<int>(status.ax & 0xFF);
}
