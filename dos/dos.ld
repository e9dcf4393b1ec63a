/* A command for DOS in the tiny model: its image at 100h of the PSP's segment, as a .COM file
   has it, behind the 32-byte header of an .EXE that puts CS and SS at the PSP (0FFF0h
   paragraphs from the image) and asks for the rest of the 64 KiB segment beyond the image:
   DOS rounds the image up to a whole paragraph, so the rest rounds down, and the PSP, the image
   and the rest come to 64 KiB exactly, as much as a .COM file needs.
   Linked to ELF (so that --gc-sections works), then copied out: the .EXE with its header, the
   .COM without. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .header 0 : AT(0xE0)
  {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT((__image_end - 0x100 + 32) % 512)         /* bytes in the last page */
    SHORT((__image_end - 0x100 + 32 + 511) / 512)   /* pages */
    SHORT(0)                                        /* relocations */
    SHORT(2)                                        /* header paragraphs */
    SHORT((0x10000 - __image_end) / 16)             /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                   /* paragraphs wanted */
    SHORT(0xFFF0)                                   /* SS */
    SHORT(0xFFFE)                                   /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(_start)                                   /* IP */
    SHORT(0xFFF0)                                   /* CS */
    SHORT(0x1C)                                     /* relocation table */
    SHORT(0)                                        /* overlay */
    LONG(0)
  }
  .text 0x100 : AT(0x100)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array :
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  /* The stack grows down from the segment's end, below it the zero-initialized data. */
  ASSERT(__bss_end <= 0xF000, "code, data and a 4 KiB stack must fit in 64 KiB")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) }
}
