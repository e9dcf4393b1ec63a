// The text report: lines, each the file's name, a tab and what it says; --quiet's, the outcome line
// of each file whose status is not 0, and nothing else.
#include "app/jabcheck/form.h"
#include "inoculation/layout.h"

namespace {

void begin_line(FileReport* r) {
  put_line_name_parts(r->out, r->parts, r->part_count);
  put(r->out, "\t");
}

void end_line(Buffer* out) {
  put(out, "\n");
  flush(out);
}

// A file's outcome line.
void put_outcome_line(FileReport* r, const Verdict& v) {
  begin_line(r);
  put(r->out, "outcome ");
  put(r->out, kStatusFacts[v.status].word);
  put(r->out, ": ");
  put(r->out, v.reason);
  end_line(r->out);
}

// Whether a marker lies in a scan block, so that the report names the block and where in it:
// the header and the tail are none.
bool in_a_block(const Finding& f) {
  return f.sighting != Sighting::header && f.sighting != Sighting::tail;
}

void put_map_line(FileReport* r) {
  const ProgramMap& map = *r->map;
  begin_line(r);
  const char* format = format_row(map.format).word;
  put(r->out, map.state == TableState::read ? "sections" : "sections none");
  if (format != nullptr) {
    put(r->out, " format=");
    put(r->out, format);
  }
  if (map.state == TableState::read) {
    put(r->out, " count=");
    put_number(r->out, map.count);
    put(r->out, " area=");
    const char* area = area_name(map);
    if (area != nullptr) {
      put_section_name(r->out, area, false);
    } else {
      put(r->out, "none");
    }
  } else {
    put(r->out, " why=");
    put(r->out, state_word(map.state));
    // Quoted as a name is: one field, however many words.
    const char* detail = table_detail(map);
    if (detail != nullptr) {
      put(r->out, " detail=\"");
      put(r->out, detail);
      put(r->out, "\"");
    }
  }
  end_line(r->out);
}

void put_finding_line(FileReport* r, const Finding& f) {
  Buffer* out = r->out;
  begin_line(r);
  put(out, f.sighting == Sighting::slot ? "slot marker=" : "other marker=");
  put_number(out, f.marker);
  if (in_a_block(f)) {
    put(out, " block=");
    put_number(out, block_of(f.marker - f.scan_base));
    put(out, " offset=");
    put_number(out, offset_in_block(f.marker - f.scan_base));
  }
  if (f.sighting != Sighting::slot) {
    put(out, " why=");
    put(out, words_of(f.sighting).word);
  } else {
    put(out, " slot=");
    put_number(out, f.marker + kMarkerSize);
    put(out, holds_header(f) ? " header=held" : " header=not-held differs-at=");
    if (!holds_header(f)) put_number(out, f.first_difference);
  }
  const ProgramMap& map = *r->map;
  if (map.state == TableState::read) {
    put(out, " section=");
    if (f.section >= 0) {
      const Section& section = map.list[f.section];
      put_section_name(out, section.name, false);
      put(out, section.loaded ? " loaded=yes" : " loaded=no");
      if (map.format == TableFormat::macho_universal) {
        put(out, " slice=");
        put(out, map.program[section.program].name);
      }
    } else {
      put(out, "none");
    }
  }
  if (f.role != Role::none) {
    put(out, " role=");
    put(out, role_word(f.role));
  }
  end_line(r->out);
}

const char* signature_words(Signature s) {
  switch (s) {
    case Signature::inside:
      return " signed=yes";
    case Signature::past_end:
      return " signed=no certificates=past-end";
    case Signature::none:
      break;
  }
  return " signed=no";
}

// A Mach-O file's programs, each on a line: its processor, where it lies, and its signature.
void put_macho_lines(FileReport* r, const CheckResult& result) {
  const ProgramMap& map = *result.map;
  if (!is_macho(map.format)) return;
  for (std::size_t k = 0; k < map.programs; ++k) {
    const Program& program = map.program[k];
    const SignatureCheck& c = result.facts.macho.signature[k];
    begin_line(r);
    put(r->out, "macho arch=");
    put(r->out, program.name);
    put(r->out, " offset=");
    put_number(r->out, program.offset);
    put(r->out, " size=");
    put_number(r->out, program.size);
    put(r->out, " signature=");
    put(r->out, signature_word(c.state));
    if (c.state == SignatureState::stale) {
      put(r->out, " page=");
      put_number(r->out, c.first_stale);
      put(r->out, " at=");
      put_number(r->out, program.offset + c.first_stale * c.page_size);
    }
    end_line(r->out);
  }
}

// The text report: the map's line and each finding's as they come, then the file's programs,
// its PE line and its outcome; a summary of several files at the end.
class TextForm : public ReportForm {
 public:
  void map(FileReport* file) override { put_map_line(file); }
  void finding(FileReport* file, const Finding& f) override { put_finding_line(file, f); }
  void file_end(FileReport* r, const Verdict& v) override {
    if (v.result->read == ReadExtent::all) put_macho_lines(r, *v.result);
    if (v.pe_told) {
      begin_line(r);
      put(r->out, "pe checksum=");
      put(r->out, v.checksum);
      put(r->out, signature_words(signature_of(v.result->facts.pe.headers, v.result->length)));
      end_line(r->out);
    }
    put_outcome_line(r, v);
  }
  void end(RunTally* run, int) override {
    if (run->files == 1 && !run->archives) return;
    put(run->out, "summary files=");
    put_number(run->out, static_cast<std::uint64_t>(run->files));
    // Each outcome's count, in the summary's order.
    for (int place = 0; place < kStatuses; ++place) {
      const int status = status_of_place(place);
      put(run->out, " ");
      put(run->out, kStatusFacts[status].word);
      put(run->out, "=");
      put_number(run->out, static_cast<std::uint64_t>(run->counts[status]));
    }
    if (run->archives) {
      put(run->out, " archives=");
      put_number(run->out, static_cast<std::uint64_t>(run->archives_read));
      std::uint64_t skipped = 0;
      for (const std::uint64_t n : run->skipped) skipped += n;
      put(run->out, " skipped=");
      put_number(run->out, skipped);
    }
    end_line(run->out);
  }
  bool by_line() const override { return true; }
};

// --quiet: the outcome line of each file whose status is not 0, and nothing else.
class QuietForm : public ReportForm {
 public:
  void file_end(FileReport* file, const Verdict& v) override {
    if (v.status != kStatusInoculated) put_outcome_line(file, v);
  }
  bool by_line() const override { return true; }
};

}  // namespace

ReportForm* text_form() {
  static TextForm form;
  return &form;
}

ReportForm* quiet_form() {
  static QuietForm form;
  return &form;
}
