// --json: one document, its file objects in the names' order. The document's own members are
// written by the run's writer; each file's object by its worker's, into the file's report.
#include <memory>
#include <new>

#include "app/jabcheck/form.h"
#include "app/jabcheck/json_writer.h"
#include "inoculation/layout.h"

#ifndef JABSET_VERSION
// Must stay a string literal: json_begin joins it to the literals on either side of it at compile
// time.
#define JABSET_VERSION "unknown"
#endif

namespace {

// How far in each level of the document stands, where its members begin lines.
constexpr int kTop = 2;
constexpr int kFile = 4;
constexpr int kFileMember = 6;
constexpr int kMarker = 8;
constexpr int kProgram = 16;  // under the first, after "macho": [

// Each value, or null where the document has none.
void word_or_null(JsonWriter* w, const char* word) {
  if (word != nullptr) {
    w->word(word);
  } else {
    w->null();
  }
}

void number_or_null(JsonWriter* w, bool has, std::uint64_t n) {
  if (has) {
    w->number(n);
  } else {
    w->null();
  }
}

void boolean_or_null(JsonWriter* w, bool has, bool b) {
  if (has) {
    w->boolean(b);
  } else {
    w->null();
  }
}

void section_or_null(JsonWriter* w, const char* name) {
  if (name != nullptr) {
    put_section_name(w->out(), name, true);
  } else {
    w->null();
  }
}

void put_marker(JsonWriter* w, const ProgramMap& map, const Finding& f) {
  w->element(kMarker);
  w->open_object();
  w->key("offset");
  w->number(f.marker);
  w->key("block");
  const bool in_a_block = f.sighting != Sighting::header && f.sighting != Sighting::tail;
  number_or_null(w, in_a_block, block_of(f.marker - f.scan_base));
  w->key("block_offset");
  number_or_null(w, in_a_block, offset_in_block(f.marker - f.scan_base));
  w->key("use");
  w->word(words_of(f.sighting).word);
  w->key("elsewhere");
  w->boolean(f.elsewhere);
  w->key("why");
  w->word(words_of(f.sighting).why);
  const Section* section = f.section >= 0 ? &map.list[f.section] : nullptr;
  w->key("section");
  section_or_null(w, section != nullptr ? section->name : nullptr);
  w->key("loaded");
  boolean_or_null(w, section != nullptr, section != nullptr && section->loaded);
  w->key("slice");
  const bool sliced = f.section >= 0 && map.format == TableFormat::macho_universal;
  word_or_null(w, sliced ? map.program[map.list[f.section].program].name : nullptr);
  w->key("role");
  word_or_null(w, role_word(f.role));
  w->close();
}

// The slot that a program's scan saw, its first byte that differs from the program's header;
// null for none.
void put_slot_of(JsonWriter* w, const ProgramScan& scan) {
  if (!scan.slot_held) {
    w->null();
    return;
  }
  w->open_object();
  w->key("marker");
  w->number(scan.first_seen);
  w->key("offset");
  w->number(scan.first_seen + kMarkerSize);
  const bool held = scan.slot_difference == kHeaderCopySize;
  w->key("holds_header");
  w->boolean(held);
  w->key("first_difference");
  number_or_null(w, !held, scan.slot_difference);
  w->close();
}

void put_slot(JsonWriter* w, const CheckResult& result) {
  w->key("slot", kFileMember);
  put_slot_of(w, result.scan);
}

void put_sections(JsonWriter* w, const ProgramMap* map) {
  w->key("sections", kFileMember);
  if (map == nullptr) {
    w->null();
    return;
  }
  const bool read = map->state == TableState::read;
  w->open_object();
  w->key("format");
  word_or_null(w, format_row(map->format).word);
  w->key("read");
  w->boolean(read);
  w->key("why");
  word_or_null(w, read ? nullptr : state_word(map->state));
  w->key("detail");
  const char* detail = read ? nullptr : table_detail(*map);
  if (detail != nullptr) {
    w->string(detail);
  } else {
    w->null();
  }
  w->key("count");
  w->number(read ? map->count : 0);
  w->key("area");
  section_or_null(w, read ? area_name(*map) : nullptr);
  w->close();
}

void put_pe(JsonWriter* w, const Verdict& v) {
  w->key("pe", kFileMember);
  if (!v.pe_told) {
    w->null();
    return;
  }
  const CheckResult& result = *v.result;
  w->open_object();
  w->key("checksum");
  w->word(v.checksum);
  w->key("stored");
  w->number(result.facts.pe.headers.stored);
  w->key("computed");
  w->number(result.facts.pe.computed);
  const Signature s = signature_of(result.facts.pe.headers, result.length);
  w->key("signed");
  w->boolean(s == Signature::inside);
  w->key("certificates");
  word_or_null(w, s == Signature::inside     ? "inside"
                  : s == Signature::past_end ? "past-end"
                                             : nullptr);
  w->close();
}

void put_macho(JsonWriter* w, const CheckResult& result, const ProgramMap* map) {
  w->key("macho", kFileMember);
  if (result.read != ReadExtent::all || map == nullptr || !is_macho(map->format) ||
      map->programs == 0) {
    w->null();
    return;
  }
  w->open_array();
  for (std::size_t k = 0; k < map->programs; ++k) {
    const Program& program = map->program[k];
    const SignatureCheck& c = result.facts.macho.signature[k];
    const bool stale = c.state == SignatureState::stale;
    w->element(k == 0 ? JsonWriter::kSameLine : kProgram);
    w->open_object();
    w->key("arch");
    w->word(program.name);
    w->key("offset");
    w->number(program.offset);
    w->key("size");
    w->number(program.size);
    w->key("signature");
    w->word(signature_word(c.state));
    w->key("stale_page");
    number_or_null(w, stale, c.first_stale);
    w->key("stale_at");
    number_or_null(w, stale, program.offset + c.first_stale * c.page_size);
    // A universal file's slices are each scanned as the thin program they were.
    w->key("slot");
    const bool sliced =
        map->format == TableFormat::macho_universal && map->state == TableState::read;
    put_slot_of(w, sliced ? result.slices[k] : result.scan);
    w->close();
  }
  w->close();
}

// The document's form.
constexpr std::uint64_t kFormatVersion = 1;

// A name: as a JSON string, and its bytes in hex beside it when it is no UTF-8 (the string then
// holds U+FFFD for them).
void put_name(JsonWriter* w, const char* name) {
  w->key("name");
  if (w->string(name)) {
    w->key("name_hex");
    put(w->out(), "\"");
    for (const char* p = name; *p != 0; ++p) put_hex_byte(w->out(), static_cast<unsigned char>(*p));
    put(w->out(), "\"");
  }
}

class JsonForm : public ReportForm {
 public:
  void begin(RunTally* run) override {
    archives_ = run->archives;
    top_ = JsonWriter(run->out);
    top_.open_object();
    top_.key("jabcheck", kTop);
    top_.word(JABSET_VERSION);
    // The document's form, which docs/jabcheck.schema.json gives: a member taken away or given
    // another meaning makes it the next.
    top_.key("format_version");
    top_.number(kFormatVersion);
    top_.key("files", kTop);
    top_.open_array();
  }

  bool admit(RunTally*, int) override {
    top_.element(kFile);
    return true;
  }

  void file(FileReport* r) override {
    JsonWriter& w = writer(r);
    w = JsonWriter(r->out);
    w.open_object();
    put_name(&w, r->name);
    if (archives_) {
      // The paths within the archive named: of each archive inside it, then of the member.
      w.key("member");
      if (r->part_count > 1) {
        w.open_array();
        for (int k = 1; k < r->part_count; ++k) {
          w.element(JsonWriter::kSameLine);
          w.string(r->parts[k]);
        }
        w.close();
      } else {
        w.null();
      }
    }
    w.key("markers", kFileMember);
    w.open_array();
  }

  void finding(FileReport* r, const Finding& f) override { put_marker(&writer(r), *r->map, f); }

  void file_end(FileReport* r, const Verdict& v) override {
    JsonWriter& w = writer(r);
    const CheckResult& result = *v.result;
    w.close(kFileMember);
    put_slot(&w, result);
    put_sections(&w, r->map);
    put_pe(&w, v);
    put_macho(&w, result, r->map);
    w.key("outcome", kFileMember);
    w.word(kStatusFacts[v.status].word);
    w.key("status");
    w.number(static_cast<std::uint64_t>(v.status));
    w.key("reason");
    w.string(v.reason);
    w.key("read", kFileMember);
    w.word(read_word(result.read));
    w.key("bytes_read");
    w.number(result.bytes_read);
    w.key("scan_blocks");
    w.number(result.read == ReadExtent::all ? result.scan_blocks : 0);
    w.close();
  }

  void end(RunTally* run, int status) override {
    top_.close(kTop, true);
    if (run->list_trouble != nullptr) {
      // A list that could not be opened or read whole, or that named nothing.
      top_.key("list", kTop);
      top_.open_object();
      put_name(&top_, run->list);
      top_.key("trouble");
      top_.string(run->list_trouble);
      top_.close();
    }
    top_.key("summary", kTop);
    top_.open_object();
    top_.key("files");
    top_.number(static_cast<std::uint64_t>(run->files));
    for (int place = 0; place < kStatuses; ++place) {
      const int counted = status_of_place(place);
      top_.key(kStatusFacts[counted].member);
      top_.number(static_cast<std::uint64_t>(run->counts[counted]));
    }
    if (run->archives) {
      top_.key("archives");
      top_.number(static_cast<std::uint64_t>(run->archives_read));
      top_.key("skipped");
      top_.open_object();
      static const char* const kSkippedWords[kSkippedKinds] = {"folders", "links", "devices",
                                                               "others"};
      for (int k = 0; k < kSkippedKinds; ++k) {
        top_.key(kSkippedWords[k]);
        top_.number(run->skipped[k]);
      }
      top_.close();
    }
    top_.key("status");
    top_.number(static_cast<std::uint64_t>(status));
    top_.close();
    // Whether every name given was opened and read to its end: no list trouble, no file trouble.
    top_.key("checked_all", kTop);
    top_.boolean(run->checked_all && run->list_trouble == nullptr);
    top_.close(0);
    put(run->out, "\n");
    flush(run->out);
  }

  bool make_room(const RunTally&, int jobs) override {
    files_.reset(new (std::nothrow) JsonWriter[static_cast<std::size_t>(jobs)]);
    return files_ != nullptr;
  }

 private:
  JsonWriter& writer(FileReport* r) { return files_[static_cast<std::size_t>(r->worker)]; }
  JsonWriter top_{nullptr};
  bool archives_ = false;                // --archives: each file tells its member
  std::unique_ptr<JsonWriter[]> files_;  // each worker's, for the file it checks
};

}  // namespace

ReportForm* json_form() {
  static JsonForm form;
  return &form;
}
