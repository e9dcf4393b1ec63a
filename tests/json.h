// A strict reader of JSON documents (RFC 8259) for the tests: what it takes is a valid document.
#ifndef JABSET_TESTS_JSON_H_
#define JABSET_TESTS_JSON_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  std::string text;                                   // a string's UTF-8, or a number as written
  std::vector<Json> items;                            // an array's
  std::vector<std::pair<std::string, Json>> members;  // an object's, in order

  /// The member named key, or a null value when there is none (or this is no object).
  const Json& operator[](const std::string& key) const;
  /// The array's item i, or a null value.
  const Json& operator[](std::size_t i) const;
  bool has(const std::string& key) const;
  /// A number that is a whole number from 0 on; -1 for anything else.
  long long whole() const;
};

/// Parses text as exactly one JSON document; false, with *error saying where, for anything that
/// is not one: a trailing comma, a control character or a byte that is not UTF-8 in a string, a
/// lone surrogate, a member named twice, anything after the document.
bool parse_json(const std::string& text, Json* value, std::string* error);

#endif  // JABSET_TESTS_JSON_H_
