// Fails each call the command makes on its target in turn, the first, the second and so on,
// until a run goes through with no fault injected. Whatever fails, the command never reports a
// success it did not achieve, never changes a byte outside the slot and never changes the
// file's length.
#include <gtest/gtest.h>

#include "inoculation/layout.h"
#include "tests/process.h"
#include "tests/test_files.h"

namespace {

const std::string kJabset = JABSET_EXE;
const std::string kBanner = "Brevanor Software Inncoulator For WARDLEX Programs.\n\n";

constexpr std::size_t at(std::size_t k, std::size_t j) {
  return kHeaderCopySize + k * kScanBlockSize + j;
}

// A file of more than two of the stream's 64 KiB reads, with one marker.
Bytes program(std::size_t marker) {
  Bytes b(at(300, 0) + 100, '.');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('A' + i % 26);
  b.replace(marker, kMarkerSize, "$WARD$");
  return b;
}

Bytes inoculated(Bytes b, std::size_t marker) {
  b.replace(marker + kMarkerSize, kHeaderCopySize, b, 0, kHeaderCopySize);
  return b;
}

TEST(FaultSweep, NoFaultLiesOrCorrupts) {
  ASSERT_TRUE(strace_works());
  struct Target {
    const char* what;
    std::size_t marker;
  };
  // The inner slot lies in the second read; the crossing slot's block straddles the first two.
  const Target targets[] = {{"inner slot", at(200, 200)},
                            {"slot across a block's end", at(127, 490)}};
  const char* const calls[] = {"openat", "%stat", "read", "lseek", "write", "close"};
  const std::string dir = fresh_dir();
  const std::string path = dir + "/PROG.EXE";
  const std::string log = dir + "/strace.log";

  for (const Target& t : targets) {
    const Bytes old = program(t.marker);
    const Bytes now = inoculated(old, t.marker);
    for (const char* call : calls) {
      bool faulted = true;
      for (int when = 1; faulted; ++when) {
        SCOPED_TRACE(std::string(t.what) + ", " + call + " #" + std::to_string(when));
        ASSERT_LT(when, 100) << "the faults never ran out";
        write_file(path, old);
        const RunResult r = run(with_fault(path, call, when, log, {kJabset, path}));
        faulted = read_file(log).find("(INJECTED)") != std::string::npos;
        const Bytes after = read_file(path);

        EXPECT_EQ(r.out, "");
        EXPECT_EQ(after.size(), old.size());
        if (!faulted || r.status == 0) {
          EXPECT_EQ(r.status, 0);
          EXPECT_EQ(r.err, kBanner + "OKAY! Innoculated " + path + "\n");
          EXPECT_TRUE(after == now) << "inoculated, but the file is not as it must be";
        } else {
          EXPECT_TRUE(r.err.rfind(kBanner + "ERROR: ", 0) == 0) << r.err;
          EXPECT_EQ(r.err.find('\n', kBanner.size()), r.err.size() - 1) << "one line: " << r.err;
          EXPECT_TRUE(after == old || after == now) << "a failed run changed other bytes";
        }
      }
    }
  }
}

}  // namespace
