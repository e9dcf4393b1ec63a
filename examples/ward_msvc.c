/* The reserved area with Microsoft's compiler (C or C++): the same layout as with GCC and Clang,
   32 bytes into a block aligned to 64 bytes in a section of its own, .ward, so that the marker
   lies whole inside one scan block, with 474 bytes after the slot that complete that block even
   when the area ends the file. /OPT:REF drops data nothing refers to; the /include directive
   keeps the area, whether or not the self-check reads it (on 32-bit x86 the symbol is _ward).
   volatile: the slot's contents are known only at run time. */
struct ward {
  unsigned char pad[32];
  unsigned char marker[6];
  unsigned char slot[32];
  unsigned char rest[474];
};
#pragma section(".ward", read, write)
#ifdef __cplusplus
extern "C"
#endif
    __declspec(allocate(".ward")) __declspec(align(64)) volatile struct ward ward = {
        {0}, {'$', 'W', 'A', 'R', 'D', '$'}, {0}, {0}};
#pragma comment(linker, "/include:ward")
