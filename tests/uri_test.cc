// A name as a SARIF log locates it: made absolute against the working folder, normalised, then
// relative to that folder, or an absolute file URI on another drive or share.
#include "app/jabcheck/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Row {
  const char* folder;  // the working folder; null for none known
  const char* name;
  const char* uri;
  bool relative;
  bool literal = false;  // the name as given, its ".." a name
};

std::string uri_of(const Row& row, bool* relative) {
  static Place folder;
  static Place place;
  if (row.folder != nullptr) place_of(row.folder, nullptr, &folder);
  place_of(row.name, row.folder != nullptr ? &folder : nullptr, &place, row.literal);
  static char text[1 << 16];
  Buffer b = {nullptr, text, sizeof text, 0, false};
  put_uri(&b, place, row.folder != nullptr ? &folder : nullptr, relative);
  return std::string(text, b.size);
}

TEST(Uri, RelativeToTheWorkingFolder) {
  const Row rows[] = {
#ifdef _WIN32
      {"C:\\work\\repo", "build\\prog.exe", "build/prog.exe", true},
      {"C:\\work\\repo", "c:\\work\\repo\\build\\prog.exe", "build/prog.exe", true},
      {"C:\\work\\repo", "C:/work/other/prog.exe", "../other/prog.exe", true},
      {"C:\\work\\repo", "\\work\\repo\\a.exe", "a.exe", true},
      {"C:\\work\\repo", "D:\\prog.exe", "file:///D:/prog.exe", false},
      {"C:\\work\\repo", "\\\\?\\C:\\work\\repo\\a.exe", "a.exe", true},
      {"C:\\work\\repo", "\\\\host\\share\\a\\b.exe", "file://host/share/a/b.exe", false},
      {"C:\\work\\repo", "\\\\?\\UNC\\host\\share\\b.exe", "file://host/share/b.exe", false},
      {"\\\\host\\share\\repo", "a.exe", "a.exe", true},
      {"\\\\host\\share\\repo", "..\\..\\..\\x.exe", "../x.exe", true},
      {"\\\\host\\share\\repo", "\\\\host\\other\\x.exe", "file://host/other/x.exe", false},
      {"\\\\host\\share\\repo", "\\x.exe", "../x.exe", true},
      // A drive's root, a drive letter as Windows spells it either way, a share's root, a host
      // of another name.
      {"C:\\work\\repo", "C:\\", "../../", true},
      {"C:\\work\\repo", "d:\\x.exe", "file:///D:/x.exe", false},
      {"C:\\work\\repo", "\\\\host\\share", "file://host/share", false},
      {"\\\\host\\share\\repo", "\\\\host\\share", "../", true},
      {"\\\\host\\share\\repo", "\\\\other\\share\\x.exe", "file://other/share/x.exe", false},
      // A device, on the machine itself; a drive-relative name that the system could not find,
      // in the working folder on its drive, and else from its drive's root.
      {"C:\\work\\repo", "\\\\.\\NUL", "file://./NUL", false},
      {"C:\\work\\repo", "c:x.exe", "x.exe", true, true},
      {"C:\\work\\repo", "Z:x.exe", "file:///Z:/x.exe", false, true},
      {"C:\\work\\repo", "a\\..\\b\\", "a/%2E%2E/b/", true, true},
#else
      {"/work/repo", "build/prog", "build/prog", true},
      {"/work/repo", "./build//prog", "build/prog", true},
      {"/work/repo", "build/./x/../prog", "build/prog", true},
      {"/work/repo", "../repo/build/prog", "build/prog", true},
      {"/work/repo", "/work/repo/build/prog", "build/prog", true},
      {"/work/repo", "//work/repo/build/prog", "build/prog", true},
      {"/work/repo", "../outside/z.bin", "../outside/z.bin", true},
      {"/work/repo", "/usr/bin/ls", "../../usr/bin/ls", true},
      {"/work/repo", "/work/repository/a", "../repository/a", true},
      {"/work/repo", "../../../../a", "../../a", true},
      {"/work/repo", ".", "./", true},
      {"/work/repo", "", "./", true},
      {"/work/repo", "..", "../", true},
      {"/", "/work/a", "work/a", true},
      {"/", "a b/%c:d\xce\xa9", "a%20b/%25c%3Ad%CE%A9", true},
      {nullptr, "./a/../b", "b", true},
      // As given: ".." a name whose dots no reader takes for a step up, a last '/' kept.
      {"/work/repo", "a/../b", "a/%2E%2E/b", true, true},
      {"/work/repo", "./p.bin/", "p.bin/", true, true},
      {"/work/repo", "/work/repo/x//.", "x", true, true},
      {"/work/repo", "../x/..", "%2E%2E/x/%2E%2E", true, true},
      // Names of two bytes that are not "..", the bytes that a URI keeps as they are, and
      // folders whose names begin as the working folder's, or that it begins as.
      {"/work/repo", "sub/.a", "sub/.a", true},
      {"/work/repo", "a./x", "a./x", true},
      {"/work/repo", "-_~.x/a-b_c~d", "-_~.x/a-b_c~d", true},
      {"/work/repo", "/work/repo2", "../repo2", true},
      {"/work/repo", "/work/rep/a", "../rep/a", true},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " from " + (row.folder != nullptr ? row.folder : "?"));
    bool relative = false;
    EXPECT_EQ(uri_of(row, &relative), row.uri);
    EXPECT_EQ(relative, row.relative);
  }
}

// A folder's own URI is absolute and ends in exactly one slash, whether or not the input had one
// doubled inside or at its end; the space becomes %20.
TEST(Uri, TheFolderItself) {
  static Place folder;
#ifdef _WIN32
  place_of("C:\\work\\my repo\\", nullptr, &folder);
  const char* const want = "file:///C:/work/my%20repo/";
#else
  place_of("/work//my repo/", nullptr, &folder);
  const char* const want = "file:///work/my%20repo/";
#endif
  static char text[256];
  Buffer b = {nullptr, text, sizeof text, 0, false};
  put_folder_uri(&b, folder);
  EXPECT_EQ(std::string(text, b.size), want);
}

}  // namespace
