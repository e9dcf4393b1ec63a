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
  const unsigned char* start;  // the file's first start_size bytes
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

// Reads n bytes at offset from the file.
std::size_t read_bytes_at(FileReader* r, std::uint64_t offset, unsigned char* buffer,
                          std::size_t n) {
  const std::size_t got = read_at(r->h, offset, buffer, n, &r->error);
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
  const std::size_t got = read_at(r.h, r.at, into, n, &r.error);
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
  const Reader* reader;          // the format's, or null
  const unsigned char* header;   // the scan's header copy
  bool area_seen[kMaxPrograms];  // whether each program's area was found
  CheckResult result;
};

// The first of the slot's bytes at p that differs from the header, or kHeaderCopySize.
unsigned first_difference(const unsigned char* p, const unsigned char* header) {
  unsigned i = 0;
  while (i < kHeaderCopySize && p[i] == header[i]) ++i;
  return i;
}

// Adds what only the check tells of an occurrence, its section and role, and whether it stands
// elsewhere, to what the scan makes of it, and passes it on.
bool judge(const Sighted& s, void* context) {
  Check& c = *static_cast<Check*>(context);
  CheckResult& r = c.result;
  const ProgramMap& map = *r.map;
  Finding f = {s.at, s.sighting, kHeaderCopySize, false, -1, Role::none};
  if (s.sighting == Sighting::slot || s.sighting == Sighting::slot_past_end) r.first_seen = s.at;
  if (s.sighting == Sighting::slot) f.first_difference = first_difference(s.slot, c.header);
  if (map.count > 0) f.section = section_at(map, s.at);
  if (map.wards > 0) {
    // The program finds its area by the section's name, so no other marker is taken for it (and
    // none is, where that section has no bytes). Each slice of a universal file is a program of
    // its own, with its own area.
    const int program = f.section >= 0 ? map.list[f.section].program : -1;
    const int area_section = program >= 0 ? map.program[program].area : map.area;
    bool& seen = c.area_seen[program >= 0 ? program : 0];
    const bool area = area_section >= 0 && f.section == area_section && !seen;
    f.role = area ? Role::area : Role::decoy;
    if (area) seen = true;
    if (area && r.area_marker == kNoMarker) {
      r.area_marker = s.at;
      r.area_sighting = s.sighting;
    }
  } else if (s.sighting != Sighting::header && s.sighting != Sighting::slot &&
             s.sighting != Sighting::slot_past_end) {
    // A marker that overlaps the slot is overwritten by the inoculator, or holds header bytes;
    // markers are judged in file order, so one judged after the first starts after it.
    f.elsewhere = r.first_seen == kNoMarker || s.at >= r.first_seen + kMarkerSize + kHeaderCopySize;
  }
  if (s.sighting == Sighting::slot) {
    r.slot_held = true;
    r.slot_difference = f.first_difference;
    r.slot_section = f.section;
    r.slot_over = structure_under(map, s.at + kMarkerSize, kHeaderCopySize);
  }
  if (f.elsewhere && r.elsewhere++ == 0) r.first_elsewhere = s.at;
  c.sinks.finding(f, c.sinks.context);
  return true;
}

void read_by_format(const unsigned char* p, std::size_t n, void* context) {
  Check& c = *static_cast<Check*>(context);
  c.reader->bytes(p, n, &c.result.facts);
}

// The rows of jabcheck(1), DECISIONS, from 3 on, in order: the first that holds is the file's.
Row row_of(const CheckResult& r) {
  const ProgramMap& map = *r.map;
  if (!r.slot_held) return Row::no_slot;
  // A write over the file's own structure, or a slot that is not the program's area whole and
  // loaded, is one the program never passes: never inoculated, before jabset or after.
  if (r.slot_over != nullptr) return Row::over_structure;
  if (is_macho(map.format) && table_unreadable(map.state)) return Row::macho_unreadable;
  if (map.wards > 1) return Row::several_areas;
  if (map.wards == 1) {
    if (r.first_seen != r.area_marker) return Row::decoy;
    const Section& ward = map.list[map.area];
    if (r.area_marker + kMarkerSize + kHeaderCopySize > ward.offset + ward.size) {
      return Row::spills;
    }
    if (!ward.loaded) return Row::unloaded;
  }
  if (!slot_holds_header(r)) return Row::not_filled;
  // A signature that no longer holds is a program that macOS will not start (on arm64) or trust.
  if (r.facts.broken >= 0) return Row::signature_broken;
  // Where the table says nothing, the area may be another marker than the one jabset fills.
  if (table_unreadable(map.state)) return Row::table_unreadable;
  return r.elsewhere > 0 ? Row::ambiguous : Row::inoculated;
}

// Ends a check whose read failed (read only: a failed close loses nothing).
CheckResult read_failed(Check* c, const FileReader& reader) {
  CheckResult& r = c->result;
  r.bytes_read = reader.read;
  r.row = Row::cannot_read;
  r.error = reader.error;
  close_read_handle(reader.h);
  return r;
}

// Ends a check that read the whole file: its row, then the judged sink with the file's bytes,
// then the close.
CheckResult end_check(Check* c, FileReader* reader) {
  CheckResult& r = c->result;
  r.bytes_read = reader->read;
  r.read = ReadExtent::all;
  r.row = row_of(r);
  if (c->sinks.judged != nullptr) {
    reader->length = r.length;
    const FileAt bytes = {read_file_at, reader, r.length, view_file_at};
    c->sinks.judged(&bytes, r, c->sinks.context);
  }
  close_read_handle(reader->h);
  return r;
}

}  // namespace

CheckResult check_file(const char* name, const CheckSinks& sinks, CheckSpace* space) {
  ProgramMap& map = space->map;
  start_map(&map);
  map.state = TableState::unreadable;
  Check c = {};
  c.sinks = sinks;
  CheckResult& r = c.result;
  r.read = ReadExtent::none;
  r.map = &map;
  r.first_elsewhere = r.first_seen = r.area_marker = kNoMarker;
  r.slot_difference = kHeaderCopySize;
  r.slot_section = -1;
  r.facts.broken = -1;
  std::uint64_t length = 0;
  const ReadHandle h = open_regular_to_read(name, &r.error, &length);
  if (h == kNoHandle) {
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
  FileReader file = {h, start, 0, space->window, 0, 0, 0, 0, length, 0, false, 0};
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
  // the scan's header copy, taken before any marker is found.
  ScanResult scanned;
  c.header = scanned.header;
  const bool bytes = c.reader != nullptr && c.reader->bytes != nullptr;
  scan_given({read_on, &file}, space->scan.bytes, kCheckReadBlocks, got,
             {judge, bytes ? read_by_format : nullptr, &c}, &scanned);
  r.length = scanned.read;
  file.read += scanned.read - got;
  if (scanned.end == ScanEnd::read_failed) {
    file.failed = true;
    return read_failed(&c, file);
  }

  // What the format tells of the whole file, working in the scan's space, which it no longer
  // needs. A file shorter than the first read is all in that space still (the scan read no more):
  // the room is then taken past it, where it fits, or the start is read again.
  unsigned char* room = space->scan.bytes;
  unsigned char* const space_end = space->scan.bytes + sizeof space->scan.bytes;
  static_assert(sizeof space->scan.bytes >= kSignatureRoom, "the scan's space holds a page's");
  if (got < want && start + got <= space_end - kSignatureRoom) {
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
