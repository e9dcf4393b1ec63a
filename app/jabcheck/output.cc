#include "app/jabcheck/output.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace {

// Writes the first n bytes the buffer holds, and keeps the rest.
void write_out(Buffer* b, std::size_t n) {
  const char kept = b->text[n];
  b->text[n] = '\0';
  const bool written = print_named(b->stream, "", b->text, "") == 0 &&
                       std::fflush(b->stream) == 0 && std::ferror(b->stream) == 0;
  b->text[n] = kept;
  if (!written) b->failed = true;
  std::memmove(b->text, b->text + n, b->size - n);
  b->size -= n;
}

// A full buffer: out up to its last line end, else up to the last character that it holds whole
// (a UTF-8 character's bytes after its first lie in 80 to BF).
void write_full(Buffer* b) {
  std::size_t n = b->size;
  while (n > 0 && b->text[n - 1] != '\n') --n;
  if (n == 0) {
    n = b->size;
    std::size_t back = 0;
    while (back < 3 && n - back > 1 && (b->text[n - back - 1] & 0xC0) == 0x80) ++back;
    if (back < 3 && (b->text[n - back - 1] & 0xC0) == 0xC0) n -= back + 1;
  }
  write_out(b, n);
}

// The length of the UTF-8 character at p, or 0 when the bytes there are none: a lead byte gives
// the length and the range its next byte must lie in, which rules out overlong forms,
// surrogates and code points past U+10FFFF; the bytes after it lie in 80 to BF.
std::size_t utf8_length(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  if (p[0] < 0xC2 || p[0] > 0xF4) return 0;
  const std::size_t length = p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  const unsigned low = p[0] == 0xE0 ? 0xA0 : p[0] == 0xF0 ? 0x90 : 0x80;
  const unsigned high = p[0] == 0xED ? 0x9F : p[0] == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The length of the line-breaking character at p that is no ASCII control character, or 0: NEL
// (U+0085), and the line and paragraph separators (U+2028, U+2029), which tools that split text
// into lines take for line ends.
std::size_t line_break_length(const unsigned char* p) {
  if (p[0] == 0xC2 && p[1] == 0x85) return 2;
  if (p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 3;
  return 0;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool is_utf8(const char* s) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0;) {
    const std::size_t length = utf8_length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

void put(Buffer* b, const char* s, std::size_t n) {
  // Most text fits whole, with the room kept for the terminating zero.
  if (n < b->capacity - b->size) {
    std::memcpy(b->text + b->size, s, n);
    b->size += n;
    if (b->stream == nullptr) b->text[b->size] = '\0';
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (b->size + 1 == b->capacity) {
      if (b->full != nullptr) b->full(b, b->context);
      if (b->stream == nullptr && b->size + 1 == b->capacity) break;
      if (b->stream != nullptr) write_full(b);
    }
    b->text[b->size++] = s[i];
  }
  if (b->stream == nullptr) b->text[b->size] = '\0';
}

void put(Buffer* b, const char* s) { put(b, s, std::strlen(s)); }

void put_number(Buffer* b, std::uint64_t n) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%" PRIu64, n);
  put(b, digits, static_cast<std::size_t>(length));
}

void put_hex_byte(Buffer* b, unsigned char c, bool upper) {
  const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const char pair[] = {digits[c >> 4], digits[c & 0xF]};
  put(b, pair, sizeof pair);
}

void flush(Buffer* b) {
  if (b->stream != nullptr) write_out(b, b->size);
}

namespace {

// Whether a member's path is one to look twice at: from the root, or climbing out with "..".
bool climbs_or_roots(const char* path) {
  if (path[0] == '/') return true;
  for (const char* p = path; *p != 0;) {
    const char* end = std::strchr(p, '/');
    const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    p += n;
    if (*p == '/') ++p;
  }
  return false;
}

}  // namespace

void put_line_name_parts(Buffer* b, const char* const* parts, int count) {
  // An empty name (a list may hold one) is written "", so that no line begins with a tab.
  bool plain = parts[0][0] != '"' && parts[0][0] != '\0';
  for (int k = 0; k < count && plain; ++k) {
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(parts[k]);
    for (const unsigned char* p = bytes; *p != 0 && plain; ++p) {
      plain = !is_control(*p) && line_break_length(p) == 0;
    }
    // In a member's name "//" stands only between an archive and what it holds.
    if (count > 1) plain = plain && std::strstr(parts[k], "//") == nullptr;
    if (k > 0) plain = plain && !climbs_or_roots(parts[k]);
  }
  if (plain) {
    for (int k = 0; k < count; ++k) {
      if (k > 0) put(b, "//");
      put(b, parts[k]);
    }
    return;
  }
  put(b, "\"");
  for (int k = 0; k < count; ++k) {
    if (k > 0) put(b, "//");
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(parts[k]);
    for (const unsigned char* p = bytes; *p != 0;) {
      std::size_t escaped = line_break_length(p);
      if (escaped == 0 && is_control(*p)) escaped = 1;
      if (escaped == 0) {
        if (*p == '"' || *p == '\\') put(b, "\\");
        put(b, reinterpret_cast<const char*>(p), 1);
        // A part's own "//" is written "/\x2f".
        if (count > 1 && p[0] == '/' && p[1] == '/') {
          put(b, "\\x2f");
          ++p;
        }
        ++p;
        continue;
      }
      for (; escaped > 0; --escaped, ++p) {
        put(b, "\\x");
        put_hex_byte(b, *p);
      }
    }
  }
  put(b, "\"");
}

void put_line_name(Buffer* b, const char* name) { put_line_name_parts(b, &name, 1); }

bool put_json_string(Buffer* b, const char* s) {
  bool replaced = false;
  put(b, "\"");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0;) {
    const std::size_t length = utf8_length(p);
    if (length == 0) {
      put(b, "\xEF\xBF\xBD");
      replaced = true;
      ++p;
      continue;
    }
    if (*p == '"' || *p == '\\') put(b, "\\");
    if (*p < 0x20) {
      put(b, "\\u00");
      put_hex_byte(b, *p);
    } else if (line_break_length(p) != 0) {
      // Valid in a JSON string as they stand, but not in JavaScript's before 2019, and a line
      // end to some readers of the document's lines.
      put(b, length == 2 ? "\\u0085" : p[2] == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      put(b, reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  put(b, "\"");
  return replaced;
}

void complain(const char* before, const char* name, const char* after, const char* more) {
  complain_parts(before, name != nullptr ? &name : nullptr, name != nullptr ? 1 : 0, after, more);
}

void complain_parts(const char* before, const char* const* parts, int count, const char* after,
                    const char* more) {
  // Long enough for any name quoted (four bytes for each of a long list's name's bytes), taken at
  // the first complaint; written in parts when a name is longer still, or when it cannot be had.
  constexpr std::size_t kLine = 1 << 19;
  static const std::unique_ptr<char[]> text(new (std::nothrow) char[kLine]);
  char small[1 << 10];
  Buffer line = {stderr, text != nullptr ? text.get() : small,
                 text != nullptr ? kLine : sizeof small, 0, false};
  put(&line, "jabcheck: ");
  put(&line, before);
  if (count > 0) put_line_name_parts(&line, parts, count);
  put(&line, after);
  put(&line, more);
  put(&line, "\n");
  flush(&line);
}
