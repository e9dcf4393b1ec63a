// A program whose text mentions the marker before its reserved area: the trap that jabcheck
// shows, since the inoculator fills the slot behind whichever marker the scan sees first.
#include <cstdio>

namespace {

const char kNote[] = "this program's self-check looks for $WARD$ in its own file";

alignas(64) volatile unsigned char reserved_area[6 + 32] = {'$', 'W', 'A', 'R', 'D', '$'};

}  // namespace

int main() {
  std::puts(kNote);
  return reserved_area[6];
}
