// A program whose text mentions the marker before its reserved area: the trap that jabcheck
// shows, since the inoculator fills the slot behind whichever marker the scan sees first. Its
// area is the recipe's, in .ward; the message, in its read-only data, comes first in the file.
#include <cstdio>

namespace {

const char kNote[] = "this program's self-check looks for $WARD$ in its own file";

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
