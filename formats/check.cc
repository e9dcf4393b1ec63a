#include "formats/check.h"

#include <cstring>

#include "formats/code_signature.h"
#include "platform/platform.h"

namespace {

// The file as its readers read it: the start that the scan's space holds, while it holds it, a
// window of the bytes read after it, and else the file itself, at the offset asked; never past
// the file's end, which no read can reach. The scan reads on from where it stands.
struct FileReader {
  ReadHandle h;
  const unsigned char* memory;  // the file's bytes, when it is one held in memory (then h is none)
  const unsigned char* start;   // the file's first start_size bytes
  std::size_t start_size;
  unsigned char* window;  // kTableWindow bytes, window_size of them the file's from window_at
  std::uint64_t window_at;
  std::size_t window_size;
  std::uint64_t length;  // the file's
  std::uint64_t at;      // where the scan reads next
  std::uint64_t opened;  // the file's length as it opened, or 0 when the system told none
  std::uint64_t read;    // the bytes read
  bool failed;
  int error;  // why, when it failed
};

// Reads n bytes at offset from where the file is: the system's file, or memory.
std::size_t source_read(const FileReader& r, std::uint64_t offset, unsigned char* into,
                        std::size_t n, int* error) {
  if (r.memory == nullptr) return read_at(r.h, offset, into, n, error);
  if (offset >= r.opened) return 0;
  if (n > r.opened - offset) n = static_cast<std::size_t>(r.opened - offset);
  std::memcpy(into, r.memory + offset, n);
  return n;
}

// Reads n bytes at offset from the file.
std::size_t read_bytes_at(FileReader* r, std::uint64_t offset, unsigned char* buffer,
                          std::size_t n) {
  const std::size_t got = source_read(*r, offset, buffer, n, &r->error);
  r->read += got;
  if (r->error != 0) r->failed = true;
  return got;
}

// The scan's reads, each from where the one before ended, and none past the length the file had
// as it opened (when it told one), so that the last ends without another to find the end.
std::size_t read_on(unsigned char* into, std::size_t n, void* context, bool* failed) {
  FileReader& r = *static_cast<FileReader*>(context);
  if (r.opened > 0 && n > r.opened - r.at) {
    n = r.at < r.opened ? static_cast<std::size_t>(r.opened - r.at) : 0;
  }
  const std::size_t got = source_read(r, r.at, into, n, &r.error);
  *failed = r.error != 0;
  r.at += got;
  return got;
}

std::size_t read_file_at(std::uint64_t offset, unsigned char* buffer, std::size_t n,
                         void* context) {
  FileReader& r = *static_cast<FileReader*>(context);
  if (r.failed || offset >= r.length) return 0;
  if (n > r.length - offset) n = static_cast<std::size_t>(r.length - offset);
  if (offset + n <= r.start_size) {
    std::memcpy(buffer, r.start + offset, n);
    return n;
  }
  if (offset >= r.window_at && offset + n <= r.window_at + r.window_size) {
    std::memcpy(buffer, r.window + (offset - r.window_at), n);
    return n;
  }
  if (n >= kTableWindow) return read_bytes_at(&r, offset, buffer, n);
  // The bytes around a small read are the table's next ones, most likely.
  const std::uint64_t left = r.length - offset;
  const std::size_t want = left < kTableWindow ? static_cast<std::size_t>(left) : kTableWindow;
  r.window_size = 0;
  r.window_size = read_bytes_at(&r, offset, r.window, want);
  r.window_at = offset;
  const std::size_t got = n < r.window_size ? n : r.window_size;
  std::memcpy(buffer, r.window, got);
  return got;
}

// Only the file's start is looked at where it stands: the window moves with the next read.
const unsigned char* view_file_at(std::uint64_t offset, std::size_t n, void* context) {
  const FileReader& r = *static_cast<FileReader*>(context);
  return offset <= r.start_size && n <= r.start_size - offset ? r.start + offset : nullptr;
}

// One check's state, local to its call: what it found so far is in result.
struct Check {
  CheckSinks sinks;
  const Reader* reader;                       // the format's, or null
  const unsigned char* header;                // the scan's header copy: the file's, or the slice's
  int slice;                                  // the slice under scan, or -1 for the whole file
  std::uint64_t base;                         // where that scan began
  unsigned char file_start[kHeaderCopySize];  // a universal file's own first bytes
  bool area_seen[kMaxPrograms];  // whether each program's area was found (a slice is one)
  CheckResult result;
};

// The first of the slot's bytes at p that differs from the header, or kHeaderCopySize.
unsigned first_difference(const unsigned char* p, const unsigned char* header) {
  unsigned i = 0;
  while (i < kHeaderCopySize && p[i] == header[i]) ++i;
  return i;
}

// A Mach-O header's ncmds and sizeofcmds, which a first signature changes: it adds a load command.
constexpr unsigned kCountsAt = 16, kCountsEnd = 24;

// Whether a slot that differs from the header differs only in those.
bool differs_in_counts_only(const unsigned char* p, const unsigned char* header) {
  for (unsigned i = 0; i < kHeaderCopySize; ++i) {
    if (p[i] != header[i] && (i < kCountsAt || i >= kCountsEnd)) return false;
  }
  return true;
}

// Adds what only the check tells of an occurrence, its section and role, and whether it stands
// elsewhere, to what the scan makes of it, and passes it on.
bool judge(const Sighted& s, void* context) {
  Check& c = *static_cast<Check*>(context);
  ProgramScan& v = c.slice < 0 ? c.result.scan : c.result.slices[c.slice];
  const ProgramMap& map = *c.result.map;
  const std::uint64_t at = c.base + s.at;
  Finding f = {at, s.sighting, kHeaderCopySize, false, -1, Role::none, c.base};
  if (s.sighting == Sighting::slot || s.sighting == Sighting::slot_past_end) v.first_seen = at;
  if (s.sighting == Sighting::slot) f.first_difference = first_difference(s.slot, c.header);
  if (map.count > 0) f.section = section_at(map, at);
  const std::size_t wards = c.slice < 0 ? map.wards : map.program[c.slice].wards;
  if (wards > 0) {
    // The program finds its area by the section's name, so no other marker is taken for it (and
    // none is, where that section has no bytes). Each slice of a universal file is a program of
    // its own, with its own area.
    const int program = c.slice >= 0 ? c.slice : f.section >= 0 ? map.list[f.section].program : -1;
    const int area_section = program >= 0 ? map.program[program].area : map.area;
    bool& seen = c.area_seen[program >= 0 ? program : 0];
    const bool area = area_section >= 0 && f.section == area_section && !seen;
    f.role = area ? Role::area : Role::decoy;
    if (area) seen = true;
    if (area && v.area_marker == kNoMarker) {
      v.area_marker = at;
      v.area_sighting = s.sighting;
    }
  } else if (s.sighting != Sighting::header && s.sighting != Sighting::slot &&
             s.sighting != Sighting::slot_past_end) {
    // A marker that overlaps the slot is overwritten by the inoculator, or holds header bytes;
    // markers are judged in file order, so one judged after the first starts after it.
    f.elsewhere = v.first_seen == kNoMarker || at >= v.first_seen + kMarkerSize + kHeaderCopySize;
  }
  if (s.sighting == Sighting::slot) {
    v.slot_held = true;
    v.slot_difference = f.first_difference;
    v.slot_section = f.section;
    v.slot_over = structure_under(map, at + kMarkerSize, kHeaderCopySize);
    v.slot_counts_only = is_macho(map.format) && f.first_difference < kHeaderCopySize &&
                         differs_in_counts_only(s.slot, c.header);
    v.slot_file_start = c.slice >= 0 && first_difference(s.slot, c.file_start) == kHeaderCopySize;
  }
  if (f.elsewhere && v.elsewhere++ == 0) v.first_elsewhere = at;
  c.sinks.finding(f, c.sinks.context);
  return true;
}

// Makes the result the judged program's: the whole file's, or a slice's.
void judge_as(int slice, CheckResult* r) {
  const ProgramMap& map = *r->map;
  r->slice = slice;
  if (slice >= 0) r->scan = r->slices[slice];
  r->wards = slice < 0 ? map.wards : map.program[slice].wards;
  r->area = slice < 0 ? map.area : map.program[slice].area;
}

void read_by_format(const unsigned char* p, std::size_t n, void* context) {
  Check& c = *static_cast<Check*>(context);
  c.reader->bytes(p, n, &c.result.facts);
}

// Whether the judged program's code signature, or for the whole file any, no longer holds.
bool signature_broken(const CheckResult& r) {
  if (r.slice < 0) return r.facts.broken >= 0;
  const SignatureState state = r.facts.macho.signature[r.slice].state;
  return state == SignatureState::stale || state == SignatureState::malformed;
}

// The rows of jabcheck(1), DECISIONS, from 3 on, in order: the first that holds is the file's.
Row row_of(const CheckResult& r) {
  const ProgramMap& map = *r.map;
  if (!r.scan.slot_held) return Row::no_slot;
  // A write over the file's own structure, or a slot that is not the program's area whole and
  // loaded, is one the program never passes: never inoculated, before jabset or after.
  if (r.scan.slot_over != nullptr) return Row::over_structure;
  if (is_macho(map.format) && table_unreadable(map.state)) return Row::macho_unreadable;
  if (r.wards > 1) return Row::several_areas;
  if (r.wards == 1) {
    if (r.scan.first_seen != r.scan.area_marker) return Row::decoy;
    const Section& ward = map.list[r.area];
    if (r.scan.area_marker + kMarkerSize + kHeaderCopySize > ward.offset + ward.size) {
      return Row::spills;
    }
    if (!ward.loaded) return Row::unloaded;
  }
  if (!slot_holds_header(r)) return Row::not_filled;
  // A signature that no longer holds is a program that macOS will not start (on arm64) or trust.
  if (signature_broken(r)) return Row::signature_broken;
  // Where the table says nothing, the area may be another marker than the one jabset fills.
  if (table_unreadable(map.state)) return Row::table_unreadable;
  return r.scan.elsewhere > 0 ? Row::ambiguous : Row::inoculated;
}

// Whether the file is judged slice by slice: a universal file read whole.
bool by_slices(const ProgramMap& map) {
  return map.format == TableFormat::macho_universal && map.state == TableState::read;
}

// A universal file's row: its worst slice's, of those that have an area, or a marker the scan
// sees, or a signature that no longer holds (macOS runs no such slice); the first of them in the
// table's order where two are as bad. With none, the first slice's: no slot.
void judge_slices(CheckResult* r) {
  const ProgramMap& map = *r->map;
  int worst = -1;
  Row worst_row = Row::no_slot;
  for (std::size_t k = 0; k < map.programs; ++k) {
    CheckResult slice = *r;
    judge_as(static_cast<int>(k), &slice);
    Row row = row_of(slice);
    const bool broken = signature_broken(slice);
    if (row == Row::no_slot && slice.scan.first_seen == kNoMarker && slice.wards == 0) {
      if (!broken) continue;
      row = Row::signature_broken;
    }
    if (worst < 0 || row_severity(row) > row_severity(worst_row)) {
      worst = static_cast<int>(k);
      worst_row = row;
    }
  }
  for (std::size_t k = 0; k < map.programs; ++k) r->scan_blocks += full_blocks(map.program[k].size);
  judge_as(worst, r);
  r->row = worst_row;
  if (worst_row == Row::signature_broken) r->facts.broken = worst;
}

// Ends a check whose read failed (read only: a failed close loses nothing).
CheckResult read_failed(Check* c, const FileReader& reader) {
  CheckResult& r = c->result;
  r.bytes_read = reader.read;
  r.row = Row::cannot_read;
  r.error = reader.error;
  if (reader.memory == nullptr) close_read_handle(reader.h);
  return r;
}

// Ends a check that read the whole file: its row, then the judged sink with the file's bytes,
// then the close.
CheckResult end_check(Check* c, FileReader* reader) {
  CheckResult& r = c->result;
  r.bytes_read = reader->read;
  r.read = ReadExtent::all;
  if (by_slices(*r.map)) {
    judge_slices(&r);
  } else {
    judge_as(-1, &r);
    r.row = row_of(r);
    r.scan_blocks = full_blocks(r.length);
  }
  if (c->sinks.judged != nullptr) {
    reader->length = r.length;
    const FileAt bytes = {read_file_at, reader, r.length, view_file_at};
    c->sinks.judged(&bytes, r, c->sinks.context);
  }
  if (reader->memory == nullptr) close_read_handle(reader->h);
  return r;
}

// A slice's scan reads on from where it stands to the slice's end, no further.
struct SliceReader {
  FileReader* file;
  std::uint64_t at, end;
};

std::size_t read_slice_on(unsigned char* into, std::size_t n, void* context, bool* failed) {
  SliceReader& s = *static_cast<SliceReader*>(context);
  if (n > s.end - s.at) n = static_cast<std::size_t>(s.end - s.at);
  const std::size_t got = read_bytes_at(s.file, s.at, into, n);
  *failed = s.file->failed;
  s.at += got;
  return got;
}

// Scans each slice of a universal file as the thin program it was: its own first bytes its
// header, its blocks counted from them, its tail its own; in file order, so that the findings
// are. A slice the file no longer holds whole (it shrank while read) is judged on what it held.
// False when a read fails.
bool scan_slices(Check* c, FileReader* file, CheckSpace* space) {
  const ProgramMap& map = *c->result.map;
  int order[kMaxPrograms];
  for (std::size_t k = 0; k < map.programs; ++k) {
    std::size_t j = k;
    for (; j > 0 && map.program[order[j - 1]].offset > map.program[k].offset; --j) {
      order[j] = order[j - 1];
    }
    order[j] = static_cast<int>(k);
  }
  unsigned char* const start = scan_start(space->scan.bytes);
  const std::size_t want = first_read_size(kCheckReadBlocks);
  // A file that the first read held whole is scanned where it lies, and stays there for the
  // signatures' check; else each slice is read into the scan's space, in the start's place.
  const bool held = file->start_size < want;
  if (!held) file->start_size = 0;
  for (std::size_t i = 0; i < map.programs; ++i) {
    const Program& slice = map.program[order[i]];
    ScanResult scanned;
    c->header = scanned.header;
    c->slice = order[i];
    c->base = slice.offset;
    if (held) {
      // The map's reader found every slice within the file's length, which the start is.
      scan_held(file->start + slice.offset, static_cast<std::size_t>(slice.size),
                {judge, nullptr, c}, &scanned);
      continue;
    }
    const std::size_t ask = slice.size < want ? static_cast<std::size_t>(slice.size) : want;
    const std::size_t got = read_bytes_at(file, slice.offset, start, ask);
    if (file->failed) return false;
    SliceReader on = {file, slice.offset + got, slice.offset + slice.size};
    scan_given({read_slice_on, &on}, space->scan.bytes, kCheckReadBlocks, got, {judge, nullptr, c},
               &scanned);
    if (scanned.end == ScanEnd::read_failed) return false;
  }
  return true;
}

}  // namespace

int row_severity(Row row) {
  switch (row) {
    case Row::cannot_open:
    case Row::cannot_read:
      return 4;
    case Row::no_slot:
      return 2;
    case Row::table_unreadable:
    case Row::ambiguous:
      return 1;
    case Row::inoculated:
      return 0;
    case Row::over_structure:
    case Row::macho_unreadable:
    case Row::several_areas:
    case Row::decoy:
    case Row::spills:
    case Row::unloaded:
    case Row::not_filled:
    case Row::signature_broken:
      break;
  }
  return 3;
}

namespace {

// The check of a file opened by its name, or held in memory (held), of length bytes as it opened.
CheckResult check_source(const char* name, const unsigned char* held, std::uint64_t size,
                         const CheckSinks& sinks, CheckSpace* space) {
  ProgramMap& map = space->map;
  start_map(&map);
  map.state = TableState::unreadable;
  Check c = {};
  c.sinks = sinks;
  CheckResult& r = c.result;
  r.read = ReadExtent::none;
  r.map = &map;
  r.slice = r.area = -1;
  r.facts.broken = -1;
  std::uint64_t length = size;
  const ReadHandle h = held != nullptr ? kNoHandle : open_regular_to_read(name, &r.error, &length);
  if (h == kNoHandle && held == nullptr) {
    r.row = Row::cannot_open;
    return r;
  }
  r.read = ReadExtent::part;

  // The file's start first, in the scan's space, with one read: for most programs the whole
  // file, whose headers and table are then read from memory. A file shorter than that read is
  // asked for the bytes it held as it opened, no more, so that the read ends without another to
  // find the end; the check then takes those for the whole file. A length of 0 is read all the
  // same: the system's own files (/proc) say 0 and hold bytes, or fail to be read.
  unsigned char* const start = scan_start(space->scan.bytes);
  const std::size_t want = first_read_size(kCheckReadBlocks);
  const std::size_t ask = length > 0 && length < want ? static_cast<std::size_t>(length) : want;
  FileReader file = {h, held, start, 0, space->window, 0, 0, 0, 0, length, 0, false, 0};
  const std::size_t got = read_bytes_at(&file, 0, start, ask);
  file.start_size = got;
  file.length = got == want && length >= got ? length : got;
  file.at = got;
  const FileAt at = {read_file_at, &file, file.length, view_file_at};
  c.reader = file.failed ? nullptr : read_program(at, &map, &r.facts);
  if (file.failed) forget_table(&map, TableState::unreadable);
  sinks.map(map, sinks.context);
  if (file.failed) return read_failed(&c, file);

  // The scan from the file's start, which the space holds; the judge compares each slot with
  // the scan's header copy, taken before any marker is found. A universal file's slices are
  // scanned each on its own instead (its table of slices belongs to none of its programs).
  if (by_slices(map)) {
    std::memcpy(c.file_start, start, got < kHeaderCopySize ? got : kHeaderCopySize);
    if (!scan_slices(&c, &file, space)) return read_failed(&c, file);
    r.length = file.length;
  } else {
    ScanResult scanned;
    c.header = scanned.header;
    c.slice = -1;
    const bool bytes = c.reader != nullptr && c.reader->bytes != nullptr;
    scan_given({read_on, &file}, space->scan.bytes, kCheckReadBlocks, got,
               {judge, bytes ? read_by_format : nullptr, &c}, &scanned);
    r.length = scanned.read;
    file.read += scanned.read - got;
    if (scanned.end == ScanEnd::read_failed) {
      file.failed = true;
      return read_failed(&c, file);
    }
  }

  // What the format tells of the whole file, working in the scan's space, which it no longer
  // needs. A file shorter than the first read is all in that space still (the scan read no more):
  // the room is then taken past it, where it fits, or the start is read again.
  unsigned char* room = space->scan.bytes;
  unsigned char* const space_end = space->scan.bytes + sizeof space->scan.bytes;
  static_assert(sizeof space->scan.bytes >= kSignatureRoom, "the scan's space holds a page's");
  if (file.start_size == got && got < want && start + got <= space_end - kSignatureRoom) {
    room = space_end - kSignatureRoom;
  } else {
    file.start_size = 0;
  }
  if (c.reader != nullptr && c.reader->after != nullptr) {
    c.reader->after(at, map, r.length, room, &r.facts);
    if (file.failed) return read_failed(&c, file);
  }
  return end_check(&c, &file);
}

}  // namespace

CheckResult check_file(const char* name, const CheckSinks& sinks, CheckSpace* space) {
  return check_source(name, nullptr, 0, sinks, space);
}

CheckResult check_bytes(const unsigned char* bytes, std::uint64_t size, const CheckSinks& sinks,
                        CheckSpace* space) {
  static const unsigned char kNone[1] = {0};
  return check_source(nullptr, size > 0 ? bytes : kNone, size, sinks, space);
}
