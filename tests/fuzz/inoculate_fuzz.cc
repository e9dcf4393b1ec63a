// Builds a target file from the fuzzer's input, runs the pass on it, and compares the outcome and
// the bytes with a small model of the file layout written here, apart from the pass.
//
// Input: [shape] [blocks] [tail high] [tail low] [markers] [4 bytes of a PE header] then 3 bytes
// a marker, then filler bytes repeated over the whole file (zeros when there are none). Markers go
// at chosen block offsets, often 470 to 511, or anywhere in the file, header and tail included;
// a PE header, when there is one, at the file's start, whole or broken.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inoculation/block_search.h"
#include "inoculation/check.h"
#include "inoculation/inoculate.h"
#include "inoculation/pe.h"

namespace {

// The model knows the layout on its own: header 32, blocks of 512 from offset 32, the slot of 32
// behind the first marker wholly inside a full block, filled only when the file holds it.
InoculateOutcome model(const std::string& file, std::string* after) {
  const std::string marker = "$WARD$";
  *after = file;
  for (std::size_t start = 32; start + 512 <= file.size(); start += 512) {
    const std::size_t j = file.find(marker, start);
    if (j == std::string::npos) return InoculateOutcome::marker_not_found;
    if (j >= start + 512) {
      start += (j - start) / 512 * 512 - 512;  // on to the block that holds it
      continue;
    }
    if (j + marker.size() > start + 512) continue;  // it straddles this block and the next
    const std::size_t slot = j + marker.size();
    if (slot + 32 > file.size()) return InoculateOutcome::marker_not_found;
    after->replace(slot, 32, file, 0, 32);
    return InoculateOutcome::inoculated;
  }
  return InoculateOutcome::marker_not_found;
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

std::uint32_t le(const std::string& f, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(f[at + i])} << (8 * i);
  return v;
}

void set_le(std::string* f, std::size_t at, std::uint32_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes && at + i < f->size(); ++i)
    (*f)[at + i] = static_cast<char>(v >> (8 * i));
}

// The PE checksum as Windows computes it: a 16-bit word at a time, the carry folded in at once,
// the CheckSum field as zero, the length added.
std::uint32_t windows_checksum(const std::string& f, std::size_t field) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < f.size(); i += 2) {
    std::uint32_t word = static_cast<unsigned char>(f[i]);
    if (i + 1 < f.size()) word |= std::uint32_t{static_cast<unsigned char>(f[i + 1])} << 8;
    if (i >= field && i < field + 4) word = 0;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(f.size());
}

// The model's view of the file as a PE file, its headers taken from the first read after the
// file's 32-byte header, as jabcheck takes them.
struct ModelPe {
  bool is_pe = false;
  std::uint32_t stored = 0;
  bool has_certificates = false;
  std::uint32_t computed = 0;
};

ModelPe model_pe(const std::string& f) {
  ModelPe m;
  const std::size_t window = std::min<std::size_t>(f.size(), 32 + kCheckReadBlocks * 512);
  if (window < 64 || f[0] != 'M' || f[1] != 'Z') return m;
  const std::size_t pe = le(f, 0x3C, 4);
  if (pe + 24 > window || f.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return m;
  const std::size_t optional_size = le(f, pe + 20, 2);
  const std::size_t optional = pe + 24;
  if (optional + optional_size > window || optional_size < 68) return m;
  const std::uint32_t magic = le(f, optional, 2);
  if (magic != 0x10B && magic != 0x20B) return m;
  m.is_pe = true;
  m.stored = le(f, optional + 64, 4);
  const std::size_t directories = optional + (magic == 0x10B ? 96 : 112);
  m.has_certificates = directories + 40 <= optional + optional_size &&
                       le(f, directories - 4, 4) > 4 && le(f, directories + 36, 4) != 0;
  m.computed = windows_checksum(f, optional + 64);
  return m;
}

// Sometimes a PE header: "MZ", e_lfanew, "PE\0\0", a header size, a magic, data directories and
// a certificate table, any of them out of place; the CheckSum the file's own, or not.
void put_pe_header(std::string* f, unsigned kind, unsigned at, unsigned size, unsigned extra) {
  if (f->size() < 2) return;
  (*f)[0] = 'M';
  (*f)[1] = 'Z';
  const std::size_t pe = (kind & 0x20) != 0 ? f->size() - at % 32 : at * 2;
  set_le(f, 0x3C, static_cast<std::uint32_t>(pe), 4);
  const char signature[] = {'P', 'E', 0, 0};
  for (std::size_t i = 0; i < 4 && pe + i < f->size(); ++i) (*f)[pe + i] = signature[i];
  set_le(f, pe + 20, (kind & 0x40) != 0 ? size : 224 + size % 32, 2);
  const std::size_t optional = pe + 24;
  set_le(f, optional, (kind & 4) != 0 ? 0x20B : 0x10B, 2);
  const std::size_t directories = optional + ((kind & 4) != 0 ? 112 : 96);
  set_le(f, directories - 4, extra % 20, 4);
  set_le(f, directories + 36, (kind & 8) != 0 ? extra : 0, 4);
  if ((kind & 0x10) != 0 && optional + 68 <= f->size()) {
    set_le(f, optional + 64, windows_checksum(*f, optional + 64), 4);
  }
}

std::string build(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto next = [&]() -> unsigned { return pos < size ? data[pos++] : 0u; };
  const unsigned shape = next();
  // Mostly a few blocks; sometimes enough for the first read of the pass, or of the check, to end
  // among them.
  const unsigned read_end =
      (shape & 0x8C) == 0x8C ? unsigned{kCheckReadBlocks} : unsigned{kReadBlocks};
  const unsigned blocks = (shape & 0x70) == 0x70 ? read_end - 8 + next() % 16 : next() % 10;
  const unsigned tail = (next() << 8 | next());
  const unsigned markers = next() % 6;
  const unsigned pe_kind = next(), pe_at = next(), pe_size = next(), pe_extra = next();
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
  if (pe_kind % 4 == 1) put_pe_header(&file, pe_kind, pe_at, pe_size, pe_extra);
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

// One memcmp for the whole file: the fuzzer's hook looks at the first bytes of each call only.
bool same_bytes(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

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
  const ModelPe pe = model_pe(file);
  if (checked.pe.is_pe != pe.is_pe) fail("PE or not");
  if (pe.is_pe &&
      (checked.pe.stored != pe.stored || checked.pe.has_certificates != pe.has_certificates ||
       checked.pe_checksum != pe.computed)) {
    fail("PE header or checksum");
  }
  // The header reader never reads past the bytes it is given (the sanitizer sees to it here).
  (void)read_pe_header(data, size);

  const InoculateOutcome got = inoculate_file(path.c_str());

  std::string after;
  f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot read the scratch file back");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) after.append(buf, n);
  std::fclose(f);

  std::string want;
  if (got != model(file, &want)) fail("outcome");
  if (!same_bytes(after, want)) fail("file bytes");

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
