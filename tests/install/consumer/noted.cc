// A program with the recipe's area in .ward, and the marker text again after it: a note in
// .comment, which follows the sections the program loads. The area comes first, so jabset fills
// it, and the note is a decoy that the program never takes for its area.
#include <cstdio>

__asm__(".pushsection .comment\n.asciz \"checked by a self-check that finds $" "WARD$ by name\"\n"
        ".popsection");

namespace {

struct alignas(64) Ward {
  unsigned char pad[32];
  unsigned char marker[6];
  unsigned char slot[32];
  unsigned char rest[474];
};
[[gnu::used, gnu::section(".ward")]] volatile Ward ward = {
    {}, {'$', 'W', 'A', 'R', 'D', '$'}, {}, {}};

}  // namespace

int main() { return ward.marker[0] == '$' ? 0 : 1; }
