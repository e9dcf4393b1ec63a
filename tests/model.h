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

#include "formats/check.h"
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
  int slice = -1;  // a Mach-O file's program that holds it
};

// A Mach-O program of the file: where it lies, its code signature, its sections named as the
// area's.
struct ModelSlice {
  std::uint64_t offset, size;
  std::uint64_t signature = 0, signature_size = 0;
  std::size_t wards = 0;
};

// What the model reads of a file's table: its sections with bytes when it was read whole and
// sound, how many sections are named .ward (__DATA,__ward in Mach-O), and the spans of its
// structure that its headers locate, whether or not the table could be read.
struct ModelTable {
  bool read = false;
  // The magic says a program (ELF with a section table, PE, Mach-O): when its table is not read,
  // where its area lies is not known.
  bool program = false;
  bool macho = false;
  bool universal = false;
  std::vector<ModelSection> sections;
  std::size_t wards = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, size
  std::vector<ModelSlice> slices;
};

// SHA-256 and SHA-1 of a whole string, padded first, as FIPS 180-4 writes them.
inline std::string model_hash(const std::string& text, bool sha1) {
  std::string m = text + '\x80';
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i)
    m += static_cast<char>(static_cast<std::uint64_t>(text.size()) * 8 >> (8 * i));
  auto word = [&](std::size_t at) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < 4; ++i) w = w << 8 | static_cast<unsigned char>(m[at + i]);
    return w;
  };
  auto ror = [](std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); };
  std::vector<std::uint32_t> h;
  if (sha1) {
    h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  } else {
    h = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  }
  static const std::uint32_t k[64] = {
      0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4,
      0xAB1C5ED5, 0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE,
      0x9BDC06A7, 0xC19BF174, 0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F,
      0x4A7484AA, 0x5CB0A9DC, 0x76F988DA, 0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7,
      0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967, 0x27B70A85, 0x2E1B2138, 0x4D2C6DFC,
      0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85, 0xA2BFE8A1, 0xA81A664B,
      0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070, 0x19A4C116,
      0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
      0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7,
      0xC67178F2};
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[80];
    for (std::size_t i = 0; i < 16; ++i) w[i] = word(block + 4 * i);
    std::vector<std::uint32_t> v = h;
    if (sha1) {
      for (std::size_t i = 16; i < 80; ++i)
        w[i] = ror(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 31);
      for (std::size_t i = 0; i < 80; ++i) {
        const std::uint32_t f = i < 20   ? (v[1] & v[2]) | (~v[1] & v[3])
                                : i < 40 ? v[1] ^ v[2] ^ v[3]
                                : i < 60 ? (v[1] & v[2]) | (v[1] & v[3]) | (v[2] & v[3])
                                         : v[1] ^ v[2] ^ v[3];
        const std::uint32_t c = i < 20   ? 0x5A827999
                                : i < 40 ? 0x6ED9EBA1
                                : i < 60 ? 0x8F1BBCDC
                                         : 0xCA62C1D6;
        const std::uint32_t t = ror(v[0], 27) + f + v[4] + c + w[i];
        v = {t, v[0], ror(v[1], 2), v[2], v[3]};
      }
    } else {
      for (std::size_t i = 16; i < 64; ++i) {
        w[i] = w[i - 16] + (ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 7] +
               (ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10));
      }
      for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 = v[7] + (ror(v[4], 6) ^ ror(v[4], 11) ^ ror(v[4], 25)) +
                                 ((v[4] & v[5]) ^ (~v[4] & v[6])) + k[i] + w[i];
        const std::uint32_t t2 = (ror(v[0], 2) ^ ror(v[0], 13) ^ ror(v[0], 22)) +
                                 ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
      }
    }
    for (std::size_t i = 0; i < h.size(); ++i) h[i] += v[i];
  }
  std::string digest;
  for (const std::uint32_t x : h) {
    for (int i = 3; i >= 0; --i) digest += static_cast<char>(x >> (8 * i));
  }
  return digest;
}

inline std::uint64_t be64(const std::string& f, std::uint64_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v = v << 8 | static_cast<unsigned char>(f[static_cast<std::size_t>(at) + i]);
  return v;
}

// A Mach-O program's code signature as the model reads it: "none", "valid", "stale" (with the
// first page that no longer hashes so) or "malformed".
inline std::string model_signature(const std::string& f, const ModelSlice& s,
                                   std::uint64_t* first) {
  if (s.signature_size == 0) return "none";
  const std::uint64_t n = f.size();
  const std::uint64_t at = s.signature;
  if (s.signature_size < 12 || at + 12 > n || be64(f, at, 4) != 0xFADE0CC0) return "malformed";
  const std::uint64_t length = be64(f, at + 4, 4), count = be64(f, at + 8, 4);
  if (length > s.signature_size || length < 12 || count > 64 || 12 + count * 8 > length)
    return "malformed";
  bool any = false;
  *first = ~std::uint64_t{0};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t type = be64(f, at + 12 + 8 * i, 4), offset = be64(f, at + 16 + 8 * i, 4);
    if (type != 0 && (type < 0x1000 || type > 0x1004)) continue;
    if (offset > length || length - offset < 44) return "malformed";
    const std::uint64_t cd = at + offset;
    if (be64(f, cd, 4) != 0xFADE0C02 || be64(f, cd + 4, 4) > length - offset) return "malformed";
    const std::uint64_t cd_length = be64(f, cd + 4, 4);
    const unsigned type_byte = static_cast<unsigned char>(f[static_cast<std::size_t>(cd + 37)]);
    if (type_byte < 1 || type_byte > 3) continue;
    const std::size_t want = type_byte == 2 ? 32 : 20;
    const std::size_t size = static_cast<unsigned char>(f[static_cast<std::size_t>(cd + 36)]);
    const unsigned shift = static_cast<unsigned char>(f[static_cast<std::size_t>(cd + 39)]);
    std::uint64_t limit = be64(f, cd + 32, 4);
    if (be64(f, cd + 8, 4) >= 0x20300 && length - offset >= 64 && be64(f, cd + 56, 8) != 0) {
      limit = be64(f, cd + 56, 8);
    }
    const std::uint64_t pages = be64(f, cd + 28, 4), hashes = be64(f, cd + 16, 4);
    if (size != want || shift > 16 || limit > s.size) return "malformed";
    const std::uint64_t page = shift == 0 ? limit : std::uint64_t{1} << shift;
    if (page > 65536 || pages != (page == 0 ? 0 : (limit + page - 1) / page) ||
        hashes > cd_length || pages > (cd_length - hashes) / size) {
      return "malformed";
    }
    if (s.offset + limit > n || cd + hashes + pages * size > n) return "malformed";
    for (std::uint64_t p = 0; p < pages; ++p) {
      const std::string bytes =
          f.substr(static_cast<std::size_t>(s.offset + p * page),
                   static_cast<std::size_t>(std::min(page, limit - p * page)));
      const std::string held = f.substr(static_cast<std::size_t>(cd + hashes + p * size), size);
      if (model_hash(bytes, type_byte == 1).substr(0, size) != held) {
        *first = std::min(*first, p);
        break;
      }
    }
    any = true;
  }
  if (!any) return "malformed";
  return *first == ~std::uint64_t{0} ? "valid" : "stale";
}

struct ModelVerdict {
  std::vector<Finding> findings;  // with their sections and roles
  Row row;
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
// header of any "MZ" file, and a PE file's headers, section table and string table; a universal
// file's table, each slice's header where the table places it, and each program's headers and
// code signature.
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
    t.program = true;
    if (n < 64) return t;
    span(0, 64);
    const std::uint64_t phoff = le64(f, 0x20, 8);
    if (phoff != 0) span(phoff, le64(f, 0x38, 2) * le64(f, 0x36, 2));
    const std::uint64_t shoff = le64(f, 0x28, 8), entry = le64(f, 0x3A, 2);
    std::uint64_t count = le64(f, 0x3C, 2), names_index = le64(f, 0x3E, 2);
    if (shoff == 0) {
      t.program = false;  // stripped of its table: judged by its markers alone
      return t;
    }
    // The table where the header places it, as far as the header tells.
    if (entry < 64 || !holds(shoff, 64)) {
      span(shoff, (count != 0 ? count : 1) * entry);
      return t;
    }
    if (count == 0) count = le64(f, shoff + 32, 8);
    if (names_index == 0xFFFF) names_index = le64(f, shoff + 40, 4);
    if (count > (~std::uint64_t{0}) / entry || shoff + count * entry < shoff) {
      span(shoff, entry);
      return t;
    }
    span(shoff, count * entry);
    if (names_index >= count) return t;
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
    t.program = true;
    const std::uint64_t count = le64(f, pe + 6, 2), symbols = le64(f, pe + 12, 4);
    const std::uint64_t strings = symbols + le64(f, pe + 16, 4) * 18;
    const std::uint64_t optional_size = le64(f, pe + 20, 2);
    const std::uint64_t table = pe + 24 + optional_size;
    span(pe, std::max<std::uint64_t>(table, pe + 26) - pe);
    span(table, count * 40);
    bool sized = false;
    std::uint64_t strings_size = 0;
    if (symbols != 0) {
      sized = holds(strings, 4);
      if (sized) strings_size = le64(f, strings, 4);
      span(strings, std::max<std::uint64_t>(strings_size, 4));
    }
    if (optional_size < 68) return t;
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
  } else if (n >= 8 && (f.compare(0, 4, "\xCF\xFA\xED\xFE") == 0 ||
                        f.compare(0, 4, "\xCE\xFA\xED\xFE") == 0 ||
                        f.compare(0, 4, "\xCA\xFE\xBA\xBE") == 0 ||
                        f.compare(0, 4, "\xCA\xFE\xBA\xBF") == 0)) {
    // Mach-O, little-endian, thin or in a universal file (its entries of 32 or 64 bits).
    std::vector<ModelSlice> slices;
    t.macho = true;
    if (f[0] == '\xCA') {
      const bool wide = f[3] == '\xBF';
      const std::uint64_t count = be64(f, 4, 4), entry = wide ? 32 : 20;
      if (count > 20) return t;
      t.program = true;
      t.universal = true;
      span(0, 8 + count * entry);
      if (count == 0 || count > 8) return t;
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t e = 8 + k * entry;
        if (!holds(e, entry)) return t;
        const std::uint64_t offset = be64(f, e + 8, wide ? 8 : 4);
        const std::uint64_t size = be64(f, e + (wide ? 16 : 12), wide ? 8 : 4);
        slices.push_back({offset, size});
        // A program's header stands where the table says, whatever its bytes are now.
        span(offset, std::min<std::uint64_t>(size, 32));
      }
      for (std::size_t k = 0; k < slices.size(); ++k) {
        if (slices[k].offset < 8 + count * entry) return t;
        if (slices[k].offset + slices[k].size < slices[k].offset) return t;
        for (std::size_t j = 0; j < k; ++j) {
          if (slices[k].offset < slices[j].offset + slices[j].size &&
              slices[j].offset < slices[k].offset + slices[k].size) {
            return t;
          }
        }
      }
      for (const ModelSlice& s : slices) {
        if (!holds(s.offset, s.size)) return t;
      }
    } else {
      t.program = true;
      slices.push_back({0, n});
    }
    // Each slice's program, as far as it reads; the next one's structure is located all the
    // same.
    auto read_slice = [&](std::size_t k) {
      ModelSlice& slice = slices[k];
      const std::uint64_t base = slice.offset;
      if (slice.size < 4 || (f.compare(index(base), 4, "\xCF\xFA\xED\xFE") != 0 &&
                             f.compare(index(base), 4, "\xCE\xFA\xED\xFE") != 0)) {
        return false;
      }
      const std::uint64_t header = f[index(base)] == '\xCF' ? 32 : 28;
      if (slice.size < header) return false;
      const std::uint64_t commands = le64(f, base + 16, 4), bytes = le64(f, base + 20, 4);
      span(base, header + bytes);
      if (bytes > slice.size - header) return false;
      std::uint64_t at = header;
      for (std::uint64_t i = 0; i < commands; ++i) {
        if (header + bytes - at < 8 || !holds(base + at, 8)) return false;
        const std::uint64_t cmd = le64(f, base + at, 4), size = le64(f, base + at + 4, 4);
        if (size < 8 || size % 4 != 0 || size > header + bytes - at) return false;
        if (cmd == 0x1D) {
          if (size < 16 || !holds(base + at, 16)) return false;
          const std::uint64_t offset = le64(f, base + at + 8, 4),
                              length = le64(f, base + at + 12, 4);
          // Where its command places it, whether or not the program holds it.
          span(base + offset, length);
          if (offset + length > slice.size) return false;
          slice.signature = base + offset;
          slice.signature_size = length;
        }
        if (cmd == 0x19 || cmd == 0x1) {
          // A segment of 64 or of 32 bits: its size, fields and sections' entries.
          const bool wide = cmd == 0x19;
          const std::uint64_t head = wide ? 72 : 56, entry = wide ? 80 : 68, word = wide ? 8 : 4;
          if (size < head || !holds(base + at, head)) return false;
          const std::uint64_t vmsize = le64(f, base + at + 24 + word, index(word));
          const std::uint64_t count = le64(f, base + at + 24 + 4 * word + 8, 4);
          if (count > (size - head) / entry) return false;
          for (std::uint64_t j = 0; j < count; ++j) {
            const std::uint64_t e = base + at + head + j * entry;
            if (!holds(e, entry)) return false;
            const std::string sect = f.substr(index(e), 16), segment = f.substr(index(e) + 16, 16);
            const std::string text =
                segment.substr(0, segment.find('\0')) + "," + sect.substr(0, sect.find('\0'));
            const bool ward = text == "__DATA,__ward";
            if (ward) ++slice.wards;
            const std::uint64_t length = le64(f, e + 32 + word, index(word));
            const std::uint64_t offset = le64(f, e + 32 + 2 * word, 4);
            const std::uint64_t flags = le64(f, e + 48 + 2 * word, 4), kind = flags & 0xFF;
            if (kind == 0x1 || kind == 0xC || kind == 0x12 || length == 0 || offset == 0) continue;
            // Past a slice, malformed; past a thin file's end, a table cut short, found at the end.
            if (offset + length < offset || (t.universal && offset + length > slice.size)) {
              return false;
            }
            if (got.size() == 256) return false;
            got.push_back({base + offset, length, vmsize != 0 && (flags & 0x02000000) == 0, ward,
                           static_cast<int>(k)});
          }
        }
        at += size;
      }
      wards += slice.wards;
      return true;
    };
    bool whole = true;
    for (std::size_t k = 0; k < slices.size(); ++k) whole = read_slice(k) && whole;
    if (!whole) return t;
    t.slices = slices;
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

// How severe a row is, in the exit status's order: trouble 4, not inoculated 3, no slot 2,
// ambiguous 1, inoculated 0.
inline int model_severity(Row row) {
  if (row == Row::cannot_open || row == Row::cannot_read) return 4;
  if (row == Row::no_slot) return 2;
  if (row == Row::table_unreadable || row == Row::ambiguous) return 1;
  return row == Row::inoculated ? 0 : 3;
}

// One program's row: the whole file's (slice -1), or a universal file's slice's, scanned as the
// thin file it was; its findings appended, at their offsets in the file.
inline Row model_program(const std::string& file, const ModelTable& table, int slice,
                         std::vector<Finding>* out) {
  const std::vector<ModelSection>& sections = table.sections;
  const std::uint64_t base = slice < 0 ? 0 : table.slices[static_cast<std::size_t>(slice)].offset;
  const std::string bytes =
      slice < 0
          ? file
          : file.substr(index(base), index(table.slices[static_cast<std::size_t>(slice)].size));
  std::vector<Finding> findings = model_findings(bytes);
  // The area's section of each program (of each Mach-O slice; of the file, for any other).
  const std::size_t programs = std::max<std::size_t>(table.slices.size(), 1);
  std::vector<int> area_section(programs, -1);
  std::size_t wards = 0;
  int first_area_section = -1;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (slice >= 0 && sections[i].slice != slice) continue;
    const std::size_t k = sections[i].slice >= 0 ? static_cast<std::size_t>(sections[i].slice) : 0;
    if (sections[i].ward && area_section[k] < 0) area_section[k] = static_cast<int>(i);
    if (sections[i].ward && first_area_section < 0) first_area_section = static_cast<int>(i);
  }
  wards = slice < 0 ? table.wards : table.slices[static_cast<std::size_t>(slice)].wards;
  std::vector<bool> area_seen(programs, false);
  std::uint64_t area = kNoMarker, slot = kNoMarker, seen = kNoMarker;
  bool holds = false, elsewhere = false;
  for (Finding& f : findings) {
    f.marker += base;
    f.scan_base = base;
    for (std::size_t i = 0; i < sections.size() && f.section < 0; ++i) {
      if (f.marker >= sections[i].offset && f.marker < sections[i].offset + sections[i].size) {
        f.section = static_cast<int>(i);
      }
    }
    if (wards > 0) {
      f.elsewhere = false;
      const std::size_t k =
          slice >= 0 ? static_cast<std::size_t>(slice)
          : f.section >= 0 && sections[static_cast<std::size_t>(f.section)].slice >= 0
              ? static_cast<std::size_t>(sections[static_cast<std::size_t>(f.section)].slice)
              : 0;
      const bool is_area = f.section >= 0 && f.section == area_section[k] && !area_seen[k];
      f.role = is_area ? Role::area : Role::decoy;
      if (is_area) area_seen[k] = true;
      if (is_area && area == kNoMarker) area = f.marker;
    }
    if (f.sighting == Sighting::slot) {
      slot = f.marker;
      holds = f.first_difference == 32;
    }
    if (f.sighting == Sighting::slot || f.sighting == Sighting::slot_past_end) seen = f.marker;
    elsewhere = elsewhere || f.elsewhere;
  }
  out->insert(out->end(), findings.begin(), findings.end());
  bool over = false;
  for (const auto& s : table.spans) {
    over = over || (slot != kNoMarker && slot + 6 < s.first + s.second && s.first < slot + 38);
  }
  // A signature that no longer holds: the slice's, or in the whole file any slice's read whole.
  bool stale = false;
  if (table.read) {
    for (std::size_t k = 0; k < table.slices.size(); ++k) {
      if (slice >= 0 && k != static_cast<std::size_t>(slice)) continue;
      std::uint64_t first = 0;
      const std::string state = model_signature(file, table.slices[k], &first);
      stale = stale || state == "stale" || state == "malformed";
    }
  }
  const bool unreadable = table.program && !table.read;
  const ModelSection* ward =
      first_area_section >= 0 ? &sections[static_cast<std::size_t>(first_area_section)] : nullptr;
  if (slot == kNoMarker) {
    // A slice with no area and no marker seen takes no part, unless macOS would refuse it.
    if (slice >= 0 && wards == 0 && seen == kNoMarker)
      return stale ? Row::signature_broken : Row::cannot_open;
    return Row::no_slot;
  }
  if (over) return Row::over_structure;
  if (unreadable && table.macho) return Row::macho_unreadable;
  if (wards > 1) return Row::several_areas;
  if (wards == 1 && slot != area) return Row::decoy;
  if (wards == 1 && area + 38 > ward->offset + ward->size) return Row::spills;
  if (wards == 1 && !ward->loaded) return Row::unloaded;
  if (!holds) return Row::not_filled;
  if (stale) return Row::signature_broken;
  if (unreadable) return Row::table_unreadable;
  return elsewhere ? Row::ambiguous : Row::inoculated;
}

// The rows of jabcheck(1), DECISIONS: a universal file read whole takes its worst slice's, of
// the slices that take part (the first of two as bad), no slot when none does.
inline ModelVerdict model_verdict(const std::string& file) {
  const ModelTable table = model_table(file);
  ModelVerdict m;
  if (!(table.universal && table.read)) {
    m.row = model_program(file, table, -1, &m.findings);
    return m;
  }
  m.row = Row::no_slot;
  bool any = false;
  for (std::size_t k = 0; k < table.slices.size(); ++k) {
    const Row row = model_program(file, table, static_cast<int>(k), &m.findings);
    if (row == Row::cannot_open) continue;  // takes no part
    if (!any || model_severity(row) > model_severity(m.row)) m.row = row;
    any = true;
  }
  std::stable_sort(m.findings.begin(), m.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.marker < b.marker; });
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
        a[i].section != b[i].section || a[i].role != b[i].role ||
        a[i].scan_base != b[i].scan_base) {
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
