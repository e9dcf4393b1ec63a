// The tests' own JSON reader, which the report's tests trust to refuse any document that is not
// strictly JSON.
#include "tests/json.h"

#include <gtest/gtest.h>

namespace {

// The reader the JSON test relies on takes no document that is not valid.
TEST(JsonReader, IsStrict) {
  const char* const invalid[] = {
      "",
      "{",
      "{\"a\": 1,}",
      "[1, 2,]",
      "{\"a\": 1, \"a\": 2}",
      "\"\x01\"",
      "\"\xff\"",
      "\"\\ud800\"",
      "\"\\udc00x\"",
      "01",
      "1.",
      "[1] [2]",
      "{\"a\" 1}",
      "tru",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
      "\"\\x41\"",
      "{'a': 1}",
  };
  for (const char* doc : invalid) {
    Json value;
    std::string error;
    EXPECT_FALSE(parse_json(doc, &value, &error)) << doc;
  }
  Json value;
  std::string error;
  ASSERT_TRUE(
      parse_json("{\"a\": [1, -2.5e3, true, null, \"\\u00e9\\ud83d\\ude00\"]}", &value, &error))
      << error;
  EXPECT_EQ(value["a"][4].text, "\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
