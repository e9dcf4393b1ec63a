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
#include <utility>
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

// What the model reads of a file's table: its sections with bytes when it was read whole and
// sound, how many sections are named .ward, and the spans of its structure that its headers
// locate, whether or not the table could be read.
struct ModelTable {
  bool read = false;
  std::vector<ModelSection> sections;
  std::size_t wards = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, size
};

struct ModelVerdict {
  std::vector<Finding> findings;  // with their sections and roles
  CheckOutcome outcome;
  AreaVerdict verdict;
  // Whether the file stands where jabset's write changes its outcome: its slot, the area or with
  // no area's section, holds no header yet, and nothing else keeps it from passing.
  bool only_not_filled = false;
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
// gives no sections: not whole (past the file's end), two sections sharing bytes, a name out of
// place. Its structure: the ELF header, program headers, section table and names; the MS-DOS
// header of any "MZ" file, and a PE file's headers, section table and string table.
inline ModelTable model_table(const std::string& f) {
  ModelTable t;
  const std::size_t n = f.size();
  auto holds = [n](std::uint64_t at, std::uint64_t count) { return at <= n && count <= n - at; };
  auto span = [&t](std::uint64_t at, std::uint64_t size) {
    if (size == 0) return;
    if (at + size < at) size = ~std::uint64_t{0} - at;
    t.spans.push_back({at, size});
  };
  // A name: up to 63 bytes, to a zero byte or the end of the names; cut by the file's end before
  // either, the table is not whole.
  auto name_at = [&](std::uint64_t at, std::uint64_t available, std::string* name) {
    const std::uint64_t want = std::min<std::uint64_t>(63, available);
    if (!holds(at, 0)) return false;
    std::string text = f.substr(index(at), index(want));
    const std::size_t zero = text.find('\0');
    if (zero == std::string::npos && text.size() < want) return false;
    *name = text.substr(0, zero);
    return true;
  };
  std::vector<ModelSection> got;
  std::size_t wards = 0;
  if (n >= 6 && f.compare(0, 6,
                          std::string("\x7F"
                                      "ELF\x02\x01",
                                      6)) == 0) {
    if (n < 64) return t;
    span(0, 64);
    const std::uint64_t phoff = le64(f, 0x20, 8);
    if (phoff != 0) span(phoff, le64(f, 0x38, 2) * le64(f, 0x36, 2));
    const std::uint64_t shoff = le64(f, 0x28, 8), entry = le64(f, 0x3A, 2);
    std::uint64_t count = le64(f, 0x3C, 2), names_index = le64(f, 0x3E, 2);
    if (shoff == 0 || entry < 64) return t;
    if (!holds(shoff, 64)) {
      span(shoff, entry);
      return t;
    }
    if (count == 0) count = le64(f, shoff + 32, 8);
    if (names_index == 0xFFFF) names_index = le64(f, shoff + 40, 4);
    if (names_index >= count || count > (~std::uint64_t{0}) / entry ||
        shoff + count * entry < shoff) {
      span(shoff, entry);
      return t;
    }
    span(shoff, count * entry);
    std::uint64_t names_at = 0, names_size = 0;
    if (names_index != 0) {
      const std::uint64_t names = shoff + names_index * entry;
      if (!holds(names, 64)) return t;
      names_at = le64(f, names + 24, 8);
      names_size = le64(f, names + 32, 8);
      if (le64(f, names + 4, 4) == 8 || names_at + names_size < names_at) return t;
      span(names_at, names_size);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t e = shoff + i * entry;
      if (!holds(e, 64)) return t;
      const std::uint64_t name = le64(f, e, 4), type = le64(f, e + 4, 4);
      const std::uint64_t offset = le64(f, e + 24, 8), size = le64(f, e + 32, 8);
      if (type == 0) continue;
      const bool bytes = type != 8 && size != 0;
      std::string text;
      if (names_index != 0) {
        if (name >= names_size) {
          if (bytes) return t;
          continue;
        }
        if (!name_at(names_at + name, names_size - name, &text)) return t;
      }
      if (text == ".ward") ++wards;
      if (!bytes) continue;
      if (offset + size < offset) return t;
      if (got.size() == 256) return t;
      got.push_back({offset, size, (le64(f, e + 8, 8) & 2) != 0, text == ".ward"});
    }
  } else if (n >= 2 && f[0] == 'M' && f[1] == 'Z') {
    span(0, 64);
    if (!holds(0x3C, 4)) return t;
    const std::uint64_t pe = le64(f, 0x3C, 4);
    // Where "PE\0\0" should stand, the signature's 26 bytes, PE file or not.
    const bool is_pe = holds(pe, 26) && f.compare(index(pe), 4, std::string("PE\0\0", 4)) == 0 &&
                       (le64(f, pe + 24, 2) == 0x10B || le64(f, pe + 24, 2) == 0x20B);
    if (!is_pe) {
      span(pe, 26);
      return t;
    }
    const std::uint64_t count = le64(f, pe + 6, 2), symbols = le64(f, pe + 12, 4);
    const std::uint64_t strings = symbols + le64(f, pe + 16, 4) * 18;
    const std::uint64_t optional_size = le64(f, pe + 20, 2);
    const std::uint64_t table = pe + 24 + optional_size;
    span(pe, std::max<std::uint64_t>(table, pe + 26) - pe);
    if (optional_size < 68) return t;
    span(table, count * 40);
    bool sized = false;
    std::uint64_t strings_size = 0;
    if (symbols != 0) {
      sized = holds(strings, 4);
      if (sized) strings_size = le64(f, strings, 4);
      span(strings, std::max<std::uint64_t>(strings_size, 4));
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t e = table + i * 40;
      if (!holds(e, 40)) return t;
      std::string text = f.substr(index(e), 8);
      text = text.substr(0, text.find('\0'));
      if (text.size() > 1 && text[0] == '/' && symbols != 0) {
        if (text.find_first_not_of("0123456789", 1) != std::string::npos) return t;
        const std::uint64_t k = std::stoull(text.substr(1));
        if (k < 4 || (sized && k >= strings_size)) return t;
        if (!name_at(strings + k, sized ? strings_size - k : 63, &text)) return t;
      }
      if (text == ".ward") ++wards;
      const std::uint64_t size = le64(f, e + 16, 4), offset = le64(f, e + 20, 4);
      if (size == 0 || offset == 0) continue;
      if (got.size() == 256) return t;
      got.push_back({offset, size, (le64(f, e + 36, 4) & 0x02000000) == 0, text == ".ward"});
    }
  } else {
    return t;
  }
  std::uint64_t end = 0;
  for (const ModelSection& s : got) end = std::max(end, s.offset + s.size);
  if (end > n) return t;
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (got[i].offset < got[j].offset + got[j].size &&
          got[j].offset < got[i].offset + got[i].size) {
        return t;
      }
    }
  }
  t.read = true;
  t.sections = got;
  t.wards = wards;
  return t;
}

// The rows of jabcheck(1), DECISIONS.
inline ModelVerdict model_verdict(const std::string& file) {
  const ModelTable table = model_table(file);
  const std::vector<ModelSection>& sections = table.sections;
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
    if (table.wards > 0) {
      f.elsewhere = false;
      f.role = area_section >= 0 && f.section == area_section && area == kNoMarker ? Role::area
                                                                                   : Role::decoy;
      if (f.role == Role::area) area = f.marker;
    }
    if (f.sighting == Sighting::slot) {
      slot = f.marker;
      holds = f.first_difference == 32;
    }
    elsewhere = elsewhere || f.elsewhere;
  }
  bool over = false;
  for (const auto& s : table.spans) {
    over = over || (slot != kNoMarker && slot + 6 < s.first + s.second && s.first < slot + 38);
  }
  if (table.wards == 0) {
    m.verdict = AreaVerdict::no_section;
  } else if (table.wards > 1) {
    m.verdict = AreaVerdict::several;
  } else if (slot == kNoMarker) {
    m.verdict = area == kNoMarker ? AreaVerdict::missing : AreaVerdict::unseen;
  } else if (slot != area) {
    m.verdict = AreaVerdict::decoy_first;
  } else {
    const ModelSection& ward = sections[static_cast<std::size_t>(area_section)];
    m.verdict = area + 38 > ward.offset + ward.size ? AreaVerdict::spills
                : ward.loaded                       ? AreaVerdict::filled
                                                    : AreaVerdict::unloaded;
  }
  const bool passes_when_filled =
      !over && (m.verdict == AreaVerdict::no_section || m.verdict == AreaVerdict::filled);
  if (slot == kNoMarker) {
    m.outcome = CheckOutcome::no_slot;
  } else if (!passes_when_filled || !holds) {
    m.outcome = CheckOutcome::not_inoculated;
    m.only_not_filled = passes_when_filled;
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

// The model's view of the file as a PE file whose CheckSum and signature jabcheck tells: its
// optional header whole in the file.
struct ModelPe {
  bool is_pe = false;
  std::uint32_t stored = 0;
  bool has_certificates = false;
  bool signed_inside = false;  // and the certificate table lies wholly in the file
  std::uint32_t computed = 0;
};

inline ModelPe model_pe(const std::string& f) {
  ModelPe m;
  const std::size_t window = f.size();  // the headers are read wherever they lie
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
