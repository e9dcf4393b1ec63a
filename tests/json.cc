/*
 * Recursive descent over one string. parse_json sets up a Reader, which carries the text, the
 * position and the first error, and value picks a branch by the next byte, calling itself for
 * members and items. The helpers share that position, move it past what they accept, and return
 * false once fail has noted a message, so a failure unwinds through the callers at once. The Json
 * lookups then walk the finished tree.
 */
#include "tests/json.h"

#include <cstdlib>

namespace {

// Lookups return references, so a miss needs an object that outlives the call. It has no members
// or items, so a chain of lookups through it stays on a null value.
const Json kNothing;

struct Reader {
  const std::string& s;
  std::size_t at;
  std::string error;

  bool fail(const std::string& why) {
    // The first message wins, and its offset is wherever at stands at the call.
    if (error.empty()) error = why + " at byte " + std::to_string(at);
    return false;
  }
  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) {
      ++at;
    }
  }
  bool word(const char* w) {
    for (std::size_t i = 0; w[i] != 0; ++i, ++at) {
      if (at >= s.size() || s[at] != w[i]) return fail(std::string("not ") + w);
    }
    return true;
  }
  // Past the end this gives 0, which starts no token, so callers can look ahead without a bounds
  // check. A real zero byte looks the same, which is why string tests for the end itself.
  unsigned byte(std::size_t i) const {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  }
};

bool value(Reader& r, Json* v, int depth);

// Lead byte first, then six bits a byte: 0xE9 becomes C3 A9.
void append_utf8(std::string* out, unsigned long c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool hex4(Reader& r, unsigned long* c) {
  *c = 0;
  for (int i = 0; i < 4; ++i, ++r.at) {
    const unsigned b = r.byte(r.at);
    const int d = b >= '0' && b <= '9'   ? static_cast<int>(b - '0')
                  : b >= 'a' && b <= 'f' ? static_cast<int>(b - 'a' + 10)
                  : b >= 'A' && b <= 'F' ? static_cast<int>(b - 'A' + 10)
                                         : -1;
    if (d < 0) return r.fail("bad \\u escape");
    *c = *c << 4 | static_cast<unsigned long>(d);
  }
  return true;
}

bool string(Reader& r, std::string* out) {
  if (r.byte(r.at) != '"') return r.fail("no string");
  ++r.at;
  for (;;) {
    if (r.at >= r.s.size()) return r.fail("unended string");
    const unsigned b = r.byte(r.at);
    if (b == '"') {
      ++r.at;
      return true;
    }
    if (b < 0x20) return r.fail("control character in a string");
    if (b == '\\') {
      // Leaves at just past the escape letter, where hex4 expects its first digit. A backslash
      // that ends the text yields 0 here and is refused as a bad escape.
      const unsigned e = r.byte(++r.at);
      ++r.at;
      // Parallel tables: the letter at position i of simple stands for the byte at position i of
      // as.
      const char* simple = "\"\\/bfnrt";
      const char* as = "\"\\/\b\f\n\r\t";
      bool done = false;
      for (int i = 0; simple[i] != 0; ++i) {
        if (e == static_cast<unsigned char>(simple[i])) {
          *out += as[i];
          done = true;
        }
      }
      if (done) continue;
      if (e != 'u') return r.fail("bad escape");
      unsigned long c = 0;
      if (!hex4(r, &c)) return false;
      if (c >= 0xDC00 && c < 0xE000) return r.fail("lone low surrogate");
      if (c >= 0xD800 && c < 0xDC00) {
        unsigned long low = 0;
        if (r.byte(r.at) != '\\' || r.byte(r.at + 1) != 'u') return r.fail("lone high surrogate");
        r.at += 2;
        if (!hex4(r, &low)) return false;
        if (low < 0xDC00 || low >= 0xE000) return r.fail("lone high surrogate");
        // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200, which is 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(out, c);
      continue;
    }
    // UTF-8, strictly: no overlong form, no surrogate, nothing past U+10FFFF.
    std::size_t length = b < 0x80                ? 1
                         : b >= 0xC2 && b < 0xE0 ? 2
                         : b >= 0xE0 && b < 0xF0 ? 3
                         : b >= 0xF0 && b < 0xF5 ? 4
                                                 : 0;
    if (length == 0) return r.fail("a byte that is not UTF-8");
    for (std::size_t k = 1; k < length; ++k) {
      // A sequence cut off by the end of the text reads 0 here and fails, so the append below
      // stays in range.
      if ((r.byte(r.at + k) & 0xC0) != 0x80) return r.fail("a byte that is not UTF-8");
    }
    const unsigned second = r.byte(r.at + 1);
    // The lead byte alone cannot rule these out: E0 and F0 could start overlong forms, ED a
    // surrogate (ED A0 80 is U+D800), F4 something past U+10FFFF.
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second >= 0x90)) {
      return r.fail("a byte that is not UTF-8");
    }
    out->append(r.s, r.at, length);
    r.at += length;
  }
}

bool number(Reader& r, Json* v) {
  const std::size_t start = r.at;
  auto digits = [&] {
    const std::size_t from = r.at;
    while (r.byte(r.at) >= '0' && r.byte(r.at) <= '9') ++r.at;
    return r.at > from;
  };
  if (r.byte(r.at) == '-') ++r.at;
  if (r.byte(r.at) == '0') {
    // No digit may follow a leading zero, so 01 ends here as 0 and the caller refuses the 1 left
    // over.
    ++r.at;
  } else if (!digits()) {
    return r.fail("bad number");
  }
  if (r.byte(r.at) == '.') {
    ++r.at;
    if (!digits()) return r.fail("bad fraction");
  }
  if (r.byte(r.at) == 'e' || r.byte(r.at) == 'E') {
    ++r.at;
    if (r.byte(r.at) == '+' || r.byte(r.at) == '-') ++r.at;
    if (!digits()) return r.fail("bad exponent");
  }
  v->type = Json::kNumber;
  v->text = r.s.substr(start, r.at - start);
  return true;
}

bool value(Reader& r, Json* v, int depth) {
  // Bounds the recursion: a value inside 64 containers is read, one inside 65 is not.
  if (depth > 64) return r.fail("too deep");
  r.space();
  const unsigned b = r.byte(r.at);
  if (b == '{') {
    v->type = Json::kObject;
    ++r.at;
    r.space();
    if (r.byte(r.at) == '}') {
      ++r.at;
      return true;
    }
    for (;;) {
      r.space();
      std::string key;
      if (!string(r, &key)) return false;
      // Compares decoded names, so a member spelled with an escape still clashes with its plain
      // spelling.
      if (v->has(key)) return r.fail("member " + key + " named twice");
      r.space();
      if (r.byte(r.at) != ':') return r.fail("no colon");
      ++r.at;
      Json member;
      if (!value(r, &member, depth + 1)) return false;
      v->members.emplace_back(key, member);
      r.space();
      if (r.byte(r.at) == ',') {
        ++r.at;
        continue;
      }
      if (r.byte(r.at) != '}') return r.fail("no comma or closing brace");
      ++r.at;
      return true;
    }
  }
  if (b == '[') {
    v->type = Json::kArray;
    ++r.at;
    r.space();
    if (r.byte(r.at) == ']') {
      ++r.at;
      return true;
    }
    for (;;) {
      Json item;
      // After a comma an item must follow, so a closing bracket there falls through to number and
      // fails.
      if (!value(r, &item, depth + 1)) return false;
      v->items.push_back(item);
      r.space();
      if (r.byte(r.at) == ',') {
        ++r.at;
        continue;
      }
      if (r.byte(r.at) != ']') return r.fail("no comma or closing bracket");
      ++r.at;
      return true;
    }
  }
  if (b == '"') {
    v->type = Json::kString;
    return string(r, &v->text);
  }
  if (b == 't' || b == 'f') {
    v->type = Json::kBool;
    v->boolean = b == 't';
    return r.word(b == 't' ? "true" : "false");
  }
  // Leaves the type alone, so null relies on the caller passing a fresh Json.
  if (b == 'n') return r.word("null");
  // Whatever is left must be a number; an empty text ends here as a bad number.
  return number(r, v);
}

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return member.second;
  }
  return kNothing;
}

const Json& Json::operator[](std::size_t i) const { return i < items.size() ? items[i] : kNothing; }

bool Json::has(const std::string& key) const {
  for (const auto& member : members) {
    if (member.first == key) return true;
  }
  return false;
}

// Digits only, so -1, 1.0 and 1e3 all give -1; strtoll caps a value too large at the greatest long
// long.
long long Json::whole() const {
  if (type != kNumber || text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Starts from a fresh value because value only adds to what it is given. After a failure
// *value_out may hold a partly built tree; *error is written only then.
bool parse_json(const std::string& text, Json* value_out, std::string* error) {
  Reader r{text, 0, ""};
  *value_out = Json();
  if (!value(r, value_out, 0)) {
    *error = r.error;
    return false;
  }
  r.space();
  if (r.at != text.size()) {
    r.fail("more after the document");
    *error = r.error;
    return false;
  }
  return true;
}
