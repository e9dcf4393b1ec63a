// Builds a target file from the fuzzer's input, runs the pass on it, and compares the outcome and
// the bytes with a small model of the file layout written here, apart from the pass.
//
// Input: [shape] [blocks] [tail high] [tail low] [markers] then 3 bytes a marker, then filler
// bytes repeated over the whole file (zeros when there are none). Markers go at chosen block
// offsets, often 470 to 511, or anywhere in the file, header and tail included.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inoculation/block_search.h"
#include "inoculation/check.h"
#include "inoculation/inoculate.h"

namespace {

// The model knows the layout on its own: header 32, blocks of 512 from offset 32, the slot of 32
// behind the first marker wholly inside a full block, filled only when the file holds it.
int model(const std::string& file, std::string* after) {
  const std::string marker = "$WARD$";
  *after = file;
  for (std::size_t start = 32; start + 512 <= file.size(); start += 512) {
    const std::size_t j = file.substr(start, 512).find(marker);
    if (j == std::string::npos) continue;
    const std::size_t slot = start + j + marker.size();
    if (slot + 32 > file.size()) return 0;
    after->replace(slot, 32, file, 0, 32);
    return 1;
  }
  return 0;
}

// The model's view of every marker in the file, in file order, as jabcheck reports them.
std::vector<Finding> model_findings(const std::string& file) {
  const std::string marker = "$WARD$";
  const std::size_t full_end = file.size() < 32 ? 32 : 32 + (file.size() - 32) / 512 * 512;
  std::vector<Finding> findings;
  std::size_t first = std::string::npos;
  for (std::size_t p = file.find(marker); p != std::string::npos; p = file.find(marker, p + 1)) {
    Finding f = {p, Sighting::later, false, 32, false};
    if (p < 32) {
      f.sighting = Sighting::header;
    } else if (p >= full_end) {
      f.sighting = Sighting::tail;
    } else if ((p - 32) % 512 > 506) {
      f.sighting = Sighting::straddles;
    } else if (first == std::string::npos) {
      first = p;
      const bool held = p + 6 + 32 <= file.size();
      f.sighting = held ? Sighting::slot : Sighting::slot_past_end;
      if (held) {
        unsigned d = 0;
        while (d < 32 && file[p + 6 + d] == file[d]) ++d;
        f.first_difference = d;
        f.holds_header = d == 32;
      }
    }
    if (f.sighting == Sighting::later || f.sighting == Sighting::tail ||
        f.sighting == Sighting::straddles) {
      // Elsewhere: no byte of it in the first marker's slot, first + 6 to first + 37.
      f.elsewhere = first == std::string::npos || p + 6 <= first + 6 || p > first + 37;
    }
    findings.push_back(f);
  }
  return findings;
}

void collect(const Finding& f, void* context) {
  static_cast<std::vector<Finding>*>(context)->push_back(f);
}

bool same(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].marker != b[i].marker || a[i].sighting != b[i].sighting ||
        a[i].holds_header != b[i].holds_header || a[i].first_difference != b[i].first_difference ||
        a[i].elsewhere != b[i].elsewhere) {
      return false;
    }
  }
  return true;
}

CheckOutcome outcome_of(const std::vector<Finding>& findings) {
  bool elsewhere = false;
  for (const Finding& f : findings) elsewhere = elsewhere || f.elsewhere;
  for (const Finding& f : findings) {
    if (f.sighting == Sighting::slot) {
      if (!f.holds_header) return CheckOutcome::not_inoculated;
      return elsewhere ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
    }
  }
  return CheckOutcome::no_slot;
}

std::string build(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto next = [&]() -> unsigned { return pos < size ? data[pos++] : 0u; };
  const unsigned shape = next();
  // Mostly a few blocks; sometimes enough for the first read of the pass, or of the check, to end
  // among them.
  const unsigned read_end =
      (shape & 0x80) != 0 ? unsigned{kCheckReadBlocks} : unsigned{kReadBlocks};
  const unsigned blocks = (shape & 0x70) == 0x70 ? read_end - 8 + next() % 16 : next() % 10;
  const unsigned tail = (next() << 8 | next());
  const unsigned markers = next() % 6;
  const std::size_t length =
      shape % 4 == 0 ? tail % 544 : 32 + blocks * std::size_t{512} + tail % 512;
  std::size_t at[5] = {};
  for (unsigned m = 0; m < markers; ++m) {
    const unsigned kind = next(), a = next(), b = next();
    const std::size_t block = kind % (blocks + 2);
    const std::size_t offset = (kind & 0x80) ? 470 + a % 42 : (a << 8 | b) % 512;
    at[m] = (kind & 0x40) && length > 0 ? (a << 8 | b) % length : 32 + block * 512 + offset;
  }
  std::string file(length, '\0');
  for (std::size_t i = 0; pos < size && i < length; i += size - pos) {
    file.replace(i, size - pos, reinterpret_cast<const char*>(data + pos), size - pos);
  }
  file.resize(length);
  for (unsigned m = 0; m < markers; ++m) {
    for (std::size_t i = 0; i < 6 && at[m] + i < length; ++i) file[at[m] + i] = "$WARD$"[i];
  }
  return file;
}

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/jabset-fuzz-" +
           std::to_string(getpid());
  }();
  return path;
}

void remove_scratch() { std::remove(scratch_path().c_str()); }

void fail(const char* what) {
  std::fprintf(stderr, "divergence: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = build(data, size);
  const std::string& path = scratch_path();
  static const bool removed_at_exit = std::atexit(remove_scratch) == 0;
  (void)removed_at_exit;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    fail("cannot write the scratch file");
  }

  // What jabcheck sees before: every marker as the model sees it, and so the slot the pass fills.
  std::vector<Finding> seen;
  const CheckResult checked = check_file(path.c_str(), collect, &seen);
  if (!same(seen, model_findings(file))) fail("check findings");
  if (checked.outcome != outcome_of(seen)) fail("check outcome");
  if (checked.length != file.size() || checked.markers != seen.size()) fail("check counts");

  const InoculateOutcome got = inoculate_file(path.c_str());

  std::string after;
  f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot read the scratch file back");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) after.append(buf, n);
  std::fclose(f);

  std::string want;
  const int outcome = model(file, &want);
  if (static_cast<int>(got) != outcome) fail("outcome");
  if (after != want) fail("file bytes");

  // And after: a file the pass inoculated is one that jabcheck reports inoculated.
  if (got == InoculateOutcome::inoculated) {
    seen.clear();
    const CheckOutcome now = check_file(path.c_str(), collect, &seen).outcome;
    if (now != CheckOutcome::inoculated && now != CheckOutcome::ambiguous) {
      fail("inoculated, but the check does not say so");
    }
    if (!same(seen, model_findings(after))) fail("check findings after the pass");
  }
  return 0;
}
