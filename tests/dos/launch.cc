// LAUNCH ERRFILE [OPTION...] PROGRAM [ARGUMENT...]: runs PROGRAM (its full name, .EXE or .COM)
// with its standard error in ERRFILE, which COMMAND.COM cannot redirect, and ends with PROGRAM's
// exit status, which a batch file then reads with IF ERRORLEVEL. For the DOS build's tests.
// What PROGRAM meets, on each handle past standard error, with one option:
//   /DENY    every write fails with "access denied"
//   /FULL    each write takes no byte, as on a full disk
//   /RERR    every read from the third on fails with "access denied", its buffer untouched
//   /SHRUNK  a seek to the end finds the file empty, as if another program had cut it short
//   /CRIT    each write meets a critical error: int 24h is asked, and the write fails
//   /SHARE   every write fails with "sharing violation" (error 32), as SHARE gives another
//            program's locked region
//   /LATE    every commit of a file (int 21h, 68h) fails with "write fault" (error 29), as a
//            write that DOS deferred fails when the file is committed or closed
// and beyond them:
//   /BLANK   the command tail ends in a blank and a tab
//   /WORDS   the command tail is 63 words of one letter, as long as a tail can be
//   /LONG    the command tail's length byte is 255, its 127 characters blanks after the
//            arguments, with no CR: as a program may give EXEC
//   /SMALL   PROGRAM gets a block of 32 KiB, below memory that it must leave alone
//   /EXACT   the same, with a block of 64 KiB exactly (once EXEC has taken the environment's
//            copy from the hole): as much as jabset asks for
// The launcher's own ends: 252 when DOS cannot run PROGRAM, 251 when a critical error reached
// an answer other than Fail, 250 when the memory past PROGRAM's block was written.
#include <cstdint>
#include <cstring>

#include "dos/dos.h"

extern "C" {
extern char launch_hook[];
extern char launch_ignore[];
extern std::uint16_t launch_old21[2];
extern std::uint8_t launch_mode;
extern std::uint8_t launch_unanswered;
int launch_exec(std::uint32_t name, std::uint32_t block);
}

namespace {

enum Mode : std::uint8_t {
  kNone,
  kDeny,
  kFull,
  kReadError,
  kShrunk,
  kCritical,
  kSharing,
  kLateFault
};

}  // namespace

// The hook on int 21h, the critical-error handler that answers Ignore, and the call that runs a
// program: in real-mode code of their own. EXEC keeps no register but CS and IP in some DOS
// versions: the stack is saved in the code segment around it.
asm(R"(
  .text
  .code16
  .globl launch_hook, launch_ignore, launch_old21, launch_mode, launch_unanswered, launch_exec
launch_old21:
  .word 0, 0
launch_mode:
  .byte 0
launch_unanswered:
  .byte 0
launch_reads:
  .byte 0
launch_saved_sp:
  .long 0
launch_saved_ss:
  .word 0
launch_ignore:
  movb $0, %al
  iretw
launch_hook:
  cmpw $2, %bx
  jbe 9f
  cmpb $0x40, %ah
  je 1f
  cmpb $0x3F, %ah
  je 4f
  cmpw $0x4202, %ax
  je 5f
  cmpb $0x68, %ah
  je 10f
9:
  ljmpw *%cs:launch_old21
1:
  cmpb $1, %cs:launch_mode
  je 7f
  cmpb $6, %cs:launch_mode
  je 3f
  cmpb $2, %cs:launch_mode
  je 8f
  cmpb $5, %cs:launch_mode
  jne 9b
  pushw %di
  movw $0x3F02, %ax
  xorw %di, %di
  int $0x24
  popw %di
  cmpb $3, %al
  je 2f
  movb $1, %cs:launch_unanswered
2:
  movw $0x53, %ax
  jmp 6f
4:
  cmpb $3, %cs:launch_mode
  jne 9b
  cmpb $2, %cs:launch_reads
  jae 7f
  incb %cs:launch_reads
  jmp 9b
5:
  cmpb $4, %cs:launch_mode
  jne 9b
  xorw %dx, %dx
  jmp 8f
10:
  cmpb $7, %cs:launch_mode
  jne 9b
  movw $0x1D, %ax
  jmp 6f
3:
  movw $0x20, %ax
  jmp 6f
7:
  movw $5, %ax
6:
  pushw %bp
  movw %sp, %bp
  orb $1, 6(%bp)
  popw %bp
  iretw
8:
  xorw %ax, %ax
  pushw %bp
  movw %sp, %bp
  andb $0xFE, 6(%bp)
  popw %bp
  iretw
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

// The block that a program run with /SMALL gets, and how much of the memory past it is watched,
// in paragraphs: all that its 64 KiB segment reaches over. DOSBox itself writes there, at the
// segment's end, where it starts a .COM file's stack: a program that only ends changes 8 bytes
// there. More than that is the program's own doing.
constexpr std::uint32_t kSmallBlock = 0x800;
constexpr std::uint32_t kExactBlock = 0x1000;
constexpr std::uint32_t kWatched = 0xFFF;
constexpr std::uint32_t kLoadersBytes = 8;
constexpr std::uint8_t kPattern = 0xA5;

std::uint16_t code_segment() {
  std::uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

std::uint16_t low(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// The word at segment:offset.
std::uint16_t peek16(std::uint32_t segment, std::uint32_t offset) {
  std::uint32_t word;
  asm volatile("pushw %%es\n\tmovw %%dx, %%es\n\tmovw %%es:(%%bx), %%ax\n\tpopw %%es"
               : "=a"(word)
               : "d"(segment), "b"(offset)
               : "memory");
  return low(word);
}

// The paragraphs that EXEC takes from the hole before the program's own block: the copy of this
// program's environment (as long as its own, whose size its memory block's header gives), and
// that copy's header.
std::uint32_t environment_paragraphs() {
  const std::uint32_t environment = peek16(code_segment(), 0x2C);
  return peek16(environment - 1, 3) + 1u;
}

// A block of the paragraphs asked for, its segment in *segment.
bool allocate(std::uint32_t paragraphs, std::uint32_t* segment) {
  DosRegisters r = {0x4800, paragraphs, 0, 0};
  if (dos_call(&r)) return false;
  *segment = r.ax & 0xFFFF;
  return true;
}

// The most paragraphs one block can have now.
std::uint32_t largest_free() {
  DosRegisters r = {0x4800, 0xFFFF, 0, 0};
  dos_call(&r);
  return r.bx & 0xFFFF;
}

// Frees the block at the segment (in ES, which the compiled code takes to be DS: put back at once).
bool free_block(std::uint32_t segment) {
  bool failed;
  asm volatile("movw %%ax, %%es\n\tmovb $0x49, %%ah\n\tint $0x21\n\tpushw %%ds\n\tpopw %%es"
               : "=@ccc"(failed), "+a"(segment)
               :
               : "memory");
  return !failed;
}

// Fills the first kWatched paragraphs at the segment with the pattern.
void fill(std::uint32_t segment) {
  std::uint32_t left = kWatched * 16;
  asm volatile(
      "pushw %%es\n\tmovw %%dx, %%es\n\txorw %%di, %%di\n\trep stosb %%al, %%es:(%%di)\n\t"
      "popw %%es"
      : "+c"(left)
      : "d"(segment), "a"(kPattern)
      : "edi", "memory");
}

// How many of the first kWatched paragraphs at the segment differ from the pattern.
std::uint32_t changed(std::uint32_t segment) {
  std::uint32_t count;
  std::uint32_t left = kWatched * 16;
  asm volatile(
      "pushw %%es\n\tmovw %%dx, %%es\n\txorw %%di, %%di\n\txorl %%ebx, %%ebx\n"
      "1:\n\trepe scasb %%es:(%%di), %%al\n\tje 2f\n\tincw %%bx\n\tjcxz 2f\n\tjmp 1b\n"
      "2:\n\tpopw %%es"
      : "=b"(count), "+c"(left)
      : "d"(segment), "a"(kPattern)
      : "edi", "memory", "cc");
  return count & 0xFFFF;
}

void set_vector(std::uint32_t number, const char* handler) {
  DosRegisters set = {0x2500 | number, 0, 0, dos_offset(handler)};
  dos_call(&set);
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  if (argc < 3) return 255;
  const char* errors = argv[next++];
  static const char* const kModes[] = {"",        "/DENY", "/FULL",  "/RERR",
                                       "/SHRUNK", "/CRIT", "/SHARE", "/LATE"};
  struct Block {
    const char* option;
    std::uint32_t paragraphs;
  };
  static const Block kBlocks[] = {{"/SMALL", kSmallBlock}, {"/EXACT", kExactBlock}};
  bool blank = false;
  bool words = false;
  bool long_tail = false;
  std::uint32_t small = 0;  // the program's block, in paragraphs, or 0 for what DOS gives
  for (; next < argc && argv[next][0] == '/'; ++next) {
    bool known = false;
    for (std::size_t m = 1; m < sizeof kModes / sizeof kModes[0]; ++m) {
      if (std::strcmp(argv[next], kModes[m]) != 0) continue;
      launch_mode = static_cast<std::uint8_t>(m);
      known = true;
    }
    if (std::strcmp(argv[next], "/BLANK") == 0) known = blank = true;
    if (std::strcmp(argv[next], "/WORDS") == 0) known = words = true;
    if (std::strcmp(argv[next], "/LONG") == 0) known = long_tail = true;
    for (const Block& b : kBlocks) {
      if (std::strcmp(argv[next], b.option) != 0) continue;
      small = b.paragraphs;
      known = true;
    }
    if (!known) return 255;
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
    if (n + 1 + length + 3 >= sizeof tail) return 253;
    tail[n++] = ' ';
    std::memcpy(tail + n, argv[i], length);
    n += length;
  }
  if (blank) {
    tail[n++] = ' ';
    tail[n++] = '\t';
  }
  while (words && n + 2 < sizeof tail) {
    tail[n++] = ' ';
    tail[n++] = 'A';
  }
  tail[0] = static_cast<char>(n - 1);
  tail[n] = '\r';
  if (long_tail) {
    while (n < sizeof tail) tail[n++] = ' ';
    tail[0] = static_cast<char>(0xFF);
  }

  // With /SMALL or /EXACT, the program's block is the one hole left, right below the watched
  // block.
  std::uint32_t hole = 0;
  std::uint32_t watched = 0;
  if (small != 0) {
    const std::uint32_t taken = small == kExactBlock ? environment_paragraphs() : 0;
    if (!allocate(small + taken, &hole) || !allocate(largest_free(), &watched)) return 253;
    fill(watched);
    if (!free_block(hole)) return 253;
  }

  const std::uint16_t cs = code_segment();
  static ExecBlock block;
  block = {0, low(dos_offset(tail)), cs, 0x5C, cs, 0x6C, cs};
  if (launch_mode != kNone) {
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
    set_vector(0x21, launch_hook);
  }
  // A program that left DOS's own handler in place would have its question put at the console.
  if (launch_mode == kCritical) set_vector(0x24, launch_ignore);
  const int failed = launch_exec(dos_offset(program), dos_offset(&block));
  if (launch_mode != kNone) {
    const std::uint32_t segment = launch_old21[1];
    const std::uint32_t offset = launch_old21[0];
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tmovw $0x2521, %%ax\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "c"(segment), "d"(offset)
                 : "eax", "memory");
  }
  if (failed != 0) return 252;
  if (small != 0 && (changed(watched) > kLoadersBytes || !free_block(watched))) return 250;
  if (launch_unanswered != 0) return 251;
  DosRegisters status = {0x4D00, 0, 0, 0};
  dos_call(&status);
  return static_cast<int>(status.ax & 0xFF);
}
