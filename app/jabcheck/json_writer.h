// JSON written as it goes: objects and arrays opened and closed, each member or element after
// the first of its container preceded by a comma. Where a member starts a line, and how far it
// stands in, is the caller's: the layout of jabcheck's documents is part of what they promise.
#ifndef JABSET_APP_JABCHECK_JSON_WRITER_H_
#define JABSET_APP_JABCHECK_JSON_WRITER_H_

#include <cstdint>

#include "app/jabcheck/output.h"

class JsonWriter {
 public:
  /// A member or element on the line of the one before it, after ", ".
  static constexpr int kSameLine = -1;

  /// Writes to out, inside no container yet.
  explicit JsonWriter(Buffer* out = nullptr) : out_(out) {}

  /// Opens an object or an array, as a value.
  void open_object() { open('{'); }
  void open_array() { open('['); }

  /// Closes the innermost container: on a line of its own, indent spaces in, when it holds
  /// something (or always, when empty_too), else right after its last value.
  void close(int indent = kSameLine, bool empty_too = false);

  /// Starts a member of the innermost object: the comma, the line break or a space, the key.
  void key(const char* name, int indent = kSameLine);

  /// Starts an element of the innermost array: the comma and the line break or a space.
  void element(int indent = kSameLine);

  /// Values.
  bool string(const char* s);  // whether a byte of it was no UTF-8 and became U+FFFD
  void number(std::uint64_t n);
  void boolean(bool b);
  void null();
  /// A string of ASCII text that needs no escape (a word of the report's own).
  void word(const char* s);

  /// Where a value that the caller spells itself goes.
  Buffer* out() const { return out_; }

 private:
  static constexpr int kDeepest = 16;
  void open(char bracket);
  void next(int indent);
  Buffer* out_;
  int depth_ = 0;
  bool filled_[kDeepest] = {};  // whether each open container holds something yet
  char closing_[kDeepest] = {};
};

#endif  // JABSET_APP_JABCHECK_JSON_WRITER_H_
