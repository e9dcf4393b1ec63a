// A program that spells the marker text outside its reserved area, which is the recipe's, in
// .ward. As built, the text is a message in its read-only data, which comes first in the file:
// the trap that jabcheck shows, since the inoculator fills the slot behind whichever marker the
// scan sees first. Built with NOTE_AFTER, the text is a note in .comment, which follows the
// sections the program loads: the area comes first, and the note is a decoy that changes
// nothing.
#include <cstdio>

namespace {

#ifdef NOTE_AFTER
__asm__(
    ".pushsection .comment\n.asciz \"checked by a self-check that finds $"
    "WARD$ by name\"\n"
    ".popsection");
const char kNote[] = "this program's self-check finds its area by its section's name";
#else
const char kNote[] = "this program's self-check looks for $WARD$ in its own file";
#endif

struct alignas(64) Ward {
  unsigned char pad[32];
  unsigned char marker[6];
  unsigned char slot[32];
  unsigned char rest[474];
};
[[gnu::used, gnu::section(".ward")]] volatile Ward ward = {
    {}, {'$', 'W', 'A', 'R', 'D', '$'}, {}, {}};

}  // namespace

int main() {
  std::puts(kNote);
  return ward.slot[0];
}
