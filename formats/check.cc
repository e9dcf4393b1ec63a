#include "formats/check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The file as the section reader reads it, before the scan: at any offset up to its length, the
// stream moved there from where it stands; never past the file's end, which no read can reach.
struct TableReader {
  std::FILE* f;
  std::uint64_t length;  // the file's
  std::uint64_t at;      // where the stream stands
  std::uint64_t read;    // the bytes read
  bool failed;
  int error;  // why, when it failed
};

std::size_t read_for_table(std::uint64_t offset, unsigned char* buffer, std::size_t n,
                           void* context) {
  TableReader& r = *static_cast<TableReader*>(context);
  if (r.failed || offset > r.length) return 0;
  if (offset != r.at) {
    if (seek_from_here(r.f, static_cast<std::int64_t>(offset - r.at)) != 0) {
      r.failed = true;
      r.error = errno;
      return 0;
    }
    r.at = offset;
  }
  const std::size_t got = std::fread(buffer, 1, n, r.f);
  r.at += got;
  r.read += got;
  if (got < n && std::ferror(r.f) != 0) {
    r.failed = true;
    r.error = errno;
  }
  std::clearerr(r.f);
  return got;
}

// One check's state, local to its call: what it found so far is in result.
struct Check {
  CheckSinks sinks;
  const unsigned char* header;  // the scan's header copy
  std::uint64_t pe_sum;
  bool area_seen[kMaxSlices];  // whether each slice's area (the file's, but for Mach-O) was found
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
  const Sections& sections = *r.sections;
  Finding f = {s.at, s.sighting, kHeaderCopySize, false, -1, Role::none};
  if (s.sighting == Sighting::slot || s.sighting == Sighting::slot_past_end) r.first_seen = s.at;
  if (s.sighting == Sighting::slot) f.first_difference = first_difference(s.slot, c.header);
  if (sections.count > 0) f.section = section_at(sections, s.at);
  if (sections.wards > 0) {
    // The program finds its area by the section's name, so no other marker is taken for it (and
    // none is, where that section has no bytes). Each slice of a universal file is a program of
    // its own, with its own area.
    const int slice = f.section >= 0 ? sections.list[f.section].slice : -1;
    const int area_section = slice >= 0 ? sections.slice[slice].area : sections.area;
    bool& seen = c.area_seen[slice >= 0 ? slice : 0];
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
    r.slot_over = structure_under(sections, s.at + kMarkerSize, kHeaderCopySize);
  }
  if (f.elsewhere && r.elsewhere++ == 0) r.first_elsewhere = s.at;
  c.sinks.finding(f, c.sinks.context);
  return true;
}

// A PE file's checksum is summed over every byte, from the file's start, as the scan reads it.
void sum_for_pe(const unsigned char* p, std::size_t n, void* context) {
  add_to_pe_sum(&static_cast<Check*>(context)->pe_sum, p, n);
}

AreaVerdict area_verdict_of(const CheckResult& r) {
  const Sections& sections = *r.sections;
  if (sections.wards == 0) return AreaVerdict::no_section;
  if (sections.wards > 1) return AreaVerdict::several;
  if (!r.slot_held) {
    return r.area_marker == kNoMarker ? AreaVerdict::missing : AreaVerdict::unseen;
  }
  if (r.first_seen != r.area_marker) return AreaVerdict::decoy_first;
  const Section& ward = sections.list[sections.area];
  if (r.area_marker + kMarkerSize + kHeaderCopySize > ward.offset + ward.size) {
    return AreaVerdict::spills;
  }
  return ward.loaded ? AreaVerdict::filled : AreaVerdict::unloaded;
}

CheckOutcome outcome_of(const CheckResult& r) {
  if (!r.slot_held) return CheckOutcome::no_slot;
  // A write over the file's own structure, or a slot that is not the program's area whole and
  // loaded, is one the program never passes: never inoculated, before jabset or after. A
  // signature that no longer holds is a program that macOS will not start (on arm64) or trust.
  if (r.slot_over != nullptr ||
      (r.area_verdict != AreaVerdict::no_section && r.area_verdict != AreaVerdict::filled) ||
      !slot_holds_header(r) || r.stale_slice >= 0) {
    return CheckOutcome::not_inoculated;
  }
  return r.elsewhere > 0 ? CheckOutcome::ambiguous : CheckOutcome::inoculated;
}

// Each slice's code signature, read through the table's reader from where the scan left the
// stream, into the scan's room, which it no longer needs.
void check_signatures(TableReader* table, unsigned char* room, CheckResult* r) {
  const Sections& sections = *r->sections;
  for (std::size_t k = 0; k < sections.slices; ++k) {
    r->signatures[k] = check_signature({read_for_table, table}, sections.slice[k], room);
    const SignatureState state = r->signatures[k].state;
    if (r->stale_slice < 0 &&
        (state == SignatureState::stale || state == SignatureState::malformed)) {
      r->stale_slice = static_cast<int>(k);
    }
  }
}

}  // namespace

CheckResult check_file(const char* name, const CheckSinks& sinks, CheckSpace* space) {
  Sections& sections = space->sections;
  sections.format = TableFormat::none;
  sections.state = TableState::unreadable;
  sections.count = 0;
  sections.area = -1;
  sections.wards = 0;
  sections.spans = 0;
  sections.slices = 0;
  Check c = {};
  c.sinks = sinks;
  CheckResult& r = c.result;
  r.read = ReadExtent::none;
  r.sections = &sections;
  r.first_elsewhere = r.first_seen = r.area_marker = kNoMarker;
  r.slot_difference = kHeaderCopySize;
  r.slot_section = -1;
  r.stale_slice = -1;
  std::FILE* f = open_regular_file(name, false, &r.error);
  if (f == nullptr) {
    r.outcome = CheckOutcome::open_failed;
    return r;
  }
  r.read = ReadExtent::part;
  std::setvbuf(f, nullptr, _IONBF, 0);

  // The headers and the section table first, where the format places them; then the scan from
  // the file's start. A file whose table could not be read is not judged: its area's section may
  // be what was missed.
  TableReader table = {f, 0, 0, 0, false, 0};
  if (!file_length(f, &table.length)) {
    table.failed = true;
    table.error = errno;
  }
  read_sections({read_for_table, &table}, &table.failed, &sections, &r.pe);
  // A thin Mach-O file's program is the whole file.
  if (sections.slices == 1 && sections.format != TableFormat::macho_universal) {
    sections.slice[0].size = table.length;
  }
  if (!table.failed && table.at != 0 &&
      seek_from_here(f, -static_cast<std::int64_t>(table.at)) != 0) {
    table.failed = true;
    table.error = errno;
  }
  sinks.sections(sections, sinks.context);
  r.bytes_read = table.read;
  if (table.failed) {
    r.error = table.error;
    std::fclose(f);
    r.outcome = CheckOutcome::read_failed;
    return r;
  }

  // The judge compares each slot with the scan's header copy, read before any marker is found.
  ScanResult scanned;
  c.header = scanned.header;
  scan_stream(f, &space->scan, {judge, pe_header_told(r.pe) ? sum_for_pe : nullptr, &c}, &scanned);
  const int error = errno;
  r.length = scanned.read;
  r.bytes_read += scanned.read;
  if (scanned.end == ScanEnd::read_failed) {
    std::fclose(f);  // read only: a failed close loses nothing
    r.error = error;
    r.outcome = CheckOutcome::read_failed;
    return r;
  }
  if (sections.slices > 0) {
    table.at = scanned.read;
    table.read = 0;
    static_assert(sizeof space->scan.bytes >= kSignatureRoom, "the scan's room holds a page's");
    check_signatures(&table, space->scan.bytes, &r);
    r.bytes_read += table.read;
    if (table.failed) {
      std::fclose(f);
      r.error = table.error;
      r.outcome = CheckOutcome::read_failed;
      return r;
    }
  }
  r.read = ReadExtent::all;
  if (pe_header_told(r.pe)) r.pe_checksum = pe_checksum(c.pe_sum, r.length, r.pe);
  r.area_verdict = area_verdict_of(r);
  r.outcome = outcome_of(r);
  if (sinks.judged != nullptr) sinks.judged(f, r, sinks.context);
  std::fclose(f);
  return r;
}
