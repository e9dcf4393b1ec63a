// Builds a target file from the fuzzer's input, runs the pass on it, and compares the outcome and
// the bytes with a small model of the file layout written here, apart from the pass.
//
// Input: [shape] [blocks] [tail high] [tail low] [markers] [4 bytes of a PE header or an ELF
// section table] then 3 bytes a marker, then filler bytes repeated over the whole file (zeros
// when there are none). Markers go at chosen block offsets, often 470 to 511, or anywhere in the
// file, header and tail included; a PE header, when there is one, at the file's start, whole or
// broken; or an ELF file's header there and its section table after the file's bytes, with a
// .ward section around one of the markers, sections before and after it, whole or broken.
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
    Finding f = {p, Sighting::later, false, 32, false, -1, Role::none, nullptr};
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

// The sections the file was built with, as the model knows them: none when the file has no
// table, or a broken one.
struct ModelSection {
  std::size_t offset, size;
  bool loaded;
  bool ward;
};

struct ModelVerdict {
  std::vector<Finding> findings;  // with their sections and roles
  CheckOutcome outcome;
  AreaVerdict verdict;
};

std::uint64_t le64(const std::string& f, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(f[at + i]);
  return v;
}

// The model's reading of the section tables that build() writes, and that the pass may have
// written over since: ELF, 64-bit little-endian, and PE. Any table that is not whole and sound
// gives no sections.
std::vector<ModelSection> model_sections(const std::string& f) {
  std::vector<ModelSection> none, got;
  const std::size_t n = f.size();
  auto holds = [n](std::uint64_t at, std::uint64_t count) { return at <= n && count <= n - at; };
  std::uint64_t end = 0;
  if (n >= 6 && f.compare(0, 6,
                          std::string("\x7F"
                                      "ELF\x02\x01",
                                      6)) == 0) {
    if (n < 64) return none;
    const std::uint64_t shoff = le64(f, 0x28, 8), entry = le64(f, 0x3A, 2);
    std::uint64_t count = le64(f, 0x3C, 2), names_index = le64(f, 0x3E, 2);
    if (shoff == 0 || entry < 64) return none;
    if (!holds(shoff, 64)) return none;
    if (count == 0) count = le64(f, shoff + 32, 8);
    if (names_index == 0xFFFF) names_index = le64(f, shoff + 40, 4);
    if (names_index >= count || count > n / entry + 1 || !holds(shoff, count * entry)) return none;
    const std::size_t names = shoff + names_index * entry;
    const std::uint64_t names_at = le64(f, names + 24, 8), names_size = le64(f, names + 32, 8);
    if (le64(f, names + 4, 4) == 8 || names_at + names_size < names_at) return none;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t e = shoff + i * entry;
      const std::uint64_t name = le64(f, e, 4), type = le64(f, e + 4, 4);
      const std::uint64_t offset = le64(f, e + 24, 8), size = le64(f, e + 32, 8);
      if (type == 0 || type == 8 || size == 0) continue;
      if (offset + size < offset || name >= names_size) return none;
      // The name: up to 63 bytes, to a zero byte or the end of the names; cut by the file's end
      // before either, the table is not whole.
      const std::uint64_t want = std::min<std::uint64_t>(63, names_size - name);
      if (!holds(names_at + name, 0)) return none;
      std::string text = f.substr(names_at + name, want);
      const std::size_t zero = text.find('\0');
      if (zero == std::string::npos && text.size() < want) return none;
      text = text.substr(0, zero);
      if (got.size() == 256) return none;
      got.push_back({offset, size, (le64(f, e + 8, 8) & 2) != 0, text == ".ward"});
      end = std::max(end, offset + size);
    }
  } else if (n >= 2 && f[0] == 'M' && f[1] == 'Z') {
    if (!holds(0x3C, 4)) return none;
    const std::uint64_t pe = le64(f, 0x3C, 4);
    if (!holds(pe, 26) || f.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return none;
    const std::uint64_t magic = le64(f, pe + 24, 2);
    if (magic != 0x10B && magic != 0x20B) return none;
    const std::uint64_t count = le64(f, pe + 6, 2), symbols = le64(f, pe + 12, 4);
    const std::uint64_t strings = symbols + le64(f, pe + 16, 4) * 18;
    const std::uint64_t table = pe + 24 + le64(f, pe + 20, 2);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t e = table + i * 40;
      if (!holds(e, 40)) return none;
      const std::uint64_t size = le64(f, e + 16, 4), offset = le64(f, e + 20, 4);
      if (size == 0 || offset == 0) continue;
      std::string text = f.substr(e, 8);
      text = text.substr(0, text.find('\0'));
      if (text.size() > 1 && text[0] == '/' && symbols != 0) {
        if (text.find_first_not_of("0123456789", 1) != std::string::npos) return none;
        const std::uint64_t at = strings + std::stoull(text.substr(1));
        if (!holds(at, 0)) return none;
        text = f.substr(at, 63);
        const std::size_t zero = text.find('\0');
        if (zero == std::string::npos && text.size() < 63) return none;
        text = text.substr(0, zero);
      }
      if (got.size() == 256) return none;
      got.push_back({offset, size, (le64(f, e + 36, 4) & 0x02000000) == 0, text == ".ward"});
      end = std::max(end, offset + size);
    }
  } else {
    return none;
  }
  if (end > n) return none;
  return got;
}

ModelVerdict model_verdict(const std::string& file) {
  const std::vector<ModelSection> sections = model_sections(file);
  ModelVerdict m;
  m.findings = model_findings(file);
  int area_section = -1;
  for (std::size_t i = 0; i < sections.size() && area_section < 0; ++i) {
    if (sections[i].ward) area_section = static_cast<int>(i);
  }
  std::size_t area = std::string::npos, slot = std::string::npos;
  bool holds = false, elsewhere = false;
  for (Finding& f : m.findings) {
    for (std::size_t i = 0; i < sections.size() && f.section < 0; ++i) {
      if (f.marker >= sections[i].offset && f.marker < sections[i].offset + sections[i].size) {
        f.section = static_cast<int>(i);
      }
    }
    if (area_section >= 0) {
      f.elsewhere = false;
      f.role = f.section == area_section && area == std::string::npos ? Role::area : Role::decoy;
      if (f.role == Role::area) area = f.marker;
    }
    if (f.sighting == Sighting::slot) {
      slot = f.marker;
      holds = f.holds_header;
    }
    elsewhere = elsewhere || f.elsewhere;
  }
  if (area_section < 0) {
    m.verdict = AreaVerdict::no_section;
  } else if (slot == std::string::npos) {
    m.verdict = area == std::string::npos ? AreaVerdict::missing : AreaVerdict::unseen;
  } else {
    m.verdict = slot == area ? AreaVerdict::filled : AreaVerdict::decoy_first;
  }
  if (slot == std::string::npos) {
    m.outcome = CheckOutcome::no_slot;
  } else if (!holds || m.verdict == AreaVerdict::decoy_first) {
    m.outcome = CheckOutcome::not_inoculated;
  } else {
    m.outcome = elsewhere ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
  }
  return m;
}

void collect(const Finding& f, void* context) {
  static_cast<std::vector<Finding>*>(context)->push_back(f);
}

bool same(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].marker != b[i].marker || a[i].sighting != b[i].sighting ||
        a[i].holds_header != b[i].holds_header || a[i].first_difference != b[i].first_difference ||
        a[i].elsewhere != b[i].elsewhere || a[i].section != b[i].section ||
        a[i].role != b[i].role) {
      return false;
    }
  }
  return true;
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

// An ELF file's header over the file's first 64 bytes and its section table after its bytes:
// .rodata before .ward, .ward around the marker at, and non-loaded .comment after it, as far as
// the file holds them, then the names' own section; broken (a section header too small for its
// fields) when kind says so. The sections the check must see go to *sections.
void put_elf_table(std::string* f, std::size_t at, unsigned kind, unsigned size_kind) {
  if (f->size() < 64) return;
  const std::size_t length = f->size();
  const std::size_t ward = at >= 32 ? at - 32 : 0;
  const std::size_t sizes[] = {544, 70, 38 + size_kind % 64, size_kind * 4u};
  const std::size_t ward_size = std::min(sizes[kind % 4], length - std::min(ward, length));
  struct Spec {
    const char* name;
    std::size_t offset, size;
    bool loaded;
  };
  std::vector<Spec> specs;
  if (ward > 64) specs.push_back({".rodata", 64, ward - 64, true});
  if (ward_size > 0 && ward < length) specs.push_back({".ward", ward, ward_size, true});
  if (ward + ward_size < length) {
    specs.push_back({".comment", ward + ward_size, length - ward - ward_size, false});
  }
  std::string names(1, '\0');
  std::vector<std::size_t> name_at;
  for (const Spec& s : specs) {
    name_at.push_back(names.size());
    names += s.name + std::string(1, '\0');
  }
  const std::size_t strtab_name = names.size();
  names += std::string(".shstrtab") + '\0';
  specs.push_back({".shstrtab", length, names.size(), false});
  name_at.push_back(strtab_name);
  const bool broken = (kind & 0x10) != 0;
  f->replace(0, 6,
             "\x7F"
             "ELF\x02\x01");
  const std::size_t table = length + names.size();
  f->append(names);
  f->append((specs.size() + 1) * 64, '\0');
  auto put = [&](std::size_t where, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) (*f)[where + i] = static_cast<char>(v >> (8 * i));
  };
  put(0x28, table, 8);
  put(0x3A, broken ? 8 : 64, 2);
  put(0x3C, specs.size() + 1, 2);
  put(0x3E, specs.size(), 2);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::size_t e = table + (i + 1) * 64;
    put(e, name_at[i], 4);
    put(e + 4, i + 1 == specs.size() ? 3 : 1, 4);
    put(e + 8, specs[i].loaded ? 2 : 0, 8);
    put(e + 24, specs[i].offset, 8);
    put(e + 32, specs[i].size, 8);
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
  // A file with no header of its own never begins as one would.
  if (!file.empty() && (file[0] == 'M' || file[0] == '\x7F')) file[0] = '\0';
  if (pe_kind % 4 == 1) put_pe_header(&file, pe_kind, pe_at, pe_size, pe_extra);
  if (pe_kind % 4 == 2) {
    put_elf_table(&file, markers > 0 ? at[pe_at % markers] : pe_at * 8, pe_kind >> 2, pe_size);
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
  const ModelVerdict before = model_verdict(file);
  if (!same(seen, before.findings)) fail("check findings");
  if (checked.outcome != before.outcome) fail("check outcome");
  if (checked.area_verdict != before.verdict) fail("check verdict by the area");
  if (checked.sections->count != model_sections(file).size()) fail("sections");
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

  // And after: a file the pass inoculated is one that jabcheck reports inoculated, unless the
  // slot it filled is a decoy's.
  if (got == InoculateOutcome::inoculated) {
    seen.clear();
    const ModelVerdict now = model_verdict(after);
    const CheckOutcome outcome = check_file(path.c_str(), collect, &seen).outcome;
    if (outcome != now.outcome) fail("check outcome after the pass");
    if ((outcome == CheckOutcome::not_inoculated) != (now.verdict == AreaVerdict::decoy_first)) {
      fail("inoculated, but the check does not say so");
    }
    if (!same(seen, now.findings)) fail("check findings after the pass");
  }
  return 0;
}
