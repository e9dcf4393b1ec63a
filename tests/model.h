// The independent model of the scan, written apart from the code it checks: which marker the
// inoculator fills, what the check finds and decides, the section tables the tests write, and a
// Windows program file's CheckSum as Windows computes it. The fuzz target and the tests hold the
// code to it.
#ifndef JABSET_TESTS_MODEL_H_
#define JABSET_TESTS_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "inoculation/check.h"
#include "inoculation/inoculate.h"

namespace model {

// The model knows the layout on its own: header 32, blocks of 512 from offset 32, the slot of 32
// behind the first marker wholly inside a full block, filled only when the file holds it.
inline InoculateOutcome inoculated_by_model(const std::string& file, std::string* after) {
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
inline std::vector<Finding> model_findings(const std::string& file) {
  const std::string marker = "$WARD$";
  const std::size_t full_end = file.size() < 32 ? 32 : 32 + (file.size() - 32) / 512 * 512;
  std::vector<Finding> findings;
  std::size_t first = std::string::npos;
  for (std::size_t p = file.find(marker); p != std::string::npos; p = file.find(marker, p + 1)) {
    Finding f = {p, Sighting::later, 32, false, -1, Role::none};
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
  std::uint64_t offset, size;
  bool loaded;
  bool ward;
};

struct ModelVerdict {
  std::vector<Finding> findings;  // with their sections and roles
  CheckOutcome outcome;
  AreaVerdict verdict;
};

// The model's offsets are 64-bit, as a table's are; each is checked against the file's size
// before its bytes are taken, so it fits a size_t there.
inline std::size_t index(std::uint64_t at) { return static_cast<std::size_t>(at); }

inline std::uint64_t le64(const std::string& f, std::uint64_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes; i-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(f[index(at) + i]);
  }
  return v;
}

// The model's reading of the section tables that build() writes, and that the pass may have
// written over since: ELF, 64-bit little-endian, and PE. Any table that is not whole and sound
// gives no sections.
inline std::vector<ModelSection> model_sections(const std::string& f) {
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
    const std::uint64_t names = shoff + names_index * entry;
    const std::uint64_t names_at = le64(f, names + 24, 8), names_size = le64(f, names + 32, 8);
    if (le64(f, names + 4, 4) == 8 || names_at + names_size < names_at) return none;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t e = shoff + i * entry;
      const std::uint64_t name = le64(f, e, 4), type = le64(f, e + 4, 4);
      const std::uint64_t offset = le64(f, e + 24, 8), size = le64(f, e + 32, 8);
      if (type == 0 || type == 8 || size == 0) continue;
      if (offset + size < offset || name >= names_size) return none;
      // The name: up to 63 bytes, to a zero byte or the end of the names; cut by the file's end
      // before either, the table is not whole.
      const std::uint64_t want = std::min<std::uint64_t>(63, names_size - name);
      if (!holds(names_at + name, 0)) return none;
      std::string text = f.substr(index(names_at + name), index(want));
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
    if (!holds(pe, 26) || f.compare(index(pe), 4, std::string("PE\0\0", 4)) != 0) return none;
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
      std::string text = f.substr(index(e), 8);
      text = text.substr(0, text.find('\0'));
      if (text.size() > 1 && text[0] == '/' && symbols != 0) {
        if (text.find_first_not_of("0123456789", 1) != std::string::npos) return none;
        const std::uint64_t at = strings + std::stoull(text.substr(1));
        if (!holds(at, 0)) return none;
        text = f.substr(index(at), 63);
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

inline ModelVerdict model_verdict(const std::string& file) {
  const std::vector<ModelSection> sections = model_sections(file);
  ModelVerdict m;
  m.findings = model_findings(file);
  int area_section = -1;
  for (std::size_t i = 0; i < sections.size() && area_section < 0; ++i) {
    if (sections[i].ward) area_section = static_cast<int>(i);
  }
  std::uint64_t area = kNoMarker, slot = kNoMarker;
  bool holds = false, elsewhere = false;
  for (Finding& f : m.findings) {
    for (std::size_t i = 0; i < sections.size() && f.section < 0; ++i) {
      if (f.marker >= sections[i].offset && f.marker < sections[i].offset + sections[i].size) {
        f.section = static_cast<int>(i);
      }
    }
    if (area_section >= 0) {
      f.elsewhere = false;
      f.role = f.section == area_section && area == kNoMarker ? Role::area : Role::decoy;
      if (f.role == Role::area) area = f.marker;
    }
    if (f.sighting == Sighting::slot) {
      slot = f.marker;
      holds = f.first_difference == 32;
    }
    elsewhere = elsewhere || f.elsewhere;
  }
  if (area_section < 0) {
    m.verdict = AreaVerdict::no_section;
  } else if (slot == kNoMarker) {
    m.verdict = area == kNoMarker ? AreaVerdict::missing : AreaVerdict::unseen;
  } else {
    m.verdict = slot == area ? AreaVerdict::filled : AreaVerdict::decoy_first;
  }
  if (slot == kNoMarker) {
    m.outcome = CheckOutcome::no_slot;
  } else if (!holds || m.verdict == AreaVerdict::decoy_first) {
    m.outcome = CheckOutcome::not_inoculated;
  } else {
    m.outcome = elsewhere ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
  }
  return m;
}

inline void collect(const Finding& f, void* context) {
  static_cast<std::vector<Finding>*>(context)->push_back(f);
}

inline bool same(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].marker != b[i].marker || a[i].sighting != b[i].sighting ||
        a[i].first_difference != b[i].first_difference || a[i].elsewhere != b[i].elsewhere ||
        a[i].section != b[i].section || a[i].role != b[i].role) {
      return false;
    }
  }
  return true;
}

inline std::uint32_t le(const std::string& f, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(f[at + i])} << (8 * i);
  return v;
}

inline void set_le(std::string* f, std::size_t at, std::uint32_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes && at + i < f->size(); ++i)
    (*f)[at + i] = static_cast<char>(v >> (8 * i));
}

// The PE checksum as Windows computes it: a 16-bit word at a time, the carry folded in at once,
// the CheckSum field's words among them; then the field's value taken out again as two words,
// each with its borrow; the length added.
inline std::uint32_t windows_checksum(const std::string& f, std::size_t field) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < f.size(); i += 2) {
    std::uint32_t word = static_cast<unsigned char>(f[i]);
    if (i + 1 < f.size()) word |= std::uint32_t{static_cast<unsigned char>(f[i + 1])} << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  const std::uint32_t stored = field + 4 <= f.size() ? le(f, field, 4) : 0;
  for (const std::uint32_t half : {stored & 0xFFFF, stored >> 16}) {
    sum = sum >= half ? sum - half : ((sum - half) & 0xFFFF) - 1;
  }
  return sum + static_cast<std::uint32_t>(f.size());
}

// Writes into the CheckSum field at field the checksum that Windows then computes for the file:
// the one computed with the field as it stands, or, when that changes what Windows computes (a
// sum of the other words that folds to 0xFFFF), the one computed after.
inline void write_windows_checksum(std::string* f, std::size_t field) {
  for (int i = 0; i < 3; ++i) set_le(f, field, windows_checksum(*f, field), 4);
}

// The model's view of the file as a PE file, its headers taken from the first read after the
// file's 32-byte header, as jabcheck takes them.
struct ModelPe {
  bool is_pe = false;
  std::uint32_t stored = 0;
  bool has_certificates = false;
  bool signed_inside = false;  // and the certificate table lies wholly in the file
  std::uint32_t computed = 0;
};

inline ModelPe model_pe(const std::string& f) {
  ModelPe m;
  const std::size_t window = std::min<std::size_t>(f.size(), 1 << 19);  // the first half MiB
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
  m.signed_inside =
      m.has_certificates &&
      std::uint64_t{le(f, directories + 32, 4)} + le(f, directories + 36, 4) <= f.size();
  m.computed = windows_checksum(f, optional + 64);
  return m;
}

}  // namespace model

#endif  // JABSET_TESTS_MODEL_H_
