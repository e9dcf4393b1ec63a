// --sarif: a SARIF 2.1.0 log, one run, a rule for each status but 0 and a result for each file
// with such a status, for code-scanning services; within the limits GitHub sets on what it takes.
#include <cstring>

#include "app/jabcheck/report.h"
#include "app/jabcheck/uri.h"
#include "inoculation/layout.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

// GitHub refuses a run of more results than this whole; the status counts every file all the same.
constexpr int kMostResults = 25000;

// The rules are the statuses but 0, in their order: a rule's index is its status less one.
int rule_index(int status) { return status - 1; }

// Where a byte of the file stands as text: its line (from 1, each line ended by a line feed) and
// its column (from 1, a byte a character), as the run's encoding and line ends say.
struct TextPlace {
  std::uint64_t line;
  std::uint64_t column;
};

// The working folder, read at the log's start and by every thread after it.
Place folder_place;

// What the log keeps of the file being reported, in the thread that checks it: its place, the
// text places of its region and related region (start and end of each; when placed is false,
// each lies at the file's start), and its URI's text, for the fingerprint.
struct FileState {
  Place place;
  bool placed;
  TextPlace places[4];
  char uri_text[3 * sizeof place.path + 64];
  unsigned char bytes[1 << 16];  // the file read again, for the places
};

thread_local FileState state;

const Place* folder() { return folder_place.known ? &folder_place : nullptr; }

void put_text_member(Buffer* out, const char* member, const char* text) {
  put(out, "\"");
  put(out, member);
  put(out, "\": {\"text\": ");
  put_json_string(out, text);
  put(out, "}");
}

void sarif_begin(Report* r) {
  Buffer* out = r->out;
  static char name[sizeof folder_place.path / 2];
  folder_place.known = false;
  if (working_folder(name, sizeof name) > 0) place_of(name, nullptr, &folder_place);
  put(out,
      "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n  \"runs\": [{\n    \"tool\": {\"driver\": {\n"
      "      \"name\": \"jabcheck\", \"version\": \"" JABSET_VERSION
      "\",\n"
      "      \"rules\": [");
  for (int status = kStatusInoculated + 1; status < kStatuses; ++status) {
    const StatusFacts& rule = kStatusFacts[status];
    put(out, rule_index(status) == 0 ? "\n        {\"id\": \"" : ",\n        {\"id\": \"");
    put(out, rule.word);
    put(out, "\", \"name\": \"");
    put(out, rule.rule_name);
    put(out, "\",\n         ");
    put_text_member(out, "shortDescription", rule.summary);
    put(out, ",\n         ");
    put_text_member(out, "fullDescription", rule.description);
    put(out, ",\n         ");
    put_text_member(out, "help", rule.help);
    put(out, ",\n         \"defaultConfiguration\": {\"level\": \"");
    put(out, rule.level);
    put(out, "\"}}");
  }
  put(out, "\n      ]}},\n");
  if (r->category != nullptr) {
    // GitHub takes what comes before the last '/' for the category.
    static char id_text[kLongestName + 2];
    Buffer id = {nullptr, id_text, sizeof id_text, 0, false};
    put(&id, r->category);
    if (id.size == 0 || id_text[id.size - 1] != '/') put(&id, "/");
    put(out, "    \"automationDetails\": {\"id\": ");
    put_json_string(out, id_text);
    put(out, "},\n");
  }
  if (folder_place.known) {
    put(out, "    \"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": \"");
    put_folder_uri(out, folder_place);
    put(out, "\"}},\n");
  }
  // The regions' lines and columns take a file's bytes for characters, one each, and a line feed
  // alone for a line's end: a program file is no text in any encoding of its own.
  put(out,
      "    \"defaultEncoding\": \"iso-8859-1\", \"newlineSequences\": [\"\\n\"],"
      " \"columnKind\": \"unicodeCodePoints\",\n"
      "    \"results\": [");
}

// The file read again from its start, where its stream stands, for the text places of the
// offsets, each at most its length: whether it could be.
bool place_offsets(std::FILE* f, const std::uint64_t* offsets, int n, TextPlace* places) {
  unsigned char* const buffer = state.bytes;
  constexpr std::size_t kBuffer = sizeof state.bytes;
  std::uint64_t line = 1;
  std::uint64_t line_start = 0;
  std::uint64_t at = 0;  // the file offset of buffer[0]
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
        got = std::fread(buffer, 1, left < kBuffer ? static_cast<std::size_t>(left) : kBuffer, f);
        if (got == 0) return false;
      }
      const std::size_t until = at + got <= to ? got : static_cast<std::size_t>(to - at);
      const void* end = std::memchr(buffer + i, '\n', until - i);
      if (end == nullptr) {
        i = until;
        continue;
      }
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - buffer) + 1;
      ++line;
      line_start = at + i;
    }
    places[next] = {line, to - line_start + 1};
  }
  return true;
}

void sarif_judged(Report*, std::FILE* f, const Verdict& v) {
  state.placed = false;
  if (v.status == kStatusInoculated || f == nullptr) return;
  const ByteRegion& region = v.region;
  const ByteRegion& related = v.related;
  const std::uint64_t offsets[4] = {region.at, region.at + region.length, related.at,
                                    related.at + related.length};
  state.placed =
      region.length > 0 && place_offsets(f, offsets, related.length > 0 ? 4 : 2, state.places);
}

// A region: its lines and columns from the text places, and the same bytes by offset.
void put_region(Buffer* out, const ByteRegion& bytes, const TextPlace* from) {
  put(out, "\"region\": {\"startLine\": ");
  put_number(out, from[0].line);
  put(out, ", \"startColumn\": ");
  put_number(out, from[0].column);
  put(out, ", \"endLine\": ");
  put_number(out, from[1].line);
  put(out, ", \"endColumn\": ");
  put_number(out, from[1].column);
  put(out, ", \"byteOffset\": ");
  put_number(out, bytes.at);
  put(out, ", \"byteLength\": ");
  put_number(out, bytes.length);
  put(out, "}");
}

void put_physical_location(Buffer* out, const ByteRegion& bytes, const TextPlace* from) {
  put(out, "\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"");
  bool relative = false;
  put_uri(out, state.place, folder(), &relative);
  put(out, relative ? "\", \"uriBaseId\": \"%SRCROOT%\"}, " : "\"}, ");
  put_region(out, bytes, from);
  put(out, "}");
}

// The same from run to run for the same file and outcome, however the file was named: FNV-1a,
// 64 bits, of the rule and the file's URI.
std::uint64_t fingerprint(const char* rule) {
  char* const uri_text = state.uri_text;
  Buffer uri = {nullptr, uri_text, sizeof state.uri_text, 0, false};
  bool relative = false;
  put_uri(&uri, state.place, folder(), &relative);
  std::uint64_t h = 0xcbf29ce484222325u;
  const char* const parts[] = {rule, "\n", relative ? "%SRCROOT%/" : "", uri_text};
  for (const char* s : parts) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
      h = (h ^ *p) * 0x100000001b3u;
    }
  }
  return h;
}

// A result is an item of the run's results: the report puts the comma before it, and leaves
// it out past kMostResults.
void sarif_file_end(Report* r, const Verdict& v) {
  if (v.status == kStatusInoculated) return;
  r->item = true;
  Buffer* out = r->out;
  const StatusFacts& rule = kStatusFacts[v.status];
  place_of(r->name, folder(), &state.place);
  put(out, "{\"ruleId\": \"");
  put(out, rule.word);
  put(out, "\", \"ruleIndex\": ");
  put_number(out, static_cast<std::uint64_t>(rule_index(v.status)));
  put(out, ", \"level\": \"");
  put(out, rule.level);
  put(out, "\",\n       ");
  put_text_member(out, "message", v.reason);
  put(out, ",\n       \"locations\": [{");
  // Without the text places, the file's start: an empty region, which every file has.
  static const TextPlace kStart[2] = {{1, 1}, {1, 1}};
  const bool placed = state.placed;
  put_physical_location(out, placed ? v.region : ByteRegion{0, 0}, placed ? state.places : kStart);
  put(out, "}],\n");
  if (placed && v.related.length > 0) {
    put(out, "       \"relatedLocations\": [{\"id\": 1, ");
    put_text_member(out, "message", "the program's area, which jabset never fills");
    put(out, ", ");
    put_physical_location(out, v.related, state.places + 2);
    put(out, "}],\n");
  }
  // A table that could not be read: which field is wrong, for the one who mends it.
  const ProgramMap& map = *v.result->map;
  const char* detail = table_detail(map);
  if (detail != nullptr) {
    put(out, "       \"properties\": {\"sections\": \"");
    put(out, state_word(map.state));
    put(out, "\", \"sectionsDetail\": ");
    put_json_string(out, detail);
    put(out, "},\n");
  }
  put(out, "       \"partialFingerprints\": {\"primaryLocationLineHash\": \"");
  const std::uint64_t h = fingerprint(rule.word);
  for (int shift = 56; shift >= 0; shift -= 8) {
    put_hex_byte(out, static_cast<unsigned char>(h >> shift));
  }
  put(out, ":1\"}}");
  state.placed = false;
}

void put_notification(Buffer* out, bool* first, const char* text) {
  put(out, *first ? "\n        {\"level\": \"error\", " : ",\n        {\"level\": \"error\", ");
  *first = false;
  put_text_member(out, "message", text);
  put(out, "}");
}

void sarif_end(Report* r, int status) {
  Buffer* out = r->out;
  put(out, r->items == 0 ? "],\n" : "\n    ],\n");
  put(out, "    \"invocations\": [{\"executionSuccessful\": ");
  put(out, r->checked_all ? "true" : "false");
  put(out, ", \"exitCode\": ");
  put_number(out, static_cast<std::uint64_t>(status));
  if (folder_place.known) {
    put(out, ",\n      \"workingDirectory\": {\"uri\": \"");
    put_folder_uri(out, folder_place);
    put(out, "\"}");
  }
  const int trouble = r->counts[kStatusTrouble];
  if (!r->checked_all || r->left_out > 0) {
    put(out, ",\n      \"toolExecutionNotifications\": [");
    bool first = true;
    char text[160];
    if (r->list_trouble != nullptr) put_notification(out, &first, r->list_trouble);
    if (trouble > 0) {
      std::snprintf(text, sizeof text,
                    "%d of the files could not be checked: each has a result that says why",
                    trouble);
      put_notification(out, &first, text);
    }
    if (r->left_out > 0) {
      std::snprintf(text, sizeof text,
                    "%d more files have a status that is not 0, past the %d results that a run "
                    "may hold: the exit status counts them",
                    r->left_out, kMostResults);
      put_notification(out, &first, text);
    }
    put(out, "\n      ]");
  }
  put(out, "}]\n  }]\n}\n");
  flush(out);
}

}  // namespace

const Format kSarifFormat = {sarif_begin,  nullptr,        nullptr,     nullptr,
                             sarif_judged, sarif_file_end, sarif_end,   false,
                             "\n      ",   ",\n      ",    kMostResults};
