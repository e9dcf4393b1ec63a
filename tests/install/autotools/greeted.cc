// The example program, linked against the libtool library, whose function it calls first.
extern "C" int greet(void);
#define main selfcheck_main
#include "selfcheck.cc"
#undef main
int main() { return greet() + selfcheck_main(); }
