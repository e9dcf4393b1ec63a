// --sarif: a SARIF 2.1.0 log, one run, a rule for each status but 0 and a result for each file
// with such a status, for code-scanning services; within the limits GitHub sets on what it takes.
// The results are held to the end, to go out the most severe first: GitHub stores only a run's
// first results.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/jabcheck/form.h"
#include "app/jabcheck/held.h"
#include "app/jabcheck/json_writer.h"
#include "app/jabcheck/uri.h"
#include "inoculation/layout.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

// GitHub refuses a run of more results than this, and stores the first kStoredResults of them; it
// takes at most 10 MB of log after gzip, which a log of kMostLogBytes bounds. The status counts
// every file all the same.
constexpr int kMostResults = 25000;
constexpr int kStoredResults = 5000;
constexpr std::uint64_t kMostLogBytes = 10000000;

// The log's bytes beside its results: the rules and the rest that does not grow with the names
// (less than this), then the category, the working folder and the list's trouble, each at most
// six bytes to a byte in the log (\u00XX, or %XX twice over).
constexpr std::uint64_t kLogFrame = 16384;
constexpr std::uint64_t kLogBytesPerByte = 6;

// A status's rank among the results: the most severe first.
int rank_of(int status) { return kStatuses - 1 - kStatusFacts[status].severity; }

// How far in each level of the log stands, where its members begin lines.
constexpr int kTop = 2;
constexpr int kRun = 4;
constexpr int kDriver = 6;
constexpr int kRule = 8;
constexpr int kRuleMember = 9;
constexpr int kResult = 6;
constexpr int kResultMember = 7;
constexpr int kInvocationMember = 6;
constexpr int kNotification = 8;

// The rules are the statuses but 0, in their order: a rule's index is its status less one.
int rule_index(int status) { return status - 1; }

// Where a byte of the file stands as text: its line (from 1, each line ended by a line feed) and
// its column (from 1, a byte a character), as the run's encoding and line ends say.
struct TextPlace {
  std::uint64_t line;
  std::uint64_t column;
};

// What the log keeps of the file being reported, in the worker that checks it: its place, the
// text places of its region and related region (start and end of each; when placed is false,
// each lies at the file's start), and whether its URI is relative to the working folder.
struct FileState {
  Place place;
  bool placed;
  bool relative;
  TextPlace places[4];
  unsigned char bytes[1 << 16];  // the file read again, for the places
  char found[kLongestName];      // the file's final name
  char message[kLongestName];    // a result's message, for an archive's member
};

// The path of an archive's member within the archive named, as the report joins it: "//"
// between an archive inside it and what that holds.
void put_member_path(Buffer* b, const FileReport& r) {
  for (int k = 1; k < r.part_count; ++k) {
    if (k > 1) put(b, "//");
    put(b, r.parts[k]);
  }
}

void put_text_member(JsonWriter* w, const char* member, const char* text, int indent) {
  w->key(member, indent);
  w->open_object();
  w->key("text");
  w->string(text);
  w->close();
}

// The file read again from its start, for the text places of the offsets, each at most its
// length: whether it could be. What the check still holds of it is read where it lies.
bool place_offsets(const FileAt& file, const std::uint64_t* offsets, int n, FileState* state) {
  constexpr std::size_t kBuffer = sizeof state->bytes;
  const unsigned char* bytes = nullptr;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
  std::uint64_t at = 0;  // the file offset of bytes[0]
  std::size_t got = 0;
  std::size_t i = 0;  // the next byte of the buffer to count
  // The offsets in increasing order: a handful of them, picked in turn.
  bool done[4] = {};
  for (int k = 0; k < n; ++k) {
    int next = -1;
    for (int j = 0; j < n; ++j) {
      if (!done[j] && (next < 0 || offsets[j] < offsets[next])) next = j;
    }
    done[next] = true;
    const std::uint64_t to = offsets[next];
    while (at + i < to) {
      if (i == got) {
        at += got;
        i = 0;
        const std::uint64_t left = to - at;
        const std::size_t want = left < kBuffer ? static_cast<std::size_t>(left) : kBuffer;
        bytes = view_of(file, at, want);
        got = want;
        if (bytes == nullptr) {
          bytes = state->bytes;
          got = file.read_at(at, state->bytes, want, file.context);
        }
        if (got == 0) return false;
      }
      const std::size_t until = at + got <= to ? got : static_cast<std::size_t>(to - at);
      const void* end = std::memchr(bytes + i, '\n', until - i);
      if (end == nullptr) {
        i = until;
        continue;
      }
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes) + 1;
      ++line;
      line_start = at + i;
    }
    state->places[next] = {line, to - line_start + 1};
  }
  return true;
}

// A region: its lines and columns from the text places, and the same bytes by offset.
void put_region(JsonWriter* w, const ByteRegion& bytes, const TextPlace* from) {
  w->key("region");
  w->open_object();
  w->key("startLine");
  w->number(from[0].line);
  w->key("startColumn");
  w->number(from[0].column);
  w->key("endLine");
  w->number(from[1].line);
  w->key("endColumn");
  w->number(from[1].column);
  w->key("byteOffset");
  w->number(bytes.at);
  w->key("byteLength");
  w->number(bytes.length);
  w->close();
}

// FNV-1a, 64 bits, of the bytes the buffer holds, which it then lets go.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325u;
  void add(const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(s[k])) * 0x100000001b3u;
  }
};

void hash_out(Buffer* b, void* context) {
  static_cast<Fnv*>(context)->add(b->text, b->size);
  b->size = 0;
}

class SarifForm : public ReportForm {
 public:
  bool make_room(const RunTally& run, int jobs) override {
    states_.reset(new (std::nothrow) FileState[static_cast<std::size_t>(jobs)]);
    folder_.reset(new (std::nothrow) Place);
    folder_name_.reset(new (std::nothrow) char[kFolderName]);
    const std::size_t category = run.category != nullptr ? std::strlen(run.category) + 2 : 1;
    category_.reset(new (std::nothrow) char[category]);
    if (states_ == nullptr || folder_ == nullptr || folder_name_ == nullptr ||
        category_ == nullptr) {
      return false;
    }
    // The working folder as the file system has it, as the files' final names are; once it is
    // gone (removed while jabcheck ran in it), the name that PWD gave it.
    folder_->known = false;
    folder_->length = 0;
    folder_gone_ = false;
    char* const name = folder_name_.get();
    if (working_folder(name, kFolderName) > 0) {
      final_name(name, name, kFolderName);
      place_of(name, nullptr, folder_.get());
    } else {
      folder_gone_ = true;
      const char* pwd = std::getenv("PWD");
      std::size_t skip = 0;
      if (pwd != nullptr && name_root(pwd, &skip) != NameRoot::relative &&
          std::strlen(pwd) < kFolderName) {
        std::memcpy(name, pwd, std::strlen(pwd) + 1);
        place_of(name, nullptr, folder_.get());
      }
    }
    const std::uint64_t frame =
        kLogFrame + kLogBytesPerByte * (category + folder_->length +
                                        (run.list != nullptr ? std::strlen(run.list) : 0));
    // Between two results, a comma, a line end and the next one's indent; a line end takes more
    // than its line feed where the output writes it as two bytes.
    const std::uint64_t line_end = output_line_end_bytes();
    return make_held(&held_, kMostResults, kMostLogBytes - frame, 1 + line_end + kResult,
                     line_end - 1);
  }

  void begin(RunTally* run) override;
  bool admit(RunTally*, int status) override {
    held_begin(&held_, rank_of(status));
    return true;
  }
  bool holds() const override { return true; }
  void hold(RunTally*, const char* text, std::size_t n) override { held_add(&held_, text, n); }
  void held(RunTally*) override { held_end(&held_); }
  bool reads_again() const override { return true; }
  void judged(FileReport* file, const FileAt* bytes, const Verdict& v) override;
  void file_end(FileReport* file, const Verdict& v) override;
  void end(RunTally* run, int status) override;

 private:
  const Place* folder() const { return folder_->known ? folder_.get() : nullptr; }
  FileState& state(const FileReport* r) { return states_[static_cast<std::size_t>(r->worker)]; }
  void put_physical_location(JsonWriter* w, FileState* state, const ByteRegion& bytes,
                             const TextPlace* from);
  std::uint64_t fingerprint(const char* rule, const FileReport& r, const FileState& state) const;
  void put_folder(JsonWriter* w, const char* member, int indent) const;

  JsonWriter top_;
  std::unique_ptr<FileState[]> states_;
  std::unique_ptr<Place> folder_;  // the working folder, read at the log's start
  static constexpr std::size_t kFolderName = sizeof(Place::path) / 2;
  std::unique_ptr<char[]> folder_name_;  // kFolderName bytes
  std::unique_ptr<char[]> category_;     // the run's category, as automationDetails gives it
  bool folder_gone_ = false;             // the system could not give the working folder
  HeldReports held_;                     // the results, until the log's end
};

void SarifForm::begin(RunTally* run) {
  JsonWriter& w = top_;
  w = JsonWriter(run->out);
  w.open_object();
  w.key("$schema", kTop);
  w.word("https://json.schemastore.org/sarif-2.1.0.json");
  w.key("version", kTop);
  w.word("2.1.0");
  w.key("runs", kTop);
  w.open_array();
  w.element();
  w.open_object();
  w.key("tool", kRun);
  w.open_object();
  w.key("driver");
  w.open_object();
  w.key("name", kDriver);
  w.word("jabcheck");
  w.key("version");
  w.word(JABSET_VERSION);
  w.key("rules", kDriver);
  w.open_array();
  for (int status = kStatusInoculated + 1; status < kStatuses; ++status) {
    const StatusFacts& rule = kStatusFacts[status];
    w.element(kRule);
    w.open_object();
    w.key("id");
    w.word(rule.word);
    w.key("name");
    w.word(rule.rule_name);
    put_text_member(&w, "shortDescription", rule.summary, kRuleMember);
    put_text_member(&w, "fullDescription", rule.description, kRuleMember);
    put_text_member(&w, "help", rule.help, kRuleMember);
    w.key("defaultConfiguration", kRuleMember);
    w.open_object();
    w.key("level");
    w.word(rule.level);
    w.close();
    w.close();
  }
  w.close(kDriver);
  w.close();
  w.close();
  if (run->category != nullptr) {
    // GitHub takes what comes before the last '/' for the category.
    const std::size_t length = std::strlen(run->category);
    char* const id = category_.get();
    std::memcpy(id, run->category, length);
    id[length] = '/';
    id[length + (length == 0 || run->category[length - 1] != '/')] = '\0';
    w.key("automationDetails", kRun);
    w.open_object();
    w.key("id");
    w.string(id);
    w.close();
  }
  if (folder_->known) {
    w.key("originalUriBaseIds", kRun);
    w.open_object();
    put_folder(&w, "%SRCROOT%", JsonWriter::kSameLine);
    w.close();
  }
  // The regions' lines and columns take a file's bytes for characters, one each, and a line feed
  // alone for a line's end: a program file is no text in any encoding of its own.
  w.key("defaultEncoding", kRun);
  w.word("iso-8859-1");
  w.key("newlineSequences");
  w.open_array();
  w.element();
  w.word("\\n");
  w.close();
  w.key("columnKind");
  w.word("unicodeCodePoints");
  w.key("results", kRun);
  w.open_array();
}

// A member that gives the working folder: {"uri": its file URI}.
void SarifForm::put_folder(JsonWriter* w, const char* member, int indent) const {
  w->key(member, indent);
  w->open_object();
  w->key("uri");
  put(w->out(), "\"");
  put_folder_uri(w->out(), *folder_);
  put(w->out(), "\"");
  w->close();
}

void SarifForm::judged(FileReport* r, const FileAt* bytes, const Verdict& v) {
  FileState& s = state(r);
  s.placed = false;
  // A member's offsets are its own, not its archive's: its result points at no bytes.
  if (v.status == kStatusInoculated || bytes == nullptr || r->part_count > 1) return;
  const ByteRegion& region = v.region;
  const ByteRegion& related = v.related;
  const std::uint64_t offsets[4] = {region.at, region.at + region.length, related.at,
                                    related.at + related.length};
  s.placed = region.length > 0 && place_offsets(*bytes, offsets, related.length > 0 ? 4 : 2, &s);
}

void SarifForm::put_physical_location(JsonWriter* w, FileState* s, const ByteRegion& bytes,
                                      const TextPlace* from) {
  w->key("physicalLocation");
  w->open_object();
  w->key("artifactLocation");
  w->open_object();
  w->key("uri");
  put(w->out(), "\"");
  put_uri(w->out(), s->place, folder(), &s->relative);
  put(w->out(), "\"");
  if (s->relative) {
    w->key("uriBaseId");
    w->word("%SRCROOT%");
  }
  w->close();
  put_region(w, bytes, from);
  w->close();
}

// The same from run to run for the same file and outcome, however the file was named: FNV-1a,
// 64 bits, of the rule and the file's URI, and an archive's member's path in it.
std::uint64_t SarifForm::fingerprint(const char* rule, const FileReport& r,
                                     const FileState& s) const {
  Fnv fnv;
  fnv.add(rule, std::strlen(rule));
  fnv.add("\n", 1);
  if (s.relative) fnv.add("%SRCROOT%/", std::strlen("%SRCROOT%/"));
  char text[256];
  Buffer uri = {nullptr, text, sizeof text, 0, false, hash_out, &fnv};
  bool relative = false;
  put_uri(&uri, s.place, folder(), &relative);
  fnv.add(text, uri.size);
  if (r.part_count > 1) {
    fnv.add("\n", 1);
    uri.size = 0;
    put_member_path(&uri, r);
    fnv.add(text, uri.size);
  }
  return fnv.h;
}

// A result's message: the reason, each bracket in it escaped so that no name a file gives (a
// section's) makes a link of it; then a link to the related location, when it has one, which is
// how code scanning shows it.
// Appends text with each bracket escaped.
void put_unlinked(Buffer* b, const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '[' || *p == ']') put(b, "\\");
    put(b, p, 1);
  }
}

// An archive's member's begins with its path.
void put_message(JsonWriter* w, const FileReport& r, const char* reason, bool related,
                 FileState* s) {
  constexpr const char kLink[] = " (see [the program's area](1))";
  Buffer text = {nullptr, s->message, sizeof s->message, 0, false};
  if (r.part_count > 1) {
    put(&text, "member ");
    for (int k = 1; k < r.part_count; ++k) {
      if (k > 1) put(&text, "//");
      put_unlinked(&text, r.parts[k]);
    }
    put(&text, ": ");
  }
  put_unlinked(&text, reason);
  if (related) put(&text, kLink);
  put_text_member(w, "message", s->message, kResultMember);
}

// A result, held until the log's end.
void SarifForm::file_end(FileReport* r, const Verdict& v) {
  if (v.status == kStatusInoculated) return;
  FileState& s = state(r);
  JsonWriter w(r->out);
  const StatusFacts& rule = kStatusFacts[v.status];
  place_of_file(r->name, folder(), &s.place, s.found, sizeof s.found);
  w.open_object();
  w.key("ruleId");
  w.word(rule.word);
  w.key("ruleIndex");
  w.number(static_cast<std::uint64_t>(rule_index(v.status)));
  w.key("level");
  w.word(rule.level);
  // Without the text places, the file's start: an empty region, which every file has.
  static const TextPlace kStart[2] = {{1, 1}, {1, 1}};
  const bool placed = s.placed;
  put_message(&w, *r, v.reason, placed && v.related.length > 0, &s);
  w.key("locations", kResultMember);
  w.open_array();
  w.element();
  w.open_object();
  put_physical_location(&w, &s, placed ? v.region : ByteRegion{0, 0}, placed ? s.places : kStart);
  const bool relative = s.relative;
  w.close();
  w.close();
  if (placed && v.related.length > 0) {
    w.key("relatedLocations", kResultMember);
    w.open_array();
    w.element();
    w.open_object();
    w.key("id");
    w.number(1);
    put_text_member(&w, "message", "the program's area, which jabset never fills",
                    JsonWriter::kSameLine);
    put_physical_location(&w, &s, v.related, s.places + 2);
    w.close();
    w.close();
  }
  s.relative = relative;
  // A table that could not be read: which field is wrong, for the one who mends it.
  const ProgramMap& map = *v.result->map;
  const char* detail = table_detail(map);
  if (detail != nullptr || r->part_count > 1) {
    w.key("properties", kResultMember);
    w.open_object();
    if (r->part_count > 1) {
      // The member's path within the archive that the location names.
      w.key("member");
      char* const text = s.message;
      Buffer path = {nullptr, text, sizeof s.message, 0, false};
      put_member_path(&path, *r);
      w.string(text);
    }
    if (detail != nullptr) {
      w.key("sections");
      w.word(state_word(map.state));
      w.key("sectionsDetail");
      w.string(detail);
    }
    w.close();
  }
  w.key("partialFingerprints", kResultMember);
  w.open_object();
  w.key("primaryLocationLineHash");
  put(r->out, "\"");
  const std::uint64_t h = fingerprint(rule.word, *r, s);
  for (int shift = 56; shift >= 0; shift -= 8) {
    put_hex_byte(r->out, static_cast<unsigned char>(h >> shift));
  }
  put(r->out, ":1\"");
  w.close();
  w.close();
  s.placed = false;
}

void put_notification(JsonWriter* w, const char* text, const char* level = "error") {
  w->element(kNotification);
  w->open_object();
  w->key("level");
  w->word(level);
  put_text_member(w, "message", text, JsonWriter::kSameLine);
  w->close();
}

// The held results, each an element of the run's results.
void put_result_start(void* context) { static_cast<JsonWriter*>(context)->element(kResult); }
void put_result_text(const char* text, std::size_t n, void* context) {
  put(static_cast<JsonWriter*>(context)->out(), text, n);
}

void SarifForm::end(RunTally* run, int status) {
  JsonWriter& w = top_;
  held_each(held_, put_result_start, put_result_text, &w);
  w.close(kRun);
  std::uint64_t left_out = 0;
  for (const std::uint64_t n : held_.left_out) left_out += n;
  w.key("invocations", kRun);
  w.open_array();
  w.element();
  w.open_object();
  w.key("executionSuccessful");
  w.boolean(run->checked_all && left_out == 0);
  w.key("exitCode");
  w.number(static_cast<std::uint64_t>(status));
  if (folder_->known) {
    put_folder(&w, "workingDirectory", kInvocationMember);
  }
  const int trouble = run->counts[kStatusTrouble];
  if (!run->checked_all || left_out > 0 || held_.held > kStoredResults || folder_gone_) {
    w.key("toolExecutionNotifications", kInvocationMember);
    w.open_array();
    char text[400];
    if (run->list_trouble != nullptr) put_notification(&w, run->list_trouble);
    if (trouble > 0) {
      const std::uint64_t untold = held_.left_out[rank_of(kStatusTrouble)];
      if (untold == 0) {
        std::snprintf(text, sizeof text,
                      "%d of the files could not be checked: each has a result that says why",
                      trouble);
      } else {
        std::snprintf(text, sizeof text,
                      "%d of the files could not be checked: %llu of them have no result here",
                      trouble, static_cast<unsigned long long>(untold));
      }
      put_notification(&w, text);
    }
    if (left_out > 0) {
      const auto of = [this](int s) {
        return static_cast<unsigned long long>(held_.left_out[rank_of(s)]);
      };
      std::snprintf(text, sizeof text,
                    "%llu more files have a status that is not 0 (%llu trouble, %llu "
                    "not-inoculated, %llu no-slot, %llu ambiguous), past the %d results or the "
                    "%llu bytes that a log may hold: the log keeps the most severe, and the exit "
                    "status counts every file",
                    static_cast<unsigned long long>(left_out), of(kStatusTrouble),
                    of(kStatusNotInoculated), of(kStatusNoSlot), of(kStatusAmbiguous), kMostResults,
                    static_cast<unsigned long long>(kMostLogBytes));
      put_notification(&w, text);
    }
    if (folder_gone_) {
      put_notification(&w,
                       folder_->known
                           ? "The working folder cannot be found (removed while jabcheck ran in "
                             "it?): the URIs are relative to the folder that PWD names"
                           : "The working folder cannot be found (removed while jabcheck ran in "
                             "it?), and PWD names none: relative names stand as given",
                       "warning");
    }
    if (held_.held > kStoredResults) {
      std::snprintf(text, sizeof text,
                    "The log holds %d results: GitHub stores the first %d of a run, and the most "
                    "severe come first (trouble, not-inoculated, no-slot, ambiguous)",
                    held_.held, kStoredResults);
      put_notification(&w, text, "warning");
    }
    w.close(kInvocationMember);
  }
  w.close();
  w.close();
  w.close(kTop);
  w.close();
  w.close(0);
  put(run->out, "\n");
  flush(run->out);
}

}  // namespace

ReportForm* sarif_form() {
  static SarifForm form;
  return &form;
}
