/*
 * Writes JSON straight into a Buffer, remembering for each open container, down to kDeepest
 * levels, its closing bracket and whether it holds anything; key and element place the separators,
 * so a value call adds none.
 */
#include "app/jabcheck/json_writer.h"

namespace {

void put_line_break(Buffer* out, int indent) {
  static const char kSpaces[] = "                                ";
  put(out, "\n");
  // indent is the count of bytes read from kSpaces, so it must lie between 0 and that string's
  // length.
  put(out, kSpaces, static_cast<std::size_t>(indent));
}

}  // namespace

void JsonWriter::open(char bracket) {
  put(out_, &bracket, 1);
  if (depth_ < kDeepest) {
    filled_[depth_] = false;
    closing_[depth_] = bracket == '{' ? '}' : ']';
  }
  ++depth_;
}

void JsonWriter::close(int indent, bool empty_too) {
  // Lowered first, so that depth_ indexes the container being closed.
  --depth_;
  const bool filled = depth_ < kDeepest && filled_[depth_];
  if (indent != kSameLine && (filled || empty_too)) put_line_break(out_, indent);
  put(out_, depth_ < kDeepest ? &closing_[depth_] : "}", 1);
}

void JsonWriter::next(int indent) {
  bool* const filled = depth_ > 0 && depth_ <= kDeepest ? &filled_[depth_ - 1] : nullptr;
  const bool after = filled != nullptr && *filled;
  if (after) put(out_, ",");
  if (indent != kSameLine) {
    put_line_break(out_, indent);
  } else if (after) {
    put(out_, " ");
  }
  // In a new object, key("a"), number(1), key("b") gives {"a": 1, "b": since the first key sets
  // this.
  if (filled != nullptr) *filled = true;
}

void JsonWriter::key(const char* name, int indent) {
  next(indent);
  put(out_, "\"");
  // Goes out unescaped, so name must need no escape.
  put(out_, name);
  put(out_, "\": ");
}

void JsonWriter::element(int indent) { next(indent); }

bool JsonWriter::string(const char* s) { return put_json_string(out_, s); }

void JsonWriter::number(std::uint64_t n) { put_number(out_, n); }

void JsonWriter::boolean(bool b) { put(out_, b ? "true" : "false"); }

void JsonWriter::null() { put(out_, "null"); }

void JsonWriter::word(const char* s) {
  put(out_, "\"");
  put(out_, s);
  put(out_, "\"");
}
