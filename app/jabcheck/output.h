// jabcheck's output: text through a buffer of its own, and names written so that none passes
// for more than one name (a line break, a tab, a terminal's escape sequence).
#ifndef JABSET_APP_JABCHECK_OUTPUT_H_
#define JABSET_APP_JABCHECK_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// The longest name (or option's argument) the report holds whole, longer than any system's.
inline constexpr std::size_t kLongestName = 1 << 17;

// Text put together, in memory or on its way to a stream. On its way to a stream, it goes out
// whole at the end of a line or of the report, with one write where the system allows it; a
// buffer that fills first goes out up to its last line end, or else its last whole character, so
// that a console never gets a character cut in two. In memory (stream null), what does not fit is
// cut, and the text stays terminated by a zero.
struct Buffer {
  std::FILE* stream;
  char* text;
  std::size_t capacity;  // the bytes at text, one of them kept for a terminating zero
  std::size_t size;
  bool failed;  // a write to the stream failed
  // In memory, what makes room in a buffer that is full, instead of cutting: it takes some of
  // the text out. Null for none.
  void (*full)(Buffer* b, void* context) = nullptr;
  void* context = nullptr;
};

/// Appends the n bytes at s.
void put(Buffer* b, const char* s, std::size_t n);

/// Appends the string s.
void put(Buffer* b, const char* s);

/// Appends n in decimal.
void put_number(Buffer* b, std::uint64_t n);

/// Appends c as two hex digits, lower-case or upper-case.
void put_hex_byte(Buffer* b, unsigned char c, bool upper = false);

/// Writes everything the buffer holds to its stream, and flushes the stream (in memory, nothing).
void flush(Buffer* b);

/// Appends a name at the start of a report line: as it stands, unless it is empty, holds a
/// control character (U+0085, U+2028 and U+2029 among them) or begins with '"'; then in double
/// quotes, with \\, \" and \xHH for each byte of a control character.
void put_line_name(Buffer* b, const char* name);

/// Appends the name of an archive's member at the start of a report line: the archive's name
/// (parts[0]), then each path within (of an archive inside it, then of the member), joined by
/// "//"; written as put_line_name writes a name, and quoted too when a path begins at the root or
/// climbs with "..", or when a part holds "//" of its own (then written "/\x2f"), so that "//"
/// as written always stands between an archive and what it holds. One part is a plain name.
void put_line_name_parts(Buffer* b, const char* const* parts, int count);

/// Appends s as a JSON string: UTF-8 as it stands, escaped where JSON asks (and the line
/// separators too), every byte that is no part of a UTF-8 character as U+FFFD. Returns whether
/// there was such a byte.
bool put_json_string(Buffer* b, const char* s);

/// Whether s is UTF-8 throughout (no overlong form, surrogate or code point past U+10FFFF).
bool is_utf8(const char* s);

/// Writes "jabcheck: ", before, name as a report line writes it (none when null), after, then
/// more, and a line end, to stderr as one line.
void complain(const char* before, const char* name, const char* after, const char* more = "");

/// The same for a name of count parts, as put_line_name_parts writes it.
void complain_parts(const char* before, const char* const* parts, int count, const char* after,
                    const char* more = "");

#endif  // JABSET_APP_JABCHECK_OUTPUT_H_
