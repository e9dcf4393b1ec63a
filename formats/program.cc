#include "formats/program.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr FormatRow kFormatRows[] = {
    {nullptr, ".ward"},  // none
    {"elf32-le", ".ward"},
    {"elf32-be", ".ward"},
    {"elf64-le", ".ward"},
    {"elf64-be", ".ward"},
    {"pe32", ".ward"},
    {"pe32+", ".ward"},
    {"macho32-le", "__DATA,__ward"},
    {"macho32-be", "__DATA,__ward"},
    {"macho64-le", "__DATA,__ward"},
    {"macho64-be", "__DATA,__ward"},
    {"macho-universal", "__DATA,__ward"},
};
static_assert(sizeof kFormatRows / sizeof kFormatRows[0] ==
                  static_cast<std::size_t>(TableFormat::macho_universal) + 1,
              "a row for each format");

constexpr std::uint64_t kLimit = ~std::uint64_t{0};

bool is_area(const ProgramMap& map, const char* name) {
  return std::strcmp(name, area_section(map)) == 0;
}

// Appends text to the detail, cut where it is full.
void append(char* detail, std::size_t* length, const char* text) {
  while (*text != '\0' && *length + 1 < kDetailSize) detail[(*length)++] = *text++;
  detail[*length] = '\0';
}

}  // namespace

const FormatRow& format_row(TableFormat format) {
  return kFormatRows[static_cast<std::size_t>(format)];
}

void start_map(ProgramMap* map) {
  map->format = TableFormat::none;
  map->state = TableState::read;
  map->detail[0] = '\0';
  map->count = 0;
  map->wards = 0;
  map->area = -1;
  map->programs = 0;
  map->spans = 0;
}

void forget_table(ProgramMap* map, TableState state) {
  map->state = state;
  map->count = 0;
  map->wards = 0;
  map->area = -1;
  map->programs = 0;
}

void fault(ProgramMap* map, TableState state, std::initializer_list<DetailPart> detail) {
  if (faulted(*map)) return;
  map->state = state;
  std::size_t length = 0;
  map->detail[0] = '\0';
  for (const DetailPart& part : detail) {
    if (part.text != nullptr) {
      append(map->detail, &length, part.text);
      continue;
    }
    // The digits from the last, then 0x for hex.
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    const unsigned base = part.hex ? 16 : 10;
    std::uint64_t v = part.value;
    do {
      *--p = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    if (part.hex) {
      *--p = 'x';
      *--p = '0';
    }
    append(map->detail, &length, p);
  }
}

void locate(ProgramMap* map, std::uint64_t offset, std::uint64_t size, Part part) {
  if (map->spans == kMaxSpans || size == 0) return;
  if (past(offset, size, kLimit)) size = kLimit - offset;
  map->structure[map->spans++] = {offset, size, part};
}

void note_name(ProgramMap* map, const char* name, int program) {
  if (!is_area(*map, name)) return;
  ++map->wards;
  ++map->program[program].wards;
}

bool add_section(ProgramMap* map, const char* name, std::uint64_t offset, std::uint64_t size,
                 bool loaded, int program) {
  if (map->count == kMaxSections) {
    fault(map, TableState::too_many,
          {"more than ", in_decimal(kMaxSections), " sections with bytes in the file"});
    return false;
  }
  Section& s = map->list[map->count];
  std::memcpy(s.name, name, kSectionNameSize);
  s.offset = offset;
  s.size = size;
  s.loaded = loaded;
  s.program = program;
  if (is_area(*map, name)) {
    const int index = static_cast<int>(map->count);
    if (map->area < 0) map->area = index;
    if (map->program[program].area < 0) map->program[program].area = index;
  }
  ++map->count;
  return true;
}

void finish_sections(const FileAt& file, ProgramMap* map) {
  if (faulted(*map)) return;
  int order[kMaxSections];
  for (std::size_t i = 0; i < map->count; ++i) {
    const Section& s = map->list[i];
    order[i] = static_cast<int>(i);
    if (!within(file, s.offset, s.size)) {
      fault(map, TableState::cut_short,
            {"section at ", in_hex(s.offset), " of ", in_hex(s.size), " bytes runs past the end ",
             in_hex(file.length)});
      return;
    }
  }
  std::sort(order, order + map->count,
            [map](int a, int b) { return map->list[a].offset < map->list[b].offset; });
  for (std::size_t i = 1; i < map->count; ++i) {
    const Section& before = map->list[order[i - 1]];
    const Section& next = map->list[order[i]];
    if (before.offset + before.size > next.offset) {
      fault(map, TableState::malformed,
            {"sections at ", in_hex(before.offset), " and ", in_hex(next.offset), " share bytes"});
      return;
    }
  }
}

bool read_name(const FileAt& file, std::uint64_t offset, std::uint64_t available, char* name) {
  std::size_t n = kSectionNameSize - 1;
  if (available < n) n = static_cast<std::size_t>(available);
  unsigned char bytes[kSectionNameSize] = {};
  const std::size_t got = file.read_at(offset, bytes, n, file.context);
  std::size_t length = 0;
  while (length < got && bytes[length] != 0) ++length;
  if (length == got && got < n) return false;  // cut short before its end
  std::memcpy(name, bytes, length);
  name[length] = '\0';
  return true;
}

int section_at(const ProgramMap& map, std::uint64_t at) {
  for (std::size_t i = 0; i < map.count; ++i) {
    const Section& s = map.list[i];
    if (at >= s.offset && at - s.offset < s.size) return static_cast<int>(i);
  }
  return -1;
}

const Span* structure_under(const ProgramMap& map, std::uint64_t offset, std::uint64_t size) {
  for (std::size_t i = 0; i < map.spans; ++i) {
    const Span& s = map.structure[i];
    if (offset < s.offset + s.size && s.offset < offset + size) return &s;
  }
  return nullptr;
}
