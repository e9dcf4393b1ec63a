// A command's start on DOS, in the tiny model: code, data and stack in the one 64 KiB segment
// that begins with the PSP, as a .COM file has it (the .EXE's header puts CS and SS there too).
// The start makes sure of 64 KiB of memory (or says that it has less, and ends), keeps them and
// gives the rest back to DOS, clears the zero-initialized data, answers DOS's critical errors
// with Fail, runs the constructors, takes the arguments from the PSP's command tail, and ends
// with main's status.
#include <cstdint>
#include <cstring>

#include "dos/dos.h"

extern "C" {
extern char __bss_start[];
extern char __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
extern char dos_critical_error[];
int dos_start();
}

int main(int argc, char** argv);

// DOS loads a .COM file into less than 64 KiB when that is all there is: the memory is measured
// before anything is pushed, from the PSP's word at 2 (the segment past the block), as a stack
// at the segment's end would lie in memory that another program owns. With too little, the line
// is written on a stack at the block's end. Then the segment registers and the whole 32-bit stack
// pointer are set before any compiled code runs: that code addresses the stack through ESP, whose
// high half DOS leaves undefined. The critical error handler answers Fail (3): the call that met
// the error then fails, with no question put to the user at the console.
asm(R"(
  .section .text.start,"ax",@progbits
  .globl _start
  .code16
_start:
  movw 2, %ax
  movw %cs, %bx
  subw %bx, %ax
  cmpw $0x1000, %ax
  jae 1f
  shlw $4, %ax
  movw %ax, %sp
  movw $0x4000, %ax
  movw $2, %bx
  movw $dos_too_little_end - dos_too_little, %cx
  movw $dos_too_little, %dx
  int $0x21
  movw $0x4c02, %ax
  int $0x21
dos_too_little:
  .ascii "ERROR: Not enough memory: JABSET needs 64 KiB\r\n"
dos_too_little_end:
1:
  cli
  movw %cs, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movl $0xfffe, %esp
  sti
  cld
  xorl %ebp, %ebp
  calll dos_start
  movb $0x4c, %ah
  int $0x21
  .globl dos_critical_error
dos_critical_error:
  movb $3, %al
  iretw
  .code16gcc
  .text
)");

namespace {

// The PSP's command tail: its length at 80h, then as many characters, then CR.
constexpr std::uintptr_t kCommandTail = 0x80;

// Each word of the tail, split at blanks and tabs; DOS gives the program's name nowhere handy.
int arguments(char** argv, int most) {
  static char words[128];
  const unsigned char* tail;
  // The tail's address, hidden from the compiler, which takes any small constant address for a
  // null pointer's neighbour.
  asm("" : "=r"(tail) : "0"(kCommandTail));
  const std::size_t length = tail[0] < sizeof words - 1 ? tail[0] : sizeof words - 1;
  std::memcpy(words, tail + 1, length);
  words[length] = '\0';
  static char name[] = "JABSET";
  int argc = 0;
  argv[argc++] = name;
  for (char* p = words; *p != 0 && argc < most;) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (*p == 0) break;
    argv[argc++] = p;
    while (*p != 0 && *p != ' ' && *p != '\t') ++p;
  }
  argv[argc] = nullptr;
  return argc;
}

}  // namespace

int dos_start() {
  // 64 KiB from the PSP on, in paragraphs: the rest goes back, for the programs this one runs.
  DosRegisters keep = {0x4A00, 0x1000, 0, 0};
  if (dos_call(&keep)) return 2;
  std::memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
  DosRegisters fail = {0x2524, 0, 0, dos_offset(dos_critical_error)};
  dos_call(&fail);
  for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
  static char* argv[64];
  const int argc = arguments(argv, 63);
  return main(argc, argv) & 0xFF;
}
