// Builds a target file from the fuzzer's input, runs the pass on it, and compares the outcome and
// the bytes with a small model of the file layout written here, apart from the pass.
//
// Input: [shape] [blocks] [tail high] [tail low] [markers] [4 bytes of a PE header or an ELF
// section table] then 3 bytes a marker, then filler bytes repeated over the whole file (zeros
// when there are none). Markers go at chosen block offsets, often 470 to 511, or anywhere in the
// file, header and tail included; a PE header, when there is one, at the file's start, whole or
// broken; or an ELF file's header there and its section table after the file's bytes, with a
// .ward section around one of the markers, sections before and after it, whole or broken; or a
// Mach-O program's commands there, thin or universal, signed or not.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/jabcheck/verdict.h"
#include "formats/check.h"
#include "formats/pe.h"
#include "formats/reader.h"
#include "inoculation/block_search.h"
#include "inoculation/inoculate.h"
#include "tests/model.h"

namespace {

using namespace model;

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
    write_windows_checksum(f, optional + 64);
  }
}

// An ELF file's header over the file's first 64 bytes and its section table after its bytes:
// .rodata before .ward, .ward around the marker at, and non-loaded .comment after it, as far as
// the file holds them, then the names' own section. As kind and size_kind say: broken (a section
// header too small for its fields); .rodata running into .ward; .comment named .ward too; .ward
// not loaded, or without bytes; no section names (SHN_UNDEF); program headers after the header.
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
  const std::size_t overlap = (kind & 0x20) != 0 ? 16 : 0;
  if (ward > 64) specs.push_back({".rodata", 64, ward - 64 + overlap, true});
  if (ward_size > 0 && ward < length) {
    specs.push_back({".ward", ward, ward_size, (kind & 0x80) == 0});
  }
  if (ward + ward_size < length) {
    specs.push_back({(kind & 0x40) != 0 ? ".ward" : ".comment", ward + ward_size,
                     length - ward - ward_size, false});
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
  const bool program_headers = (size_kind & 0x20) != 0;
  put(0x20, program_headers ? 64 : 0, 8);
  put(0x36, 56, 2);
  put(0x38, program_headers ? 1 : 0, 2);
  put(0x28, table, 8);
  put(0x3A, broken ? 8 : 64, 2);
  put(0x3C, specs.size() + 1, 2);
  put(0x3E, (size_kind & 0x40) != 0 ? 0 : specs.size(), 2);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const std::size_t e = table + (i + 1) * 64;
    const bool no_bytes = (size_kind & 0x80) != 0 && std::string(specs[i].name) == ".ward";
    put(e, name_at[i], 4);
    put(e + 4, i + 1 == specs.size() ? 3 : no_bytes ? 8 : 1, 4);
    put(e + 8, specs[i].loaded ? 2 : 0, 8);
    put(e + 24, specs[i].offset, 8);
    put(e + 32, specs[i].size, 8);
  }
}

void put_le(std::string* f, std::size_t at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n && at + i < f->size(); ++i)
    (*f)[at + i] = static_cast<char>(v >> (8 * i));
}

void put_be(std::string* f, std::size_t at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n && at + i < f->size(); ++i) {
    (*f)[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  }
}

// A Mach-O program (64-bit, little-endian) over the file's first bytes: __TEXT,__text ahead of
// __DATA,__ward around the marker at, and __DATA,__ward again or __DWARF after it, as kind and
// size_kind say; broken commands; a code signature after the file's bytes, whose page hashes
// (the model's) hold, or one that does not, or one of no blob at all; and the whole program as
// both slices of a universal file.
void put_macho(std::string* f, std::size_t at, unsigned kind, unsigned size_kind) {
  constexpr std::size_t kCommands = 32 + (72 + 80) + (72 + 2 * 80) + 16;
  if (f->size() < kCommands) return;
  const std::size_t length = f->size();
  const std::size_t ward = std::max(at >= 32 ? at - 32 : 0, kCommands);
  const std::size_t sizes[] = {544, 70, 38 + size_kind % 64, size_kind * 4u};
  const std::size_t ward_size = std::min(sizes[kind % 4], length - std::min(ward, length));
  const bool signed_program = (size_kind & 0x20) != 0;
  std::string h(kCommands, '\0');
  put_le(&h, 0, 0xFEEDFACF, 4);
  put_le(&h, 4, 0x0100000C, 4);
  put_le(&h, 12, 2, 4);
  put_le(&h, 16, signed_program ? 3 : 2, 4);
  put_le(&h, 20, (kind & 0x08) != 0 ? 40 : kCommands - 32 - (signed_program ? 0 : 16), 4);
  auto segment = [&](std::size_t c, const char* name, std::size_t sections) {
    put_le(&h, c, 0x19, 4);
    put_le(&h, c + 4, 72 + 80 * sections, 4);
    std::memcpy(&h[c + 8], name, std::strlen(name));
    put_le(&h, c + 32, (kind & 0x04) != 0 ? 0 : 0x100000, 8);  // vmsize: loaded, or not
    put_le(&h, c + 64, sections, 4);
  };
  auto section = [&](std::size_t e, const char* segment_name, const char* name, std::size_t offset,
                     std::size_t size, std::uint32_t flags) {
    std::memcpy(&h[e], name, std::strlen(name));
    std::memcpy(&h[e + 16], segment_name, std::strlen(segment_name));
    put_le(&h, e + 40, size, 8);
    put_le(&h, e + 48, offset, 4);
    put_le(&h, e + 64, flags, 4);
  };
  segment(32, "__TEXT", 1);
  const std::size_t overlap = (kind & 0x20) != 0 ? 16 : 0;
  section(32 + 72, "__TEXT", "__text", kCommands, ward > kCommands ? ward - kCommands + overlap : 0,
          0);
  segment(32 + 152, "__DATA", 2);
  section(32 + 152 + 72, "__DATA", "__ward", ward, ward_size,
          (kind & 0x80) != 0        ? 0x02000000
          : (size_kind & 0x80) != 0 ? 0x1
                                    : 0);
  const std::size_t after = ward + ward_size;
  section(32 + 152 + 152, (kind & 0x40) != 0 ? "__DATA" : "__DWARF",
          (kind & 0x40) != 0 ? "__ward" : "__debug", after < length ? after : 0,
          after < length ? length - after : 0, (kind & 0x40) != 0 ? 0 : 0x02000000);
  f->replace(0, kCommands, h);
  if (signed_program) {
    const std::size_t limit = (f->size() + 15) / 16 * 16;
    f->resize(limit, '\0');
    const std::size_t pages = (limit + 4095) / 4096;
    std::string cd(88 + pages * 32, '\0');
    put_be(&cd, 0, 0xFADE0C02, 4);
    put_be(&cd, 4, cd.size(), 4);
    put_be(&cd, 8, 0x20400, 4);
    put_be(&cd, 16, 88, 4);
    put_be(&cd, 28, pages, 4);
    put_be(&cd, 32, limit, 4);
    cd[36] = 32;
    cd[37] = 2;
    cd[39] = 12;
    // The command first: page 0 holds it.
    const std::size_t c = kCommands - 16;
    put_le(f, c, 0x1D, 4);
    put_le(f, c + 4, 16, 4);
    put_le(f, c + 8, limit, 4);
    put_le(f, c + 12, 20 + cd.size(), 4);
    for (std::size_t p = 0; p < pages; ++p) {
      cd.replace(88 + p * 32, 32, model_hash(f->substr(p * 4096, 4096), false));
    }
    if ((size_kind & 0x40) != 0) cd[88 + (pages - 1) * 32] ^= 1;  // its last page stale
    std::string blob(20, '\0');
    put_be(&blob, 0, 0xFADE0CC0, 4);
    put_be(&blob, 4, 20 + cd.size(), 4);
    put_be(&blob, 8, 1, 4);
    put_be(&blob, 16, 20, 4);
    *f += (size_kind & 0x10) != 0 ? std::string(20 + cd.size(), '\x5A') : blob + cd;
  }
  if ((kind & 0x10) != 0) {
    // Universal: the program twice, from 4096 and after it.
    const std::string program = *f;
    const std::size_t second = (4096 + program.size() + 4095) / 4096 * 4096;
    std::string fat(4096, '\0');
    put_be(&fat, 0, 0xCAFEBABE, 4);
    put_be(&fat, 4, 2, 4);
    for (std::size_t k = 0; k < 2; ++k) {
      put_be(&fat, 8 + 20 * k, 0x0100000C, 4);
      put_be(&fat, 8 + 20 * k + 8, k == 0 ? 4096 : second, 4);
      put_be(&fat, 8 + 20 * k + 12, program.size(), 4);
    }
    fat += program;
    fat.resize(second, '\0');
    *f = fat + program;
  }
}

// The fuzzer's input itself as a file, for the header reader.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
};

std::size_t from_input(std::uint64_t offset, unsigned char* buffer, std::size_t n, void* context) {
  const Input& in = *static_cast<Input*>(context);
  if (offset >= in.size) return 0;
  const std::size_t got = n < in.size - offset ? n : static_cast<std::size_t>(in.size - offset);
  std::memcpy(buffer, in.data + offset, got);
  return got;
}

void no_map(const ProgramMap&, void*) {}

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
  if (!file.empty() && (file[0] == 'M' || file[0] == '\x7F' || file[0] == '\xCF' ||
                        file[0] == '\xCE' || file[0] == '\xCA' || file[0] == '\xFE')) {
    file[0] = '\0';
  }
  if (pe_kind % 4 == 1) put_pe_header(&file, pe_kind, pe_at, pe_size, pe_extra);
  if (pe_kind % 4 == 2) {
    put_elf_table(&file, markers > 0 ? at[pe_at % markers] : pe_at * 8,
                  (pe_kind >> 2) | (pe_extra & 0xC0), pe_size);
  }
  if (pe_kind % 4 == 3) {
    put_macho(&file, markers > 0 ? at[pe_at % markers] : pe_at * 8,
              (pe_kind >> 2) | (pe_extra & 0xC0), pe_size);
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
  static CheckSpace space;
  const CheckSinks sinks = {no_map, collect, &seen, nullptr};
  const CheckResult checked = check_file(path.c_str(), sinks, &space);
  const ModelVerdict before = model_verdict(file);
  if (!same(seen, before.findings)) fail("check findings");
  if (checked.row != before.row) fail("check row");
  const ModelTable table = model_table(file);
  const ProgramMap& map = *checked.map;
  if (map.count != table.sections.size()) fail("sections");
  if (map.wards != table.wards) fail("sections named .ward");
  if (map.spans != table.spans.size()) fail("the file's structure");
  for (std::size_t i = 0; i < map.spans; ++i) {
    if (map.structure[i].offset != table.spans[i].first ||
        map.structure[i].size != table.spans[i].second) {
      fail("a span of the file's structure");
    }
  }
  if ((map.state == TableState::read) != table.read) fail("the table read or not");
  if (table_unreadable(map.state) != (table.program && !table.read)) fail("a program's table");
  if (table.read) {
    const bool macho = is_macho(map.format);
    if (macho && map.programs != table.slices.size()) fail("Mach-O slices");
    const char* const words[] = {"none", "valid", "stale", "malformed"};
    for (std::size_t k = 0; macho && k < table.slices.size() && checked.read == ReadExtent::all;
         ++k) {
      std::uint64_t first = 0;
      const std::string state = model_signature(file, table.slices[k], &first);
      const SignatureCheck& c = checked.facts.macho.signature[k];
      if (state != words[static_cast<int>(c.state)] ||
          (state == "stale" && first != c.first_stale)) {
        fail("code signature");
      }
    }
  }
  Verdict verdict;
  verdict_of(checked, &verdict);
  const std::string reason = verdict.reason;
  bool into_area = false;
  if (map.area >= 0 && checked.scan.slot_held) {
    const Section& ward = map.list[map.area];
    const std::uint64_t slot = checked.scan.first_seen + kMarkerSize;
    into_area = slot < ward.offset + ward.size && ward.offset < slot + kHeaderCopySize;
  }
  if (checked.length != file.size()) fail("check counts");
  if (checked.bytes_read < file.size()) fail("bytes read");
  const ModelPe pe = model_pe(file);
  const PeHeaders& headers = checked.facts.pe.headers;
  if (pe_header_told(headers) != pe.is_pe) fail("PE or not");
  if (pe.is_pe &&
      (headers.stored != pe.stored || (headers.certificates_size != 0) != pe.has_certificates ||
       (signature_of(headers, checked.length) == Signature::inside) != pe.signed_inside ||
       checked.facts.pe.computed != pe.computed)) {
    fail("PE header or checksum");
  }
  // The header reader never reads past the bytes it is given (the sanitizer sees to it here).
  Input input = {data, size};
  (void)read_pe_headers({from_input, &input, size, nullptr});

  const InoculateOutcome got = inoculate_file(path.c_str());

  std::string after;
  f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("cannot read the scratch file back");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) after.append(buf, n);
  std::fclose(f);

  std::string want;
  if (got != inoculated_by_model(file, &want)) fail("outcome");
  if (!same_bytes(after, want)) fail("file bytes");

  // And after: a file the pass inoculated is one that jabcheck reports inoculated, unless the
  // slot it filled is a decoy's.
  if (got == InoculateOutcome::inoculated) {
    seen.clear();
    const ModelVerdict now = model_verdict(after);
    const CheckResult again = check_file(path.c_str(), sinks, &space);
    if (again.row != now.row) fail("check row after the pass");
    if (!same(seen, now.findings)) fail("check findings after the pass");
    // A universal file judged by slices: the pass writes the file's own first bytes into a
    // slice's slot, which no slice takes for its header, so it never makes the file pass.
    const bool by_slices = map.format == TableFormat::macho_universal && table.read;
    if (by_slices) {
      if (again.row == Row::inoculated && before.row != Row::inoculated) {
        fail("the pass made a universal file pass");
      }
      return 0;
    }
    // The pass moves a file from its row only where the slot's bytes alone kept it from passing:
    // from the row of a slot not filled to a later one. No file in the rows of its structure, an
    // unreadable Mach-O table, two areas, a decoy, a spill or an unloaded area ever passes.
    if (before.row == Row::not_filled ? again.row <= Row::not_filled : again.row != before.row) {
      fail("the pass changed the file's row");
    }
    // A row that stays gives the same words: they say what the structure and the area say,
    // never what the slot's bytes are; unless the slot lies in the area's section, where what
    // jabset wrote is the area's bytes now (a decoy's slot over the area's marker).
    verdict_of(again, &verdict);
    if (again.row == before.row && !into_area && reason != verdict.reason) {
      fail("the same row's words");
    }
  }
  return 0;
}
