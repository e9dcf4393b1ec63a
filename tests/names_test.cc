// A report line's name, a file's or an archive's member's: as it stands where it can, quoted
// where a reader would take it apart wrongly, so that "//" as written always joins an archive
// to what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/jabcheck/output.h"

namespace {

std::string line_name(const std::vector<const char*>& parts) {
  static char text[1 << 12];
  Buffer b = {nullptr, text, sizeof text, 0, false};
  put_line_name_parts(&b, parts.data(), static_cast<int>(parts.size()));
  return std::string(text, b.size);
}

TEST(Names, OfFilesAndMembers) {
  const struct {
    std::vector<const char*> parts;
    const char* written;
  } rows[] = {
      {{"dist/a.deb"}, "dist/a.deb"},
      // A file's own "//" is no member's: a lone name keeps it.
      {{"dist//a.deb"}, "dist//a.deb"},
      {{"a\tb"}, "\"a\\x09b\""},
      {{"\"q"}, "\"\\\"q\""},
      {{""}, "\"\""},
      {{"dist/a.deb", "usr/bin/x"}, "dist/a.deb//usr/bin/x"},
      {{"a.tar.gz", "inner.zip", "bin/x"}, "a.tar.gz//inner.zip//bin/x"},
      {{"dist//a.deb", "usr/bin/x"}, "\"dist/\\x2fa.deb//usr/bin/x\""},
      {{"a.tar", "x//y"}, "\"a.tar//x/\\x2fy\""},
      {{"a.tar", "x///y"}, "\"a.tar//x/\\x2f/y\""},
      {{"a.tar", "/etc/x"}, "\"a.tar///etc/x\""},
      {{"a.tar", "../x"}, "\"a.tar//../x\""},
      {{"a.tar", "x/.."}, "\"a.tar//x/..\""},
      {{"a.tar", "x/../y"}, "\"a.tar//x/../y\""},
      // Names that only look like climbing stand as they are.
      {{"a.tar", "..x/y..", "...", "x/.y"}, "a.tar//..x/y..//...//x/.y"},
      {{"a.tar", "a\nb"}, "\"a.tar//a\\x0ab\""},
      {{"a.tar",
        "a\xe2\x80\xa8"
        "b"},
       "\"a.tar//a\\xe2\\x80\\xa8b\""},
      {{"\"a.tar", "x"}, "\"\\\"a.tar//x\""},
      {{"a.tar", "\"x"}, "a.tar//\"x"},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const char* part : row.parts) shown += std::string(" [") + part + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(line_name(row.parts), row.written);
  }
}

}  // namespace
