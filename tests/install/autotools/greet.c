/* The libtool library the programs are linked against. */
int greet(void) { return 0; }
