/* A stand-in for the SDK's header, as far as the tests' programs use it: the program's own
   Mach-O header, which the linker places at the start of its __TEXT segment. */
#ifndef JABSET_TESTS_MACHO_LDSYMS_H_
#define JABSET_TESTS_MACHO_LDSYMS_H_
#ifdef __cplusplus
extern "C" {
#endif
struct mach_header_64;
extern const struct mach_header_64 _mh_execute_header;
#ifdef __cplusplus
}
#endif
#endif
