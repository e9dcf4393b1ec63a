// --json: one document. Its punctuation lives here alone: each member after the first of its
// object or array begins with a comma.
#include "app/jabcheck/report.h"
#include "inoculation/layout.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

void json_begin(Report* r) {
  put(r->out, "{\n  \"jabcheck\": \"" JABSET_VERSION "\",\n  \"files\": [");
}

void json_file(Report* r) {
  Buffer* out = r->out;
  put(out, r->files == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
  if (put_json_string(out, r->name)) {
    put(out, ", \"name_hex\": \"");
    for (const char* p = r->name; *p != 0; ++p) put_hex_byte(out, static_cast<unsigned char>(*p));
    put(out, "\"");
  }
  put(out, ",\n      \"markers\": [");
}

void json_finding(Report* r, const Finding& f) {
  Buffer* out = r->out;
  put(out, r->findings == 0 ? "\n        {\"offset\": " : ",\n        {\"offset\": ");
  put_number(out, f.marker);
  if (f.sighting != Sighting::header && f.sighting != Sighting::tail) {
    put(out, ", \"block\": ");
    put_number(out, block_of(f.marker));
    put(out, ", \"block_offset\": ");
    put_number(out, offset_in_block(f.marker));
  } else {
    put(out, ", \"block\": null, \"block_offset\": null");
  }
  put(out, ", \"use\": \"");
  put(out, words_of(f.sighting).word);
  put(out, f.elsewhere ? "\", \"elsewhere\": true, \"why\": \""
                       : "\", \"elsewhere\": false, \"why\": \"");
  put(out, words_of(f.sighting).why);
  put(out, "\", \"section\": ");
  const ProgramMap& map = *r->map;
  if (f.section >= 0) {
    put_section_name(out, map.list[f.section].name, true);
    put(out, map.list[f.section].loaded ? ", \"loaded\": true" : ", \"loaded\": false");
  } else {
    put(out, "null, \"loaded\": null");
  }
  put(out, ", \"slice\": ");
  if (f.section >= 0 && map.format == TableFormat::macho_universal) {
    put(out, "\"");
    put(out, map.program[map.list[f.section].program].name);
    put(out, "\"");
  } else {
    put(out, "null");
  }
  put(out, ", \"role\": ");
  const char* role = role_word(f.role);
  if (role != nullptr) {
    put(out, "\"");
    put(out, role);
    put(out, "\"}");
  } else {
    put(out, "null}");
  }
}

void json_map(Buffer* out, const ProgramMap* map) {
  put(out, ",\n      \"sections\": ");
  if (map == nullptr) {
    put(out, "null");
    return;
  }
  const char* format = format_row(map->format).word;
  put(out, "{\"format\": ");
  if (format != nullptr) {
    put(out, "\"");
    put(out, format);
    put(out, "\"");
  } else {
    put(out, "null");
  }
  if (map->state != TableState::read) {
    put(out, ", \"read\": false, \"why\": \"");
    put(out, state_word(map->state));
    put(out, "\", \"detail\": ");
    const char* detail = table_detail(*map);
    if (detail != nullptr) {
      put_json_string(out, detail);
    } else {
      put(out, "null");
    }
    put(out, ", \"count\": 0, \"area\": null}");
    return;
  }
  put(out, ", \"read\": true, \"why\": null, \"detail\": null, \"count\": ");
  put_number(out, map->count);
  put(out, ", \"area\": ");
  const char* area = area_name(*map);
  if (area != nullptr) {
    put_section_name(out, area, true);
  } else {
    put(out, "null");
  }
  put(out, "}");
}

const char* certificates_member(Signature s) {
  switch (s) {
    case Signature::inside:
      return ", \"signed\": true, \"certificates\": \"inside\"}";
    case Signature::past_end:
      return ", \"signed\": false, \"certificates\": \"past-end\"}";
    case Signature::none:
      break;
  }
  return ", \"signed\": false, \"certificates\": null}";
}

void json_file_end(Report* r, const Verdict& v) {
  Buffer* out = r->out;
  const CheckResult& result = *v.result;
  put(out, r->findings == 0 ? "],\n      \"slot\": " : "\n      ],\n      \"slot\": ");
  if (result.slot_held) {
    put(out, "{\"marker\": ");
    put_number(out, result.first_seen);
    put(out, ", \"offset\": ");
    put_number(out, result.first_seen + kMarkerSize);
    if (slot_holds_header(result)) {
      put(out, ", \"holds_header\": true, \"first_difference\": null}");
    } else {
      put(out, ", \"holds_header\": false, \"first_difference\": ");
      put_number(out, result.slot_difference);
      put(out, "}");
    }
  } else {
    put(out, "null");
  }
  json_map(out, r->map);
  put(out, ",\n      \"pe\": ");
  if (v.pe_told) {
    put(out, "{\"checksum\": \"");
    put(out, v.checksum);
    put(out, "\", \"stored\": ");
    put_number(out, result.facts.pe.headers.stored);
    put(out, ", \"computed\": ");
    put_number(out, result.facts.pe.computed);
    put(out, certificates_member(signature_of(result.facts.pe.headers, result.length)));
  } else {
    put(out, "null");
  }
  put(out, ",\n      \"macho\": ");
  const ProgramMap* map = r->map;
  if (result.read == ReadExtent::all && map != nullptr && is_macho(map->format) &&
      map->programs > 0) {
    for (std::size_t k = 0; k < map->programs; ++k) {
      const Program& program = map->program[k];
      const SignatureCheck& c = result.facts.macho.signature[k];
      put(out, k == 0 ? "[{\"arch\": \"" : ",\n                {\"arch\": \"");
      put(out, program.name);
      put(out, "\", \"offset\": ");
      put_number(out, program.offset);
      put(out, ", \"size\": ");
      put_number(out, program.size);
      put(out, ", \"signature\": \"");
      put(out, signature_word(c.state));
      put(out, "\", \"stale_page\": ");
      if (c.state == SignatureState::stale) {
        put_number(out, c.first_stale);
        put(out, ", \"stale_at\": ");
        put_number(out, program.offset + c.first_stale * c.page_size);
      } else {
        put(out, "null, \"stale_at\": null");
      }
      put(out, "}");
    }
    put(out, "]");
  } else {
    put(out, "null");
  }
  put(out, ",\n      \"outcome\": \"");
  put(out, kStatusFacts[v.status].word);
  put(out, "\", \"status\": ");
  put_number(out, static_cast<std::uint64_t>(v.status));
  put(out, ", \"reason\": ");
  put_json_string(out, v.reason);
  put(out, ",\n      \"read\": \"");
  put(out, read_word(result.read));
  put(out, "\", \"bytes_read\": ");
  put_number(out, result.bytes_read);
  put(out, ", \"scan_blocks\": ");
  put_number(out, result.read == ReadExtent::all ? full_blocks(result.length) : 0);
  put(out, "}");
}

void json_end(Report* r, int status) {
  put(r->out, "\n  ],\n");
  if (r->list_trouble != nullptr) {
    // A list that could not be opened or read whole, or that named nothing.
    put(r->out, "  \"list\": {\"name\": ");
    put_json_string(r->out, r->list);
    put(r->out, ", \"trouble\": ");
    put_json_string(r->out, r->list_trouble);
    put(r->out, "},\n");
  }
  put(r->out, "  \"summary\": {\"files\": ");
  put_number(r->out, static_cast<std::uint64_t>(r->files));
  put_summary_counts(r, ", \"", "\": ", true);
  put(r->out, ", \"status\": ");
  put_number(r->out, static_cast<std::uint64_t>(status));
  put(r->out, "}\n}\n");
  flush(r->out);
}

}  // namespace

const Format kJsonFormat = {json_begin, json_file, nullptr, json_finding, nullptr, json_file_end,
                            json_end,   false,     nullptr, nullptr,      0};
