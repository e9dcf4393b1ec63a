// --sarif: a SARIF 2.1.0 log, one run, a rule for each status but 0 and a result for each file
// with such a status, for code-scanning services.
#include <cstring>
#include <initializer_list>

#include "app/jabcheck/report.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

// The rules are the statuses but 0, in their order: a rule's index is its status less one.
int rule_index(int status) { return status - 1; }

void sarif_begin(Report* r) {
  Buffer* out = r->out;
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
    put(out, rule.word);
    put(out, "\",\n         \"shortDescription\": {\"text\": ");
    put_json_string(out, rule.summary);
    put(out, "},\n         \"help\": {\"text\": ");
    put_json_string(out, rule.help);
    put(out, "},\n         \"defaultConfiguration\": {\"level\": \"");
    put(out, rule.level);
    put(out, "\"}}");
  }
  put(out, "\n      ]}},\n    \"results\": [");
}

// The name as a URI reference relative to the working folder: its bytes percent-encoded but
// for the unreserved ones and the folder separators; a name outside the folder as a file URI.
void put_uri(Buffer* out, const char* name, bool* relative) {
  static char folder[1 << 16];
  const char* rest = name;
  *relative = true;
  if (is_absolute_name(name)) {
    const std::size_t n = working_folder(folder, sizeof folder);
    std::size_t k = 0;
    while (k < n && is_separator(folder[k]) == is_separator(name[k]) &&
           (is_separator(folder[k]) || folder[k] == name[k])) {
      ++k;
    }
    if (n > 0 && k == n && is_separator(name[k])) {
      rest = name + k + 1;
    } else if (n > 0 && k == n && is_separator(folder[n - 1])) {
      rest = name + k;
    } else {
      *relative = false;
      put(out, is_separator(name[0]) ? "file://" : "file:///");
    }
  }
  // "./" says nothing of where the file is, and a service matches names without it.
  while (*relative && rest[0] == '.' && is_separator(rest[1])) rest += 2;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(rest); *p != 0; ++p) {
    const bool unreserved = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                            (*p >= '0' && *p <= '9') || std::strchr("-._~", *p) != nullptr;
    if (is_separator(static_cast<char>(*p))) {
      put(out, "/");
    } else if (unreserved || (*p == ':' && !*relative)) {
      put(out, reinterpret_cast<const char*>(p), 1);
    } else {
      put(out, "%");
      put_hex_byte(out, *p, true);
    }
  }
}

// The same from run to run for the same file and outcome: FNV-1a, 64 bits, of both.
std::uint64_t fingerprint(const char* rule, const char* name) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char* s : {rule, "\n", name}) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
      h = (h ^ *p) * 0x100000001b3u;
    }
  }
  return h;
}

void sarif_file_end(Report* r, const Verdict& v) {
  if (v.status == kStatusInoculated) return;
  Buffer* out = r->out;
  const StatusFacts& rule = kStatusFacts[v.status];
  const int earlier = r->files - r->counts[kStatusInoculated];
  put(out, earlier == 0 ? "\n      {\"ruleId\": \"" : ",\n      {\"ruleId\": \"");
  put(out, rule.word);
  put(out, "\", \"ruleIndex\": ");
  put_number(out, static_cast<std::uint64_t>(rule_index(v.status)));
  put(out, ", \"level\": \"");
  put(out, rule.level);
  put(out, "\",\n       \"message\": {\"text\": ");
  put_json_string(out, v.reason);
  put(out, "},\n       \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"");
  bool relative = true;
  put_uri(out, r->name, &relative);
  put(out, relative ? "\", \"uriBaseId\": \"%SRCROOT%\"}" : "\"}");
  if (v.region_length != 0) {
    put(out, ", \"region\": {\"byteOffset\": ");
    put_number(out, v.region_at);
    put(out, ", \"byteLength\": ");
    put_number(out, v.region_length);
    put(out, "}");
  }
  put(out, "}}],\n       \"partialFingerprints\": {\"jabcheckFile/v1\": \"");
  const std::uint64_t h = fingerprint(rule.word, r->name);
  for (int shift = 56; shift >= 0; shift -= 8) {
    put_hex_byte(out, static_cast<unsigned char>(h >> shift));
  }
  put(out, "\"}}");
}

void sarif_end(Report* r, int status) {
  put(r->out, r->files - r->counts[kStatusInoculated] == 0 ? "],\n" : "\n    ],\n");
  put(r->out, "    \"invocations\": [{\"executionSuccessful\": ");
  put(r->out, r->checked_all ? "true" : "false");
  put(r->out, ", \"exitCode\": ");
  put_number(r->out, static_cast<std::uint64_t>(status));
  put(r->out, "}]\n  }]\n}\n");
  flush(r->out);
}

}  // namespace

const Format kSarifFormat = {sarif_begin, nullptr, nullptr, nullptr, sarif_file_end, sarif_end};
