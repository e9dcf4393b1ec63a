// jabcheck run as a process: over one table of generated files, its exact report and status;
// then its errors, and that it never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/jabcheck/files.h"
#include "formats/check.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/check_cases.h"
#include "tests/json.h"
#include "tests/messages.h"
#include "tests/model.h"
#include "tests/process.h"
#include "tests/program_files.h"
#include "tests/target_files.h"

namespace {

// The report of one file: each of lines (which end in "\n") behind the name and a tab.
std::string report_of(const std::string& name, const std::string& lines) {
  std::string report;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at) + 1;
    report += name + "\t" + lines.substr(at, end - at);
    at = end;
  }
  return report;
}

TEST(Check, ReportsWhatTheScanSees) {
  const std::string path = fresh_folder() + "/prog.exe";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = file_of(c);
    write_file(path, bytes);
    const RunResult r = run({kJabcheck, path});
    EXPECT_EQ(r.out, text(report_of(path, kRaw + c.report)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(read_file(path) == bytes);
  }
}

// The bytes of a name that is not UTF-8, as the document writes them in hex.
std::string hex_of(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : name) {
    const unsigned byte = static_cast<unsigned char>(c);
    hex += std::string{kHex[byte >> 4], kHex[byte & 0xF]};
  }
  return hex;
}

// What the JSON document says of a file, in the words of the report lines (without the name):
// the two must say the same.
std::string lines_of(const Json& f) {
  std::string lines;
  const Json& sections = f["sections"];
  if (sections.type != Json::kNull) {
    const bool read = sections["read"].boolean;
    lines += read ? "sections" : "sections none";
    if (sections["format"].type != Json::kNull) lines += " format=" + sections["format"].text;
    if (read) {
      lines += " count=" + sections["count"].text +
               " area=" + (sections["area"].type == Json::kNull ? "none" : sections["area"].text) +
               "\n";
    } else {
      lines += " why=" + sections["why"].text;
      if (sections["detail"].type != Json::kNull) {
        lines += " detail=\"" + sections["detail"].text + "\"";
      }
      lines += "\n";
    }
  }
  for (const Json& m : f["markers"].items) {
    const bool slot = m["use"].text == "slot";
    lines += (slot ? "slot marker=" : "other marker=") + m["offset"].text;
    if (m["block"].type != Json::kNull) {
      lines += " block=" + m["block"].text + " offset=" + m["block_offset"].text;
    }
    // A slice's slot is its macho entry's; else the file's.
    const Json* slot_of = &f["slot"];
    for (const Json& program : f["macho"].items) {
      if (program["slot"].type != Json::kNull && program["slot"]["marker"].text == m["offset"].text)
        slot_of = &program["slot"];
    }
    if (!slot) {
      lines += " why=" + m["use"].text;
    } else if ((*slot_of)["holds_header"].boolean) {
      lines += " slot=" + (*slot_of)["offset"].text + " header=held";
    } else {
      lines += " slot=" + (*slot_of)["offset"].text +
               " header=not-held differs-at=" + (*slot_of)["first_difference"].text;
    }
    if (sections.type != Json::kNull && sections["read"].boolean) {
      lines += " section=" +
               (m["section"].type == Json::kNull
                    ? std::string("none")
                    : m["section"].text + (m["loaded"].boolean ? " loaded=yes" : " loaded=no"));
      if (m["slice"].type != Json::kNull) lines += " slice=" + m["slice"].text;
    }
    if (m["role"].type != Json::kNull) lines += " role=" + m["role"].text;
    lines += "\n";
  }
  for (const Json& program : f["macho"].items) {
    lines += "macho arch=" + program["arch"].text + " offset=" + program["offset"].text +
             " size=" + program["size"].text + " signature=" + program["signature"].text;
    if (program["stale_page"].type != Json::kNull) {
      lines += " page=" + program["stale_page"].text + " at=" + program["stale_at"].text;
    }
    lines += "\n";
  }
  if (f["pe"].type != Json::kNull) {
    const Json& certificates = f["pe"]["certificates"];
    lines += "pe checksum=" + f["pe"]["checksum"].text +
             (f["pe"]["signed"].boolean ? " signed=yes" : " signed=no") +
             (certificates.type == Json::kNull || certificates.text == "inside"
                  ? "\n"
                  : " certificates=" + certificates.text + "\n");
  }
  return lines + "outcome " + f["outcome"].text + ": " + f["reason"].text + "\n";
}

TEST(Check, JsonSaysWhatTheReportSays) {
  const std::string path = fresh_folder() + "/prog.exe";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    write_file(path, file_of(c));
    const RunResult r = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    const Json& f = doc["files"][0];
    EXPECT_EQ(lines_of(f), kRaw + c.report);
    EXPECT_EQ(f["status"].whole(), c.status);
    EXPECT_EQ(f["read"].text, "all");
    // The whole file, once: its format is told from the bytes its first read brought.
    EXPECT_EQ(f["bytes_read"].whole(), static_cast<long long>(c.length));
    const long long blocks = c.length < 32 ? 0 : static_cast<long long>((c.length - 32) / 512);
    EXPECT_EQ(f["scan_blocks"].whole(), blocks);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(doc["summary"]["status"].whole(), c.status);
  }
  // And over the decision table, whose rows hold universal files, stale and broken signatures
  // and tables that cannot be read: every line, each program's among them, says what the JSON
  // says.
  for (const Decision& d : decisions()) {
    if (d.file.empty()) continue;
    SCOPED_TRACE(d.what);
    write_file(path, d.file);
    const RunResult text_run = run({kJabcheck, path});
    const RunResult json_run = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json_run.out, &doc, &error)) << error << "\n" << json_run.out;
    EXPECT_EQ(text_run.out, text(report_of(path, lines_of(doc["files"][0]))));
    EXPECT_EQ(text_run.status, d.status);
  }
  // A universal file whose second program went stale on its second page: the line of each, and
  // the stale page's place in the file, past the slice's start.
  const std::size_t ward = at(4, 0) - 32;
  Bytes program = program_file(ProgramFormat::macho64_le, target_file(at(40, 0), {at(4, 0)}),
                               {{"__TEXT,__text", at(1, 0), 512}, {"__DATA,__ward", ward, 544}});
  sign_macho(&program);
  Bytes universal = universal_file({program, program});
  write_file(path, universal);
  Json doc;
  std::string error;
  const RunResult before = run({kJabcheck, "--json", path});
  ASSERT_TRUE(parse_json(before.out, &doc, &error)) << error << "\n" << before.out;
  ASSERT_EQ(doc["files"][0]["macho"].items.size(), 2u);
  const long long second = doc["files"][0]["macho"][1]["offset"].whole();
  universal[static_cast<std::size_t>(second) + 4096 + 10] ^= 1;
  write_file(path, universal);
  const RunResult text_run = run({kJabcheck, path});
  const RunResult json_run = run({kJabcheck, "--json", path});
  ASSERT_TRUE(parse_json(json_run.out, &doc, &error)) << error << "\n" << json_run.out;
  const Json& stale = doc["files"][0]["macho"][1];
  EXPECT_EQ(stale["signature"].text, "stale");
  EXPECT_EQ(stale["stale_page"].whole(), 1);
  EXPECT_EQ(stale["stale_at"].whole(), second + 4096);
  EXPECT_EQ(doc["files"][0]["macho"][0]["signature"].text, "valid");
  EXPECT_EQ(text_run.out, text(report_of(path, lines_of(doc["files"][0]))));
}

// Each format by its own word, thin Mach-O files of both widths and byte orders among them, in
// the report and in the JSON alike.
TEST(Check, EveryFormatByItsWord) {
  const std::string path = fresh_folder() + "/prog";
  for (int f = 0; f <= static_cast<int>(ProgramFormat::macho64_be); ++f) {
    const ProgramFormat format = static_cast<ProgramFormat>(f);
    const std::string word = format_word(format);
    SCOPED_TRACE(word);
    write_file(path, program_file(format, target_file(at(4, 0), {}), {}));
    const RunResult text_run = run({kJabcheck, path});
    EXPECT_NE(text_run.out.find("\tsections format=" + word + " count="), std::string::npos)
        << text_run.out;
    const RunResult json_run = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json_run.out, &doc, &error)) << error << "\n" << json_run.out;
    EXPECT_EQ(doc["files"][0]["sections"]["format"].text, word);
  }
}

#ifndef _WIN32

// Names in both forms, for names that are text and names that are not: the report line's
// (quoted with escapes where a control character or a leading quote would mislead) and the
// JSON document's (U+FFFD for each byte no UTF-8 character holds, and then its bytes in hex).
TEST(Check, NamesAsWritten) {
  struct Name {
    std::string given;
    std::string in_line;
    std::string in_json;  // as the document holds it, decoded
    bool hex;
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Name names[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9", false},
      {"\xe7\xa8\x8b", "\xe7\xa8\x8b", "\xe7\xa8\x8b", false},
      {"\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80", false},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf", false},
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80", false},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", false},
      {"\xc1\xbf", "\xc1\xbf", fffd + fffd, true},                                // overlong
      {"\xe0\x9f\xbf", "\xe0\x9f\xbf", fffd + fffd + fffd, true},                 // overlong
      {"\xed\xa0\x80", "\xed\xa0\x80", fffd + fffd + fffd, true},                 // surrogate
      {"\xf0\x8f\xbf\xbf", "\xf0\x8f\xbf\xbf", fffd + fffd + fffd + fffd, true},  // overlong
      {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, true},  // too high
      {"\xf5\x80", "\xf5\x80", fffd + fffd, true},
      {"x\x80y", "x\x80y", "x" + fffd + "y", true},
      {"\xe7\xa8", "\xe7\xa8", fffd + fffd, true},  // cut short by the end
      {"\xe7\xa8x", "\xe7\xa8x", fffd + fffd + "x", true},
      {"\xf0\x9f\x90x", "\xf0\x9f\x90x", fffd + fffd + fffd + "x", true},
      {"back\\slash", "back\\slash", "back\\slash", false},
      {"quo\"te", "quo\"te", "quo\"te", false},
      {"\"lead", "\"\\\"lead\"", "\"lead", false},
      {"\"back\\slash", "\"\\\"back\\\\slash\"", "\"back\\slash", false},
      {"cr\r", "\"cr\\x0d\"", "cr\r", false},
      {"del\x7f", "\"del\\x7f\"", "del\x7f", false},
      {"ctl\x01\x1f", "\"ctl\\x01\\x1f\"", "ctl\x01\x1f", false},
      // Characters that share their first bytes with the line separators, and are none.
      {"pound\xc2\xa3", "pound\xc2\xa3", "pound\xc2\xa3", false},
      {"dots\xe2\x80\xa6", "dots\xe2\x80\xa6", "dots\xe2\x80\xa6", false},
      {"euro\xe2\x82\xac", "euro\xe2\x82\xac", "euro\xe2\x82\xac", false},
      {"nel\xc2\x85", "\"nel\\xc2\\x85\"", "nel\xc2\x85", false},
  };
  const std::string folder = fresh_folder();
  for (const Name& n : names) {
    SCOPED_TRACE(n.in_line);
    const RunResult line = run({kJabcheck, n.given}, {folder});
    EXPECT_EQ(line.out, n.in_line + "\toutcome trouble: cannot open: No such file or directory\n");
    const RunResult json = run({kJabcheck, "--json", n.given}, {folder});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &doc, &error)) << error << "\n" << json.out;
    const Json& f = doc["files"][0];
    EXPECT_EQ(f["name"].text, n.in_json);
    EXPECT_EQ(f.has("name_hex"), n.hex);
    if (n.hex) {
      EXPECT_EQ(f["name_hex"].text, hex_of(n.given));
    }
  }
}

#endif

// The help, word for word.
std::string help_text() {
  return "usage: jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
         "                [--] FILE...\n"
         "       jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
         "                --files0-from=LIST\n"
         "       jabcheck --help | --version\n"
         "Shows, without writing, what the inoculator's scan sees in each FILE: every marker, the\n"
         "slot that jabset fills, and whether that slot holds the file's first 32 bytes.\n"
         "\n"
         "  --quiet    a line only for each file whose status is not 0\n"
         "  --json     one JSON document for all the files\n"
         "  --sarif    a SARIF 2.1.0 log for code scanning: a result for each file whose\n"
         "             status is not 0\n"
         "  --category=ID  with --sarif, the log's category, which tells its uploads from\n"
         "             others for the same commit (one for each platform, say)\n"
         "  --archives  check each member of an archive FILE as a file: zip, tar, cpio, ar,\n"
         "             7z (compressed too), a .deb's and an .rpm's, never unpacked\n"
         "  --files0-from=LIST  the FILEs named in LIST (- for standard input), each ended by\n"
         "             a NUL byte, as find -print0 writes them\n"
         "  --jobs=N   check N files at a time, side by side (by default, as many as the\n"
         "             machine has cores); the report is the same whatever N is\n"
         "  --help     this help, and status 0\n"
         "  --version  the version, and status 0\n"
         "  --         ends the options: every argument after it is a FILE\n"
         "\n"
         "Each report line begins with the file's name and a tab; a name holding a control\n"
         "character or beginning with '\"' is written in double quotes, with \\\\, \\\" and "
         "\\xHH.\n"
         "Status: 0 inoculated and unambiguous, 1 no slot, 2 trouble (also a usage error),\n"
         "3 not inoculated, 4 ambiguous; with several files, the most severe of theirs, in the\n"
         "order 2, 3, 1, 4, 0. See jabcheck(1).\n";
}

// The command line, taken as getopt_long takes it.
TEST(Check, Options) {
  const std::string folder = fresh_folder();
  write_file(folder + "/a.exe", target_file(at(2, 0), {at(1, 100)}));
  write_file(folder + "/--help", target_file(at(2, 0), {}));
  const std::string usage =
      "usage: jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
      "                [--] FILE...\n"
      "       jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
      "                --files0-from=LIST\n"
      "Try 'jabcheck --help' for more.\n";
  const std::string not_inoculated = report_of("a.exe", kSaysNotInoculated);
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;  // its beginning
    std::string err;
  };
  const Row rows[] = {
      {{"--help"}, 0, help_text(), ""},
      {{"--he", "a.exe"}, 0, help_text(), ""},
      {{"--version"}, 0, "jabcheck " JABSET_VERSION "\n", ""},
      {{"--quiet", "a.exe"}, 3, not_inoculated, ""},
      {{"a.exe", "--q"}, 3, not_inoculated, ""},
      {{"--", "--help"}, 1, report_of("--help", kRaw + kSaysNoSlot), ""},
      {{"-"},
       2,
       "-\toutcome trouble: cannot open: No such file or directory\n",
       "jabcheck: cannot open -: No such file or directory\n"},
      {{}, 2, "", "jabcheck: no FILE given\n" + usage},
      {{"--quiet"}, 2, "", "jabcheck: no FILE given\n" + usage},
      {{"--bogus", "a.exe"}, 2, "", "jabcheck: unrecognized option '--bogus'\n" + usage},
      {{"-q", "a.exe"}, 2, "", "jabcheck: unrecognized option '-q'\n" + usage},
      {{"--quiet=yes", "a.exe"}, 2, "", "jabcheck: option '--quiet' takes no value\n" + usage},
      {{"--quiet", "--json", "a.exe"},
       2,
       "",
       "jabcheck: --quiet and --json exclude each other\n" + usage},
      {{"--sarif", "--json", "a.exe"},
       2,
       "",
       "jabcheck: --json and --sarif exclude each other\n" + usage},
      {{"--s", "--q", "a.exe"},
       2,
       "",
       "jabcheck: --quiet and --sarif exclude each other\n" + usage},
      {{"--json", "--json", "a.exe"}, 3, "{", ""},
      {{"--bo\x1b[2J", "a.exe"},
       2,
       "",
       "jabcheck: unrecognized option '\"--bo\\x1b[2J\"'\n" + usage},
      {{"a.exe", "--bogus", "--help"}, 2, "", "jabcheck: unrecognized option '--bogus'\n" + usage},
      {{"--=x", "a.exe"}, 2, "", "jabcheck: ambiguous option '--=x'\n" + usage},
      {{"--files0-from"}, 2, "", "jabcheck: option '--files0-from' requires an argument\n" + usage},
      {{"--files0-from=list", "a.exe"},
       2,
       "",
       "jabcheck: FILEs cannot be given with --files0-from\n" + usage},
      {{"--f", "missing-list"},
       2,
       "summary files=0 inoculated=0 ambiguous=0 not-inoculated=0 no-slot=0 trouble=0\n",
       "jabcheck: cannot open the list missing-list: No such file or directory\n"},
      {{"--quiet", "--files0-from=missing-list"},
       2,
       "",
       "jabcheck: cannot open the list missing-list: No such file or directory\n"},
      {{"--category=x", "a.exe"}, 2, "", "jabcheck: --category needs --sarif\n" + usage},
      {{"--json", "--cat", "x", "a.exe"}, 2, "", "jabcheck: --category needs --sarif\n" + usage},
      {{"--sarif", "--category=", "a.exe"},
       2,
       "",
       "jabcheck: --category needs a category\n" + usage},
      {{"--sarif", "--category"},
       2,
       "",
       "jabcheck: option '--category' requires an argument\n" + usage},
#ifndef _WIN32
      // A category's bytes are its own: one that is no UTF-8 would lose them in the log.
      {{"--sarif", "--category=linux-\xff", "a.exe"},
       2,
       "",
       "jabcheck: --category needs a category in UTF-8\n" + usage},
      {{"--sarif", "--category=linux-\xc3\xa9", "a.exe"}, 3, "{", ""},
#endif
      {{"--sarif", "--c=linux", "a.exe"}, 3, "{", ""},
      // More threads than files, or than the most, are as many as there are.
      {{"--jobs=1", "--quiet", "a.exe"}, 3, not_inoculated, ""},
      {{"--jobs", "1000", "--quiet", "a.exe", "a.exe"}, 3, not_inoculated + not_inoculated, ""},
      {{"--jo=99999999999999999999999", "--quiet", "a.exe"}, 3, not_inoculated, ""},
      {{"--jobs=0", "a.exe"},
       2,
       "",
       "jabcheck: --jobs takes a whole number from 1, not '0'\n" + usage},
      {{"--jobs=", "a.exe"},
       2,
       "",
       "jabcheck: --jobs takes a whole number from 1, not '\"\"'\n" + usage},
      {{"--jobs=-2", "a.exe"},
       2,
       "",
       "jabcheck: --jobs takes a whole number from 1, not '-2'\n" + usage},
      {{"--jobs=4x", "a.exe"},
       2,
       "",
       "jabcheck: --jobs takes a whole number from 1, not '4x'\n" + usage},
      {{"--jobs"}, 2, "", "jabcheck: option '--jobs' requires an argument\n" + usage},
      {{"--j", "a.exe"}, 2, "", "jabcheck: ambiguous option '--j'\n" + usage},
      {{"--js", "a.exe"}, 3, "{", ""},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& a : row.args) shown += " " + a;
    SCOPED_TRACE(shown);
    std::vector<std::string> argv = {kJabcheck};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const RunResult r = run(argv, {folder});
    EXPECT_EQ(r.status, row.status);
    if (row.out.empty() || row.out.back() == '\n') {
      EXPECT_EQ(r.out, text(row.out));  // all of it
    } else {
      EXPECT_EQ(r.out.substr(0, text(row.out).size()), text(row.out));
    }
    EXPECT_EQ(r.err, text(row.err));
  }
}

// --archives reads archives where the build has libarchive, a program file as it reads it without;
// where the build has none, it is a usage error that says so, before any file is read.
TEST(Check, ArchivesWhereTheBuildReadsThem) {
  const std::string folder = fresh_folder();
  write_file(folder + "/a.exe", target_file(at(2, 0), {at(1, 100)}));
  const RunResult r = run({kJabcheck, "--archives", "--quiet", "a.exe"}, {folder});
#ifdef JABSET_READS_ARCHIVES
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, text(report_of("a.exe", kSaysNotInoculated)));
  EXPECT_EQ(r.err, "");
#else
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(text("jabcheck: --archives: this jabcheck reads no archives: this build "
                             "of jabcheck has no libarchive\nusage: "),
                        0),
            0u)
      << r.err;
#endif
}

TEST(Check, Trouble) {
  const std::string folder = fresh_folder();
  struct Trouble {
    std::string name;
    std::string reason;
  };
  const Trouble troubles[] = {
      {"missing.exe", "No such file or directory"},
      {".", "not a regular file"},
#ifdef _WIN32
      {"NUL", "not a regular file"},
#else
      {"/dev/zero", "not a regular file"},
#endif
      {"\xce\xa9mega.exe", "No such file or directory"},
  };
  for (const Trouble& t : troubles) {
    SCOPED_TRACE(t.name);
    const RunResult r = run({kJabcheck, t.name}, {folder});
    EXPECT_EQ(r.out, text(t.name + "\toutcome trouble: cannot open: " + t.reason + "\n"));
    EXPECT_EQ(r.err, text("jabcheck: cannot open " + t.name + ": " + t.reason + "\n"));
    EXPECT_EQ(r.status, 2);
  }
}

// The example program before and after the inoculator: the slot the report names is the one
// that the inoculator fills.
TEST(Check, ExampleBeforeAndAfter) {
  const std::string copy = fresh_copy(kSelfcheck);
  const Bytes before = read_file(copy);
  const std::size_t marker = before.find("$WARD$");
  ASSERT_NE(marker, std::string::npos);
  const std::string slot_line =
      "slot marker=" + decimal(marker) + " block=" + decimal((marker - at(0, 0)) / 512) +
      " offset=" + decimal((marker - at(0, 0)) % 512) + " slot=" + decimal(marker + 6);

  RunResult r = run({kJabcheck, copy});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("\n" + copy + "\t" + slot_line + " header=not-held differs-at=0 "),
            std::string::npos)
      << r.out;
  ASSERT_EQ(run({kJabset, copy}).status, 0);
  r = run({kJabcheck, copy});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(text("\n" + copy + "\t" + slot_line +
                            " header=held section=.ward loaded=yes role=area\n")),
            std::string::npos)
      << r.out;
}

// A program that mentions the marker text before its area: the report names both, and the slot
// it names is the one that the inoculator fills.
TEST(Check, MarkerTextBeforeTheArea) {
  const std::string copy = fresh_copy(kDecoy);
  const Bytes before = read_file(copy);
  // Which comes first depends on how the linker orders the program's sections.
  const std::size_t text_at = before.find("$WARD$ in its own file");
  std::size_t area_at = before.find("$WARD$");
  if (area_at == text_at) area_at = before.find("$WARD$", text_at + 1);
  ASSERT_NE(text_at, std::string::npos);
  ASSERT_NE(area_at, std::string::npos);

  const RunResult r = run({kJabcheck, copy});
  EXPECT_NE(r.out.find("marker=" + decimal(text_at) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("marker=" + decimal(area_at) + " "), std::string::npos) << r.out;
  const std::size_t slot_line = r.out.find("slot marker=");
  ASSERT_NE(slot_line, std::string::npos) << r.out;
  const auto filled =
      static_cast<std::size_t>(std::stoull(r.out.substr(slot_line + sizeof "slot marker=" - 1)));

  ASSERT_EQ(run({kJabset, copy}).status, 0);
  EXPECT_TRUE(read_file(copy) == inoculated(before, filled));
}

// The command's own file holds no marker either.
TEST(Check, OwnFileHoldsNoMarker) {
  const RunResult r = run({kJabcheck, kJabcheck});
  // Its section table, then no marker.
  const std::size_t first_line = r.out.find('\n') + 1;
  EXPECT_EQ(r.out.rfind(kJabcheck + "\tsections format=", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" area=none"), std::string::npos) << r.out;
#ifdef _WIN32
  // A program file as the linker wrote it, with its CheckSum.
  EXPECT_EQ(r.out.substr(first_line),
            text(report_of(kJabcheck, "pe checksum=valid signed=no\n" + kSaysNoSlot)));
#else
  EXPECT_EQ(r.out.substr(first_line), text(report_of(kJabcheck, kSaysNoSlot)));
#endif
  EXPECT_EQ(r.status, 1);
}

// A Windows program file's header, built here: "MZ", e_lfanew, "PE\0\0", the COFF header, an
// optional header of optional_size bytes (PE32+ when wide) with the CheckSum and the certificate
// table's data directory. The file is length bytes long.
struct PeShape {
  const char* what;
  std::size_t length;
  std::uint32_t e_lfanew;
  std::uint16_t optional_size;
  std::uint16_t magic;
  enum { kZero, kValid, kStale } checksum;
  std::uint32_t certificates;  // the table's size: 0 for none
  std::string line;            // the report's line for it, or "" when it is no PE file
  std::size_t poke_at = 0;     // a byte to change before the CheckSum is written, when not 0
  char poke = 0;
  enum { kInside, kPastEnd } table = kInside;  // where the certificate table lies
  bool folds_to_ffff = false;  // the words but the CheckSum's sum to a multiple of 0xFFFF
};

void put16(Bytes* b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 2 && at + i < b->size(); ++i)
    (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

void put32(Bytes* b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

Bytes pe_file(const PeShape& shape) {
  Bytes b = target_file(shape.length, {});
  b[0] = 'M';
  b[1] = 'Z';
  put32(&b, 0x3C, shape.e_lfanew);
  const std::size_t pe = shape.e_lfanew;
  const std::size_t optional = pe + 24;
  if (pe + 4 <= b.size()) b.replace(pe, 4, std::string("PE\0\0", 4));
  put16(&b, pe + 20, shape.optional_size);
  put16(&b, optional, shape.magic);
  const std::size_t directories = optional + (shape.magic == 0x20B ? 112 : 96);
  put32(&b, directories - 4, 16);
  // The table ends the file, as a signature does; or it was cut off, the file cut back to its
  // length before signing.
  const std::size_t table =
      shape.table == PeShape::kInside ? b.size() - shape.certificates : b.size();
  put32(&b, directories + 4 * 8, shape.certificates != 0 ? static_cast<std::uint32_t>(table) : 0);
  put32(&b, directories + 4 * 8 + 4, shape.certificates);
  const std::size_t field = optional + 64;
  put32(&b, field, 0);
  if (shape.poke_at != 0) b[shape.poke_at] = shape.poke;
  if (shape.folds_to_ffff) {
    // A word of the body that brings the sum of the others to a multiple of 0xFFFF.
    put16(&b, 0x400, 0);
    const std::uint32_t sum =
        model::windows_checksum(b, field) - static_cast<std::uint32_t>(b.size());
    put16(&b, 0x400, (0xFFFF - sum % 0xFFFF) % 0xFFFF);
  }
  if (shape.checksum != PeShape::kZero) model::write_windows_checksum(&b, field);
  if (shape.checksum == PeShape::kStale) put32(&b, field, model::windows_checksum(b, field) + 1);
  return b;
}

// A Windows program file: the report tells whether its CheckSum still matches and whether it is
// signed; a header cut short or malformed makes no PE file, and is never read past.
TEST(Check, WindowsProgramFiles) {
  const PeShape shapes[] = {
      {"PE32+, valid", at(8, 77), 0x80, 240, 0x20B, PeShape::kValid, 0,
       "pe checksum=valid signed=no"},
      {"PE32, valid, odd length", at(8, 77), 0x80, 224, 0x10B, PeShape::kValid, 0,
       "pe checksum=valid signed=no"},
      {"no CheckSum written", at(8, 0), 0x80, 240, 0x20B, PeShape::kZero, 0,
       "pe checksum=zero signed=no"},
      {"CheckSum no longer the file's", at(8, 0), 0x80, 240, 0x20B, PeShape::kStale, 0,
       "pe checksum=stale signed=no"},
      {"signed", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0x540,
       "pe checksum=valid signed=yes"},
      {"headers across the first read", at(kLast + 4, 0), kCheckReadBlocks * kScanBlockSize - 100,
       240, 0x20B, PeShape::kValid, 0, "pe checksum=valid signed=no"},
      {"optional header without the directories", at(8, 0), 0x80, 96, 0x20B, PeShape::kValid, 0x540,
       "pe checksum=valid signed=no"},
      {"e_lfanew past the end", at(1, 0), at(1, 0) + 8, 240, 0x20B, PeShape::kZero, 0, ""},
      {"e_lfanew leaving no room for the COFF header", at(1, 0), at(1, 0) - 10, 240, 0x20B,
       PeShape::kZero, 0, ""},
      {"optional header past the end", at(0, 300), 0x80, 240, 0x20B, PeShape::kZero, 0, ""},
      {"optional header too short for the CheckSum", at(8, 0), 0x80, 66, 0x20B, PeShape::kZero, 0,
       ""},
      {"no known magic", at(8, 0), 0x80, 240, 0x107, PeShape::kZero, 0, ""},
      {"shorter than the MS-DOS header", 60, 0x80, 240, 0x20B, PeShape::kZero, 0, ""},
      {"M without Z", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0, "", 1, 'X'},
      {"no P in PE", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0, "", 0x80, 'Q'},
      {"no E in PE", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0, "", 0x81, 'F'},
      {"PE, then not a zero", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0, "", 0x82, 1},
      {"PE, zero, then not a zero", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0, "", 0x83, 1},
      {"four data directories: no certificate table", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid,
       0x540, "pe checksum=valid signed=no", 0x80 + 24 + 108, 4},
      {"longer than the first read, signed", at(kLast + 4, 0), 0x80, 240, 0x20B, PeShape::kValid,
       0x540, "pe checksum=valid signed=yes"},
      {"signed, then cut back to its length before signing", at(8, 0), 0x80, 240, 0x20B,
       PeShape::kValid, 0x540, "pe checksum=valid signed=no certificates=past-end", 0, 0,
       PeShape::kPastEnd},
      // Windows gives the length plus 0 here, never plus 0xFFFF, though both stand for zero.
      {"the other words' sum folds to 0xFFFF", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0,
       "pe checksum=valid signed=no", 0, 0, PeShape::kInside, true},
      {"the same, signed", at(8, 0), 0x80, 240, 0x20B, PeShape::kValid, 0x540,
       "pe checksum=valid signed=yes", 0, 0, PeShape::kInside, true},
      {"cut at the end of its optional header", 0x80 + 24 + 240, 0x80, 240, 0x20B, PeShape::kValid,
       0, "pe checksum=valid signed=no"},
      {"cut a byte into its optional header's end", 0x80 + 24 + 239, 0x80, 240, 0x20B,
       PeShape::kZero, 0, ""},
      {"headers ending where the first half MiB does", at(kLast + 4, 0), (1 << 19) - 24 - 240, 240,
       0x20B, PeShape::kValid, 0, "pe checksum=valid signed=no"},
      {"headers ending past it: wherever they are", at(kLast + 4, 0), (1 << 19) - 24 - 238, 240,
       0x20B, PeShape::kValid, 0, "pe checksum=valid signed=no"},
  };
  const std::string path = fresh_folder() + "/prog.exe";
  for (const PeShape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    write_file(path, pe_file(shape));
    const RunResult r = run({kJabcheck, path});
    const std::size_t line = r.out.find(path + "\tpe ");
    if (shape.line.empty()) {
      EXPECT_EQ(line, std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(text(path + "\t" + shape.line + "\n")), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.status, 1);  // no marker in these
    // And the JSON document says the same.
    const RunResult json = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &doc, &error)) << error << "\n" << json.out;
    EXPECT_EQ(text(report_of(path, lines_of(doc["files"][0]))), r.out);
  }
}

// A mixed set of files, checked in one call: each file's name as given, as its report writes
// it, its lines behind that name, and its status.
struct Member {
  std::string name;
  std::string shown;  // the name in the report
  std::string lines;  // the report's lines for it, without the name
  int status;
  std::string outcome;
  std::vector<std::string> uses;  // of its markers, in file order
};

const std::string kSlotHeld = "slot marker=644 block=1 offset=100 slot=650 header=held\n";
const std::string kSlotNotHeld =
    "slot marker=644 block=1 offset=100 slot=650 header=not-held differs-at=0\n";

std::vector<Member> mixed_set(const std::string& folder) {
  const Bytes program = target_file(at(3, 0), {at(1, 100)});
  const Bytes inoculated_program = inoculated(program, at(1, 100));
  const std::string trouble = "outcome trouble: cannot open: ";
  std::vector<Member> set = {
      {"inoculated.exe", "inoculated.exe", kSlotHeld + kSaysInoculated, 0, "inoculated", {"slot"}},
      {"plain.exe", "plain.exe", kSlotNotHeld + kSaysNotInoculated, 3, "not-inoculated", {"slot"}},
      {"none.exe", "none.exe", kSaysNoSlot, 1, "no-slot", {}},
      {"twice.exe",
       "twice.exe",
       kSlotHeld + "other marker=1066 block=2 offset=10 why=later\n" + kSaysAmbiguous,
       4,
       "ambiguous",
       {"slot", "later"}},
      {"missing.exe", "missing.exe", trouble + "No such file or directory\n", 2, "trouble", {}},
      {"folder", "folder", trouble + "not a regular file\n", 2, "trouble", {}},
      {"sp ace %s.exe", "sp ace %s.exe", kSlotHeld + kSaysInoculated, 0, "inoculated", {"slot"}},
      {"\xce\xa9mega.exe",
       "\xce\xa9mega.exe",
       kSlotNotHeld + kSaysNotInoculated,
       3,
       "not-inoculated",
       {"slot"}},
  };
#ifndef _WIN32
  // Names Windows does not allow: control characters, quotes, bytes that are not UTF-8.
  const std::vector<Member> odd = {
      {"tab\there.exe",
       "\"tab\\x09here.exe\"",
       kSlotHeld + kSaysInoculated,
       0,
       "inoculated",
       {"slot"}},
      {"new\nline.exe", "\"new\\x0aline.exe\"", kSaysNoSlot, 1, "no-slot", {}},
      {"quo\"te.exe", "quo\"te.exe", kSlotHeld + kSaysInoculated, 0, "inoculated", {"slot"}},
      {"\"start.exe", "\"\\\"start.exe\"", kSlotHeld + kSaysInoculated, 0, "inoculated", {"slot"}},
      {"\xff\x01.exe",
       "\"\xff\\x01.exe\"",
       kSlotNotHeld + kSaysNotInoculated,
       3,
       "not-inoculated",
       {"slot"}},
      // Line ends to tools that split text into lines (NEL, the line and paragraph separators).
      {"nel\xc2\x85.exe", "\"nel\\xc2\\x85.exe\"", kSaysNoSlot, 1, "no-slot", {}},
      {"ls\xe2\x80\xa8.exe",
       "\"ls\\xe2\\x80\\xa8.exe\"",
       kSlotHeld + kSaysInoculated,
       0,
       "inoculated",
       {"slot"}},
      {"ps\xe2\x80\xa9.exe", "\"ps\\xe2\\x80\\xa9.exe\"", kSaysNoSlot, 1, "no-slot", {}},
      {"\xe2\x80\xaa.exe", "\xe2\x80\xaa.exe", kSaysNoSlot, 1, "no-slot", {}},
      // A missing file whose name would forge a line and drive a terminal on stderr.
      {"gone\n\x1b[31m.exe",
       "\"gone\\x0a\\x1b[31m.exe\"",
       "outcome trouble: cannot open: No such file or directory\n",
       2,
       "trouble",
       {}},
  };
  set.insert(set.end(), odd.begin(), odd.end());
  // Unreadable: by its permissions (not for root, whom they do not bind: Check.UnreadableFile
  // takes that as another user), and a file whose first read fails, the command's own memory.
  if (geteuid() != 0) {
    set.push_back({"locked.exe", "locked.exe", trouble + "Permission denied\n", 2, "trouble", {}});
  }
  if (emulator().empty()) {
    set.push_back({"/proc/self/mem",
                   "/proc/self/mem",
                   "outcome trouble: cannot read: Input/output error\n",
                   2,
                   "trouble",
                   {}});
  }
#endif
  // Every file opened has its sections line first; these are neither ELF nor PE files.
  for (Member& m : set) {
    if (m.lines.rfind("outcome trouble: cannot open", 0) == 0) continue;
    m.lines = (m.name[0] == '/' ? "sections none why=unreadable\n" : kRaw) + m.lines;
  }
  for (const Member& m : set) {
    if (m.name[0] == '/') continue;
    const std::filesystem::path path = std::filesystem::u8path(folder + "/" + m.name);
    if (m.name == "folder") std::filesystem::create_directory(path);
    if (m.outcome == "trouble") continue;
    if (m.outcome == "inoculated" || m.outcome == "ambiguous") {
      write_file(path.u8string(),
                 m.outcome == "inoculated"
                     ? inoculated_program
                     : inoculated(target_file(at(3, 0), {at(2, 10), at(1, 100)}), at(1, 100)));
    } else {
      write_file(path.u8string(), m.outcome == "no-slot" ? target_file(at(3, 0), {}) : program);
    }
  }
#ifndef _WIN32
  write_file(folder + "/locked.exe", program);
  std::filesystem::permissions(folder + "/locked.exe", std::filesystem::perms::none);
#endif
  return set;
}

// jabcheck over the whole set in one call.
// The mixed set, but for the names that lead through the command's own folder in /proc, whose
// final names (a SARIF log's URIs) change from run to run.
std::vector<Member> steady_members(const std::vector<Member>& set) {
  std::vector<Member> steady;
  for (const Member& m : set) {
    if (m.name.rfind("/proc/self/", 0) != 0) steady.push_back(m);
  }
  return steady;
}
std::vector<Member> steady_set(const std::string& folder) {
  return steady_members(mixed_set(folder));
}

RunResult check_set(const std::string& folder, const std::vector<Member>& set,
                    const std::string& option) {
  std::vector<std::string> argv = {kJabcheck};
  if (!option.empty()) argv.push_back(option);
  for (const Member& m : set) argv.push_back(m.name);
  return run(argv, {folder});
}

std::string trouble_lines(const std::vector<Member>& set) {
  std::string err;
  for (const Member& m : set) {
    if (m.status == 2) {
      const bool opened = m.lines.find("cannot read") != std::string::npos;
      err += "jabcheck: cannot " + std::string(opened ? "read " : "open ") + m.shown + ": " +
             m.lines.substr(m.lines.rfind(": ") + 2);
    }
  }
  return err;
}

std::string summary_of(const std::vector<Member>& set) {
  int counts[5] = {};
  const char* const words[] = {"inoculated", "ambiguous", "not-inoculated", "no-slot", "trouble"};
  for (const Member& m : set) {
    for (int k = 0; k < 5; ++k) counts[k] += m.outcome == words[k];
  }
  std::string line = "summary files=" + std::to_string(set.size());
  for (int k = 0; k < 5; ++k) line += std::string(" ") + words[k] + "=" + std::to_string(counts[k]);
  return line + "\n";
}

TEST(CheckMany, Text) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = mixed_set(folder);
  std::string want;
  for (const Member& m : set) want += report_of(m.shown, m.lines);
  const RunResult r = check_set(folder, set, "");
  EXPECT_EQ(r.out, text(want + summary_of(set)));
  EXPECT_EQ(r.err, text(trouble_lines(set)));
  EXPECT_EQ(r.status, 2);  // the most severe
}

TEST(CheckMany, Quiet) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = mixed_set(folder);
  std::string want;
  for (const Member& m : set) {
    if (m.status != 0) want += m.shown + "\t" + m.lines.substr(m.lines.rfind("outcome "));
  }
  const RunResult r = check_set(folder, set, "--quiet");
  EXPECT_EQ(r.out, text(want));
  EXPECT_EQ(r.err, text(trouble_lines(set)));
  EXPECT_EQ(r.status, 2);

  // Only files whose status is 0: nothing at all, and 0.
  std::vector<Member> good;
  for (const Member& m : set) {
    if (m.status == 0) good.push_back(m);
  }
  const RunResult quiet = check_set(folder, good, "--quiet");
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.status, 0);
}

TEST(CheckMany, Json) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = mixed_set(folder);
  const RunResult r = check_set(folder, set, "--json");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, text(trouble_lines(set)));
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
  const Json& files = doc["files"];
  ASSERT_EQ(files.items.size(), set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    const Member& m = set[i];
    const Json& f = files[i];
    SCOPED_TRACE(m.shown);
    if (f.has("name_hex")) {
      EXPECT_EQ(f["name_hex"].text, hex_of(m.name));
    } else {
      EXPECT_EQ(f["name"].text, m.name);
    }
    EXPECT_EQ(f["outcome"].text, m.outcome);
    EXPECT_EQ(f["status"].whole(), m.status);
    EXPECT_EQ("outcome " + m.outcome + ": " + f["reason"].text + "\n",
              m.lines.substr(m.lines.rfind("outcome ")));
    const bool part = m.lines.find("cannot read") != std::string::npos;
    EXPECT_EQ(f["read"].text, part ? "part" : m.status == 2 ? "none" : "all");
    EXPECT_EQ(f["bytes_read"].whole(), m.status == 2 ? 0 : static_cast<long long>(at(3, 0)));
    EXPECT_EQ(f["scan_blocks"].whole(), m.status == 2 ? 0 : 3);
    std::vector<std::string> uses;
    for (const Json& marker : f["markers"].items) {
      uses.push_back(marker["use"].text);
      EXPECT_FALSE(marker["why"].text.empty());
      if (marker["use"].text == "slot") {
        EXPECT_EQ(marker["offset"].whole(), static_cast<long long>(at(1, 100)));
        EXPECT_EQ(marker["block"].whole(), 1);
        EXPECT_EQ(marker["block_offset"].whole(), 100);
        EXPECT_EQ(marker["elsewhere"].boolean, false);
      } else {
        EXPECT_EQ(marker["elsewhere"].boolean, true);
      }
    }
    EXPECT_EQ(uses, m.uses);
    const Json& slot = f["slot"];
    if (m.uses.empty()) {
      EXPECT_EQ(slot.type, Json::kNull);
    } else {
      EXPECT_EQ(slot["offset"].whole(), static_cast<long long>(at(1, 106)));
      EXPECT_EQ(slot["holds_header"].boolean, m.status != 3);
      EXPECT_EQ(slot["first_difference"].whole(), m.status == 3 ? 0 : -1);
    }
  }
  const Json& summary = doc["summary"];
  EXPECT_EQ(summary["files"].whole(), static_cast<long long>(set.size()));
  EXPECT_EQ(summary["status"].whole(), 2);
  long long total = 0;
  for (const char* kind : {"inoculated", "ambiguous", "not_inoculated", "no_slot", "trouble"}) {
    total += summary[kind].whole();
  }
  EXPECT_EQ(total, static_cast<long long>(set.size()));
}

// A name as a relative URI reference: its bytes percent-encoded but for the unreserved ones.
std::string percent_encoded(const std::string& name) {
  static const char kUpper[] = "0123456789ABCDEF";
  std::string uri;
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 && b < 0x80) {
      uri += c;
    } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      uri += std::string{'%', kUpper[b >> 4], kUpper[b & 0xF]};
    }
  }
  return uri;
}

// Where a byte of a file stands as text: its line (from 1, each ended by a line feed) and its
// column (from 1, a byte a character).
std::pair<long long, long long> text_place(const Bytes& file, long long offset) {
  const std::string before = file.substr(0, static_cast<std::size_t>(offset));
  const long long line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t last = before.rfind('\n');
  const long long start = last == std::string::npos ? 0 : static_cast<long long>(last) + 1;
  return {line, offset - start + 1};
}

// The log as a code-scanning service takes it: one run, a rule with its help for each status
// but 0, a result for each file whose status is not 0 with its message, its file relative to
// the working folder, the bytes behind it and fingerprints that stay from run to run.
TEST(CheckMany, Sarif) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = mixed_set(folder);
  const RunResult r = check_set(folder, set, "--sarif");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, text(trouble_lines(set)));
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
  EXPECT_EQ(doc["version"].text, "2.1.0");
  EXPECT_EQ(doc["$schema"].text, "https://json.schemastore.org/sarif-2.1.0.json");
  ASSERT_EQ(doc["runs"].items.size(), 1u);
  const Json& run0 = doc["runs"][0];
  const Json& driver = run0["tool"]["driver"];
  EXPECT_EQ(driver["name"].text, "jabcheck");
  EXPECT_EQ(driver["version"].text, JABSET_VERSION);
  // Each rule with a name of its own, its descriptions and help, and the level of its results;
  // the rules in their statuses' order.
  const std::vector<std::vector<std::string>> expected_rules = {
      {"no-slot", "NoSlotToFill", "error"},
      {"trouble", "FileNotChecked", "error"},
      {"not-inoculated", "ProgramNotInoculated", "error"},
      {"ambiguous", "AmbiguousArea", "warning"}};
  ASSERT_EQ(driver["rules"].items.size(), expected_rules.size());
  for (std::size_t i = 0; i < expected_rules.size(); ++i) {
    const Json& rule = driver["rules"][i];
    EXPECT_EQ(rule["id"].text, expected_rules[i][0]);
    EXPECT_EQ(rule["name"].text, expected_rules[i][1]);
    EXPECT_EQ(rule["defaultConfiguration"]["level"].text, expected_rules[i][2]);
    for (const char* text : {"shortDescription", "fullDescription", "help"}) {
      EXPECT_GT(rule[text]["text"].text.size(), 20u) << text;
    }
    EXPECT_NE(rule["shortDescription"]["text"].text, rule["fullDescription"]["text"].text);
  }
  // The working folder, for the relative names and for GitHub's checkout path.
  std::string folder_uri = std::filesystem::canonical(std::filesystem::u8path(folder)).u8string();
#ifdef _WIN32
  for (char& c : folder_uri) c = c == '\\' ? '/' : c;
  folder_uri = "file:///" + folder_uri.substr(0, 2) + percent_encoded(folder_uri.substr(2)) + "/";
#else
  folder_uri = "file://" + percent_encoded(folder_uri) + "/";
#endif
  EXPECT_EQ(run0["originalUriBaseIds"]["%SRCROOT%"]["uri"].text, folder_uri);
  EXPECT_EQ(run0["invocations"][0]["workingDirectory"]["uri"].text, folder_uri);

  // The results the most severe first (trouble, not inoculated, no slot, ambiguous), and in the
  // order named within each status.
  const Json& results = run0["results"];
  std::vector<Member> worst_first;
  for (const int status : {2, 3, 1, 4}) {
    for (const Member& m : set) {
      if (m.status == status) worst_first.push_back(m);
    }
  }
  std::size_t k = 0;
  std::set<std::string> fingerprints;
  for (const Member& m : worst_first) {
    SCOPED_TRACE(m.shown);
    ASSERT_LT(k, results.items.size());
    const Json& result = results[k++];
    EXPECT_EQ(result["ruleId"].text, m.outcome);
    EXPECT_EQ(driver["rules"][static_cast<std::size_t>(result["ruleIndex"].whole())]["id"].text,
              m.outcome);
    EXPECT_EQ(result["level"].text, m.status == 4 ? "warning" : "error");
    EXPECT_EQ("outcome " + m.outcome + ": " + result["message"]["text"].text + "\n",
              m.lines.substr(m.lines.rfind("outcome ")));
    ASSERT_EQ(result["locations"].items.size(), 1u);
    const Json& location = result["locations"][0]["physicalLocation"];
    EXPECT_EQ(location["artifactLocation"]["uriBaseId"].text, "%SRCROOT%");
    if (m.name[0] == '/') {
      // Up from the working folder to the root, and the name with its links resolved: /proc/self
      // is the command's own folder there.
      std::string up;
      for (const char c : std::filesystem::canonical(std::filesystem::u8path(folder)).u8string()) {
        if (c == '/') up += "../";
      }
      std::string resolved = m.name.substr(1);
      if (resolved.rfind("proc/self/", 0) == 0) {
        const std::string uri = location["artifactLocation"]["uri"].text;
        const std::size_t pid = uri.find_first_of("0123456789");
        ASSERT_NE(pid, std::string::npos) << uri;
        resolved.replace(5, 4, uri.substr(pid, uri.find('/', pid) - pid));
      }
      EXPECT_EQ(location["artifactLocation"]["uri"].text, up + percent_encoded(resolved));
    } else {
      EXPECT_EQ(location["artifactLocation"]["uri"].text, percent_encoded(m.name));
    }
    // The slot that does not hold the header, the marker that makes the file ambiguous, by line
    // and column and by offset; else the file's start, empty.
    const Json& region = location["region"];
    const long long offset = m.status == 3 ? at(1, 106) : m.status == 4 ? at(2, 10) : 0;
    const long long length = m.status == 3 ? 32 : m.status == 4 ? 6 : 0;
    EXPECT_EQ(region["byteOffset"].whole(), offset);
    EXPECT_EQ(region["byteLength"].whole(), length);
    const Bytes file = length == 0 ? Bytes() : read_file(folder + "/" + m.name);
    EXPECT_EQ(std::make_pair(region["startLine"].whole(), region["startColumn"].whole()),
              text_place(file, offset));
    EXPECT_EQ(std::make_pair(region["endLine"].whole(), region["endColumn"].whole()),
              text_place(file, offset + length));
    const std::string print = result["partialFingerprints"]["primaryLocationLineHash"].text;
    EXPECT_EQ(print.size(), 18u);
    EXPECT_EQ(print.substr(16), ":1");
    fingerprints.insert(print);
  }
  EXPECT_EQ(k, results.items.size());
  EXPECT_EQ(fingerprints.size(), k) << "one fingerprint a file";
  ASSERT_EQ(run0["invocations"].items.size(), 1u);
  EXPECT_FALSE(run0["invocations"][0]["executionSuccessful"].boolean);
  EXPECT_EQ(run0["invocations"][0]["exitCode"].whole(), 2);
  // The same log from run to run, for files whose names do not lead through the command's own
  // folder in /proc.
  const std::vector<Member> steady = steady_members(set);
  EXPECT_EQ(check_set(folder, steady, "--sarif").out, check_set(folder, steady, "--sarif").out);

  // Files that all pass: no result, and a run that checked them all.
  std::vector<Member> good;
  for (const Member& m : set) {
    if (m.status == 0) good.push_back(m);
  }
  const RunResult clean = check_set(folder, good, "--sarif");
  EXPECT_EQ(clean.status, 0);
  ASSERT_TRUE(parse_json(clean.out, &doc, &error)) << error << "\n" << clean.out;
  EXPECT_TRUE(doc["runs"][0]["results"].items.empty());
  EXPECT_TRUE(doc["runs"][0]["invocations"][0]["executionSuccessful"].boolean);
  EXPECT_FALSE(doc["runs"][0]["invocations"][0].has("toolExecutionNotifications"));
  EXPECT_FALSE(doc["runs"][0].has("automationDetails"));
}

// A region's lines and columns, counted over the file's bytes (a line feed ends a line, and
// nothing else does: a carriage return is a byte like any other), denote the bytes its offset
// and length do; a decoy's result points at the slot jabset writes, with the program's area as
// its related location.
TEST(Sarif, RegionsByLineAndByOffset) {
  const std::string folder = fresh_folder();
  // Line feeds before the slot, inside it and at its end, and a carriage return, in a file of
  // zero bytes else.
  Bytes stale = target_file(at(3, 0), {at(1, 100)}, kZeros);
  for (const std::size_t lf : {std::size_t{40}, at(0, 300), at(0, 301), at(1, 110), at(1, 137)}) {
    stale[lf] = '\n';
  }
  stale[at(1, 50)] = '\r';
  write_file(folder + "/stale.bin", stale);
  // The decision table's decoy: its slot and its area in .ward.
  Bytes decoy;
  for (const Decision& d : decisions()) {
    if (d.row == static_cast<int>(Row::decoy) && decoy.empty()) decoy = d.file;
  }
  ASSERT_FALSE(decoy.empty());
  write_file(folder + "/decoy.elf", decoy);
  RunOptions here;
  here.cwd = folder;
  const RunResult r = run({kJabcheck, "--sarif", "stale.bin", "decoy.elf"}, here);
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
  const Json& run0 = doc["runs"][0];
  EXPECT_EQ(run0["newlineSequences"].items.size(), 1u);
  EXPECT_EQ(run0["newlineSequences"][0].text, "\n");
  EXPECT_EQ(run0["defaultEncoding"].text, "iso-8859-1");
  const auto place = text_place;
  const auto holds = [&](const Json& region, const Bytes& file) {
    const long long offset = region["byteOffset"].whole();
    const long long end = offset + region["byteLength"].whole();
    EXPECT_EQ(std::make_pair(region["startLine"].whole(), region["startColumn"].whole()),
              place(file, offset));
    EXPECT_EQ(std::make_pair(region["endLine"].whole(), region["endColumn"].whole()),
              place(file, end));
  };
  const Json& slot = run0["results"][0]["locations"][0]["physicalLocation"]["region"];
  EXPECT_EQ(slot["byteOffset"].whole(), static_cast<long long>(at(1, 106)));
  EXPECT_EQ(slot["startLine"].whole(), 4);
  EXPECT_EQ(slot["endLine"].whole(), 6);
  holds(slot, stale);
  const Json& decoy_result = run0["results"][1];
  EXPECT_EQ(decoy_result["ruleId"].text, "not-inoculated");
  holds(decoy_result["locations"][0]["physicalLocation"]["region"], decoy);
  ASSERT_EQ(decoy_result["relatedLocations"].items.size(), 1u);
  const Json& area = decoy_result["relatedLocations"][0];
  EXPECT_EQ(area["id"].whole(), 1);
  EXPECT_EQ(area["physicalLocation"]["artifactLocation"]["uri"].text, "decoy.elf");
  EXPECT_EQ(area["physicalLocation"]["region"]["byteLength"].whole(), 38);
  holds(area["physicalLocation"]["region"], decoy);
  const std::string& message = decoy_result["message"]["text"].text;
  EXPECT_NE(
      message.find("at " + area["physicalLocation"]["region"]["byteOffset"].text + " (in .ward)"),
      std::string::npos);
  // The message links its related location, as code scanning needs to show it; and a link that
  // a file's names spell is only text.
  const std::string link = " (see [the program's area](1))";
  EXPECT_EQ(message.substr(message.size() - std::min(message.size(), link.size())), link);
  Bytes linked = decoy;
  const std::string rodata = ".rodata";
  const auto name_at = std::search(linked.begin(), linked.end(), rodata.begin(), rodata.end());
  ASSERT_NE(name_at, linked.end());
  const std::string spelled = std::string("[r](2)") + '\0';
  std::copy(spelled.begin(), spelled.end(), name_at);
  write_file(folder + "/linked.elf", linked);
  const RunResult linked_run = run({kJabcheck, "--sarif", "linked.elf"}, here);
  Json linked_doc;
  ASSERT_TRUE(parse_json(linked_run.out, &linked_doc, &error)) << error;
  const std::string linked_message = linked_doc["runs"][0]["results"][0]["message"]["text"].text;
  EXPECT_NE(linked_message.find("(in \\[r\\](2))"), std::string::npos) << linked_message;
  // Line feeds at the file's first byte and at the edges of the 64 KiB that the log reads again
  // at a time: in a file that the check's first read holds whole, and in one past it, which
  // is read again from the file.
  struct Feeds {
    const char* what;
    std::size_t blocks;
    std::vector<std::size_t> feeds;
  };
  const std::size_t kRead = std::size_t{1} << 16;
  const Feeds feeds[] = {
      {"held", 400, {0, kRead - 1, kRead, 2 * kRead}},
      {"read again", 1500, {0, kRead - 1, kRead, 2 * kRead, at(1024, 0), at(1024, 0) + 1}},
  };
  for (const Feeds& row : feeds) {
    SCOPED_TRACE(row.what);
    Bytes fed = target_file(at(row.blocks, 0), {at(row.blocks - 100, 100)}, kZeros);
    for (const std::size_t lf : row.feeds) fed[lf] = '\n';
    write_file(folder + "/fed.bin", fed);
    const RunResult fed_run = run({kJabcheck, "--sarif", "fed.bin"}, here);
    ASSERT_TRUE(parse_json(fed_run.out, &doc, &error)) << error << "\n" << fed_run.out;
    const Json& fed_slot =
        doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"];
    EXPECT_EQ(fed_slot["startLine"].whole(), static_cast<long long>(row.feeds.size() + 1));
    holds(fed_slot, fed);
  }
  // No slot: the only marker the scan sees, whose slot runs past the file's end.
  const Bytes past = target_file(at(3, 0), {at(3, 0) - kMarkerSize - 10}, kZeros);
  write_file(folder + "/past.bin", past);
  const RunResult past_run = run({kJabcheck, "--sarif", "past.bin"}, here);
  ASSERT_TRUE(parse_json(past_run.out, &doc, &error)) << error << "\n" << past_run.out;
  const Json& past_result = doc["runs"][0]["results"][0];
  EXPECT_EQ(past_result["ruleId"].text, "no-slot");
  const Json& marker = past_result["locations"][0]["physicalLocation"]["region"];
  EXPECT_EQ(marker["byteOffset"].whole(), static_cast<long long>(at(3, 0) - kMarkerSize - 10));
  EXPECT_EQ(marker["byteLength"].whole(), static_cast<long long>(kMarkerSize));
  holds(marker, past);
  // A Mach-O program signed, then inoculated: the first page its signature no longer matches.
  Bytes stale_signature;
  for (const Decision& d : decisions()) {
    if (d.row == static_cast<int>(Row::signature_broken) && stale_signature.empty())
      stale_signature = d.file;
  }
  ASSERT_FALSE(stale_signature.empty());
  write_file(folder + "/signed", stale_signature);
  const RunResult signed_run = run({kJabcheck, "--sarif", "signed"}, here);
  ASSERT_TRUE(parse_json(signed_run.out, &doc, &error)) << error << "\n" << signed_run.out;
  const Json& page = doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"];
  EXPECT_EQ(page["byteOffset"].whole(), 0);
  EXPECT_EQ(page["byteLength"].whole(), 4096);
  holds(page, stale_signature);
  // A program signed again, its last page stale: the region ends with the file, which ends
  // before that page would.
  Bytes last;
  for (const Decision& d : decisions()) {
    if (std::string(d.what) == "a Mach-O program linked signed, inoculated, signed again")
      last = d.file;
  }
  ASSERT_FALSE(last.empty());
  std::size_t command = 32;
  while (model::le(last, command, 4) != 0x1D) command += model::le(last, command + 4, 4);
  const std::size_t code_limit = model::le(last, command + 8, 4);
  const std::size_t last_page = (code_limit - 1) / 4096 * 4096;
  ASSERT_LT(last.size() - last_page, 4096u);
  last[last_page + 1] = static_cast<char>(last[last_page + 1] ^ 1);
  write_file(folder + "/last", last);
  const RunResult last_run = run({kJabcheck, "--sarif", "last"}, here);
  ASSERT_TRUE(parse_json(last_run.out, &doc, &error)) << error << "\n" << last_run.out;
  const Json& last_result = doc["runs"][0]["results"][0];
  EXPECT_NE(last_result["message"]["text"].text.find("no longer matches its page " +
                                                     std::to_string(last_page / 4096)),
            std::string::npos)
      << last_result["message"]["text"].text;
  const Json& short_page = last_result["locations"][0]["physicalLocation"]["region"];
  EXPECT_EQ(short_page["byteOffset"].whole(), static_cast<long long>(last_page));
  EXPECT_EQ(short_page["byteLength"].whole(), static_cast<long long>(last.size() - last_page));
  holds(short_page, last);
}

// Where a command is on PATH: its full name, or "" when it is not.
std::string on_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  for (std::string rest = path != nullptr ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    if (!folder.empty() && exists(folder + "/" + command)) return folder + "/" + command;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return "";
}

// The first no-fill block (.nf to .fi) of a manual after the first place that holds after, as man
// shows it: its escapes undone.
std::string man_block(const std::string& page, const std::string& after) {
  const std::size_t at = page.find(after);
  if (at == std::string::npos) return "";
  const std::size_t from = page.find(".nf\n", at);
  const std::size_t to = page.find(".fi\n", from);
  if (from == std::string::npos || to == std::string::npos) return "";
  std::string block = page.substr(from + 4, to - from - 4);
  std::string shown;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\\' && i + 1 < block.size() && (block[i + 1] == '-' || block[i + 1] == 'e')) {
      shown += block[i + 1] == '-' ? '-' : '\\';
      ++i;
    } else if (block.compare(i, 5, "\\(aq") == 0) {
      shown += '\'';
      i += 4;
    } else {
      shown += block[i];
    }
  }
  return shown;
}

// Every kind of --json document meets docs/jabcheck.schema.json: every status, odd names, the
// decision table's files (ELF, PE, Mach-O, universal), lists that break in each way (one whose
// name is no UTF-8 among them), a run with nothing to check, and the golden document. checked_all
// is false for each of them that did not check every file named. The consumer that jabcheck(1)
// shows fails the pipeline for each such document, and for a file that fails, and passes the one
// whose files all pass.
TEST(Json, TheSchemaAndItsConsumer) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 and the schema's validator are the build host's, run on its documents";
#endif
  // The system's own python3, which python3-jsonschema serves, before any other on PATH; run by
  // env, a command of the host (a path alone would be taken for a program the build made).
  const std::string python = exists("/usr/bin/python3") ? "/usr/bin/python3" : on_path("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is missing (apt-get install python3)";
  const std::string folder = fresh_folder();
  const std::string documents = fresh_folder();
  RunOptions here;
  here.cwd = folder;
  struct Document {
    std::string what;
    std::string path;
    bool checked_all;
    bool passes;  // the consumer lets the pipeline go on
  };
  std::vector<Document> written;
  const auto keep = [&](const std::string& what, const RunResult& r, bool checked_all,
                        bool passes) {
    SCOPED_TRACE(what);
    const std::string path = documents + "/" + std::to_string(written.size()) + ".json";
    write_file(path, r.out);
    written.push_back({what, path, checked_all, passes});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    EXPECT_EQ(doc["format_version"].whole(), 1);
    EXPECT_EQ(doc["checked_all"].boolean, checked_all);
  };
  const std::vector<Member> set = mixed_set(folder);
  keep("every status, odd names", check_set(folder, set, "--json"), false, false);
  std::vector<Member> good;
  for (const Member& m : set) {
    if (m.status == 0) good.push_back(m);
  }
  keep("every file passes", check_set(folder, good, "--json"), true, true);
  std::vector<std::string> rows = {kJabcheck, "--json"};
  for (const Decision& d : decisions()) {
    const std::string name = "row" + std::to_string(rows.size()) + ".exe";
    if (!d.file.empty()) write_file(folder + "/" + name, d.file);
    rows.push_back(name);
  }
  keep("the decision table", run(rows, here), false, false);
  // Lists: one that cannot be opened, one of nothing, one that breaks on a name longer than any
  // system's after a file that passes, with a file that fails after it that is never checked.
  write_file(folder + "/empty-list", "");
  keep("a list that cannot be opened", run({kJabcheck, "--json", "--files0-from=missing"}, here),
       false, false);
  keep("a list of nothing", run({kJabcheck, "--json", "--files0-from=empty-list"}, here), false,
       false);
  write_file(folder + "/broken-list",
             good[0].name + '\0' + std::string(131072, 'x') + '\0' + "plain.exe" + '\0');
  keep("a list that breaks", run({kJabcheck, "--json", "--files0-from=broken-list"}, here), false,
       false);
  write_file(folder + "/passing-list", good[0].name + '\0');
  keep("a list whose files pass", run({kJabcheck, "--json", "--files0-from=passing-list"}, here),
       true, true);
#ifndef _WIN32
  const RunResult odd_list = run({kJabcheck, "--json", "--files0-from=list\xff"}, here);
  keep("a list whose name is no UTF-8", odd_list, false, false);
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(odd_list.out, &doc, &error)) << error;
  EXPECT_EQ(doc["list"]["name"].text, "list\xEF\xBF\xBD");
  EXPECT_EQ(doc["list"]["name_hex"].text, "6c697374ff");
#endif

  std::vector<std::string> argv = {"env", python,
                                   std::string(JABSET_SOURCE) + "/tests/schema/validate.py",
                                   std::string(JABSET_SOURCE) + "/docs/jabcheck.schema.json",
                                   std::string(JABSET_SOURCE) + "/tests/golden/report.json"};
  for (const Document& d : written) argv.push_back(d.path);
  const RunResult valid = run(argv);
  if (valid.status == 77) GTEST_SKIP() << valid.out;
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  // The consumer, as jabcheck(1) shows it.
  const std::string page = read_file(std::string(JABSET_SOURCE) + "/docs/jabcheck.1");
  const std::string consumer = man_block(page, "A consumer that fails the pipeline");
  EXPECT_LE(std::count(consumer.begin(), consumer.end(), '\n'), 10);
  ASSERT_FALSE(consumer.empty()) << "jabcheck(1) shows no consumer";
  write_file(documents + "/consumer.py", consumer);
  for (const Document& d : written) {
    SCOPED_TRACE(d.what);
    RunOptions from;
    from.in_from = d.path;
    const RunResult r = run({"env", python, documents + "/consumer.py"}, from);
    EXPECT_EQ(r.status == 0, d.passes) << r.out << r.err;
  }
}

// A list that cannot be opened, cannot be read or names nothing still has its one document,
// which says so; and the category that --category gives the log.
TEST(CheckMany, ListTroubleInEveryDocument) {
  const std::string folder = fresh_folder();
  write_file(folder + "/empty", "");
  std::filesystem::create_directory(std::filesystem::u8path(folder + "/folder"));
  struct Row {
    std::string list;
    std::string trouble;
  };
  const Row rows[] = {
      {"missing", "cannot open the list missing: No such file or directory"},
#ifdef _WIN32
      {"folder", "cannot open the list folder: Permission denied"},
#else
      {"folder", "cannot read the list folder: Is a directory"},
#endif
      {"empty", "the list empty names no FILE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    const RunResult json = run({kJabcheck, "--json", "--files0-from=" + row.list}, {folder});
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(json.err, text("jabcheck: " + row.trouble + "\n"));
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &doc, &error)) << error << "\n" << json.out;
    EXPECT_TRUE(doc["files"].items.empty());
    EXPECT_EQ(doc["list"]["name"].text, row.list);
    EXPECT_EQ(doc["list"]["trouble"].text, row.trouble);
    EXPECT_EQ(doc["summary"]["status"].whole(), 2);
    const RunResult sarif =
        run({kJabcheck, "--sarif", "--category=linux/x64", "--files0-from=" + row.list}, {folder});
    EXPECT_EQ(sarif.status, 2);
    ASSERT_TRUE(parse_json(sarif.out, &doc, &error)) << error << "\n" << sarif.out;
    const Json& run0 = doc["runs"][0];
    EXPECT_TRUE(run0["results"].items.empty());
    EXPECT_EQ(run0["automationDetails"]["id"].text, "linux/x64/");
    const Json& invocation = run0["invocations"][0];
    EXPECT_FALSE(invocation["executionSuccessful"].boolean);
    EXPECT_EQ(invocation["exitCode"].whole(), 2);
    ASSERT_EQ(invocation["toolExecutionNotifications"].items.size(), 1u);
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["level"].text, "error");
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["message"]["text"].text, row.trouble);
  }
  // A category that ends with '/' is taken as it is.
  write_file(folder + "/a.exe", "");
  const RunResult r = run({kJabcheck, "--sarif", "--category=arm/", "a.exe"}, {folder});
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
  EXPECT_EQ(doc["runs"][0]["automationDetails"]["id"].text, "arm/");
}

// Where the file is, as the log says it: relative to the working folder however it is named,
// ".", empty names and ".." taken out; a file outside that folder by ".." from it; one
// fingerprint for the file, whatever its name.
TEST(Check, SarifNamesTheFile) {
  const std::string folder = fresh_folder();
  std::filesystem::create_directory(std::filesystem::u8path(folder + "/sub dir"));
  const Bytes program = target_file(at(3, 0), {at(1, 100)});
  write_file(folder + "/sub dir/prog.exe", program);
  const std::string absolute =
      std::filesystem::canonical(std::filesystem::u8path(folder)).u8string();
  const std::string base = std::filesystem::u8path(folder).filename().u8string();
  const std::string other = fresh_folder();
  struct Row {
    std::string given;
    std::string cwd;
    std::string uri;
    bool same = true;  // the program itself (else a name that opens nothing)
  };
#ifndef _WIN32
  // Links: to the program, to its folder, to the working folder, and to a folder whose ".." is
  // another than the link's.
  const auto link = [&](const std::string& to, const std::string& at) {
    std::filesystem::create_directory_symlink(std::filesystem::u8path(to),
                                              std::filesystem::u8path(at));
  };
  std::filesystem::create_directories(std::filesystem::u8path(folder + "/sub dir/inner"));
  write_file(folder + "/sub dir/inner/t.exe", program);
  std::filesystem::create_symlink("sub dir/prog.exe",
                                  std::filesystem::u8path(folder + "/link.exe"));
  link("sub dir", folder + "/linkdir");
  link("sub dir/inner", folder + "/deep");
  // Beside the folder, as a link that a shell's cd takes is.
  const std::string through = absolute + "-through";
  link(absolute, through);
#endif
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const std::string inside = "sub%20dir/prog.exe";
  const std::string outside = "../" + percent_encoded(base) + "/sub%20dir/prog.exe";
  const Row rows[] = {
      {"sub dir/prog.exe", folder, inside},
      {"./sub dir/prog.exe", folder, inside},
      {".//sub dir//prog.exe", folder, inside},
      {"sub dir/./../sub dir/prog.exe", folder, inside},
      {"sub dir" + sep + "prog.exe", folder, inside},
      {absolute + "/sub dir/prog.exe", folder, inside},
      {"../" + base + "/sub dir/prog.exe", folder, inside},
      {absolute + "/sub dir/prog.exe", other, outside},
      {"../" + base + "/sub dir/prog.exe", other, outside},
      {"../" + base + "/sub dir/../sub dir/prog.exe", other, outside},
#ifndef _WIN32
      // ".." never climbs past the root.
      {"../../../../../../../../../../../../../../../.." + absolute + "/sub dir/prog.exe", folder,
       inside},
      // A link is the file it leads to, and so is a working folder entered through one.
      {"link.exe", folder, inside},
      {"linkdir/prog.exe", folder, inside},
      {"../" + base + "-through/sub dir/prog.exe", through, inside},
      {"sub dir/prog.exe", through, inside},
      // A name that opens nothing is itself, never another file that a reader of the URI would
      // find: the final name of the last folder on its way that the system finds, and the rest
      // as given, its ".." no step up and its last '/' kept.
      {"sub dir/none.exe", folder, "sub%20dir/none.exe", false},
      {"linkdir/none.exe", folder, "sub%20dir/none.exe", false},
      {"sub dir/prog.exe/", folder, "sub%20dir/prog.exe/", false},
      {"deep/../deep/t.exe", folder, "sub%20dir/deep/t.exe", false},
      {"missing/../sub dir/prog.exe", folder, "missing/%2E%2E/sub%20dir/prog.exe", false},
      {"sub dir/prog.exe/..", folder, "sub%20dir/prog.exe/%2E%2E", false},
#else
      // Every spelling that opens the file is the file: its case, dots and blanks at the end
      // (which the system drops), a name on its drive without a folder; a device is on the
      // machine itself.
      {"SUB DIR\\PROG.EXE", folder, inside},
      {"sub dir\\prog.exe.", folder, inside},
      {"sub dir\\prog.exe ", folder, inside},
      {absolute.substr(0, 2) + "sub dir\\prog.exe", folder, inside},
      {absolute.substr(0, 2) + "sub dir\\none.exe", folder, "sub%20dir/none.exe", false},
      {"\\\\.\\NUL", folder, "file://./NUL", false},
#endif
  };
  std::set<std::string> prints;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given + " from " + row.cwd);
    const RunResult r = run({kJabcheck, "--sarif", row.given}, {row.cwd});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    const Json& result = doc["runs"][0]["results"][0];
    const Json& place = result["locations"][0]["physicalLocation"];
    EXPECT_EQ(place["artifactLocation"]["uri"].text, row.uri);
    EXPECT_EQ(place["artifactLocation"]["uriBaseId"].text,
              row.uri.rfind("file:", 0) == 0 ? "" : "%SRCROOT%");
    EXPECT_EQ(result["ruleId"].text, row.same ? "not-inoculated" : "trouble");
    if (row.same && row.uri == inside) {
      prints.insert(result["partialFingerprints"]["primaryLocationLineHash"].text);
    }
  }
  EXPECT_EQ(prints.size(), 1u) << "one fingerprint for the one file";
#ifndef _WIN32
  std::filesystem::remove(std::filesystem::u8path(through));
  // From the root folder, every absolute name lies under it; "//" is the root too. (Windows has a
  // root for each drive, and no colon in a name.)
  for (const std::string& given :
       {absolute + "/sub dir/prog.exe", "/" + absolute + "/sub dir/prog.exe"}) {
    const RunResult r = run({kJabcheck, "--sarif", given}, {"/"});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    const Json& place = doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"];
    EXPECT_EQ(place["artifactLocation"]["uri"].text,
              percent_encoded(absolute.substr(1)) + "/sub%20dir/prog.exe");
    EXPECT_EQ(doc["runs"][0]["originalUriBaseIds"]["%SRCROOT%"]["uri"].text, "file:///");
  }
  // A colon in a relative name is encoded, so that it reads as no scheme.
  write_file(folder + "/a:b.exe", program);
  {
    const RunResult r = run({kJabcheck, "--sarif", "a:b.exe"}, {folder});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    EXPECT_EQ(
        doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
            .text,
        "a%3Ab.exe");
  }
#endif
}

// The URI each result of a log names, in the log's order.
std::vector<std::string> result_uris(const Json& run0) {
  std::vector<std::string> uris;
  for (const Json& result : run0["results"].items) {
    uris.push_back(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].text);
  }
  return uris;
}

// The text of each notification of the log's invocation.
std::vector<std::string> notifications(const Json& run0) {
  std::vector<std::string> texts;
  for (const Json& n : run0["invocations"][0]["toolExecutionNotifications"].items) {
    texts.push_back(n["level"].text + ": " + n["message"]["text"].text);
  }
  return texts;
}

#ifndef _WIN32
// A working folder removed before jabcheck asks for it: the log takes its name from PWD, as the
// shell gave it, so that its URIs still have a base and stay relative; and says so. Without PWD,
// the names stand as given.
TEST(Sarif, AWorkingFolderGone) {
  const std::string folder =
      std::filesystem::canonical(std::filesystem::u8path(fresh_folder())).u8string();
  write_file(folder + "/p.exe", target_file(at(3, 0), {at(1, 100)}));
  const std::string gone = folder + "/gone";
  struct Row {
    std::string pwd;  // "-" for none
    std::string base;
    std::string uri;
    std::string notification;
  };
  const Row rows[] = {
      {gone, "file://" + percent_encoded(gone) + "/", "../p.exe",
       "warning: The working folder cannot be found (removed while jabcheck ran in it?): the URIs "
       "are relative to the folder that PWD names"},
      {"-", "", "file://" + percent_encoded(folder) + "/p.exe",
       "warning: The working folder cannot be found (removed while jabcheck ran in it?), and PWD "
       "names none: relative names stand as given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pwd);
    std::filesystem::create_directory(std::filesystem::u8path(gone));
    const std::string set_pwd = row.pwd == "-" ? "unset PWD" : "export PWD=\"$1\"";
    // The command after the folder: jabcheck, under the build's emulator when it has one.
    std::vector<std::string> argv = {
        "sh", "-c", "cd \"$1\" && rmdir \"$1\" && " + set_pwd + " && shift && exec \"$@\"", "sh",
        gone};
    for (const std::string& word : emulator()) argv.push_back(word);
    argv.insert(argv.end(), {kJabcheck, "--sarif", folder + "/p.exe"});
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 3) << r.err;
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
    const Json& run0 = doc["runs"][0];
    EXPECT_EQ(run0["originalUriBaseIds"]["%SRCROOT%"]["uri"].text, row.base);
    EXPECT_EQ(result_uris(run0), std::vector<std::string>{row.uri});
    EXPECT_EQ(notifications(run0), std::vector<std::string>{row.notification});
  }
}
#endif

// The SARIF validator (npm's @microsoft/sarif-multitool) over the logs of every kind of run: each
// status, odd names, names by every path to the same file and outside the working folder, a name
// of 4,000 bytes, lists (one that cannot be opened, one with an empty name, one that names
// nothing), a run with nothing to report, a category, the decision table's files. Its SARIF rules
// and GitHub's (tests/sarif/github.config.xml) find no error and no warning, but those that
// jabcheck(1) names as the ones left (they would need a fact jabcheck does not have).

// The validator as a command, when it is on PATH.
bool have_validator() { return !on_path("sarif-multitool").empty(); }

// The rules that found something at level error or warning in the validator's log, and the
// first thing each said.
std::map<std::string, std::string> validator_findings(const std::vector<std::string>& logs,
                                                      const std::string& folder) {
  // npm's wrapper hands the arguments to a shell: each is quoted for it.
  const auto quoted = [](const std::string& word) { return "'" + word + "'"; };
  const std::string out = folder + "/validation.sarif";
  std::vector<std::string> argv = {
      "sarif-multitool", "validate", "-c",
      quoted(std::string(JABSET_SOURCE) + "/tests/sarif/github.config.xml"), "--rule-kind",
      quoted("Sarif;Gh"),
      // It passes over a log larger than its default (10,000 KB) without a word.
      "--max-file-size-in-kb", "20000", "-o", quoted(out)};
  for (const std::string& log : logs) argv.push_back(quoted(log));
  const RunResult r = run(argv);
  std::map<std::string, std::string> found;
  if (!exists(out)) {
    found["no log"] = r.out + r.err;
    return found;
  }
  std::string text = read_file(out);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  Json doc;
  std::string error;
  if (!parse_json(text, &doc, &error)) {
    found["unreadable log"] = error;
    return found;
  }
  for (const Json& run : doc["runs"].items) {
    for (const Json& result : run["results"].items) {
      const std::string level = result.has("level") ? result["level"].text : "warning";
      if (level != "error" && level != "warning") continue;
      const Json& at = result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"];
      found.emplace(result["ruleId"].text, at.text + ": " + result["message"]["text"].text + " " +
                                               result["message"]["arguments"][0].text);
    }
    // The validator's own trouble: a log it could not read, say.
    for (const Json& invocation : run["invocations"].items) {
      for (const Json& n : invocation["toolExecutionNotifications"].items) {
        found.emplace("notification", n["message"]["text"].text);
      }
    }
  }
  return found;
}

// The rules jabcheck(1) names as the validator's warnings that remain.
std::set<std::string> warnings_left() {
  const std::string page = read_file(std::string(JABSET_SOURCE) + "/docs/jabcheck.1");
  const std::size_t from = page.find("The validator's warnings that remain:");
  std::set<std::string> rules;
  if (from == std::string::npos) return rules;
  const std::string part = page.substr(from, page.find("\n.PP", from) - from);
  for (std::size_t at = part.find("SARIF"); at != std::string::npos;
       at = part.find("SARIF", at + 1)) {
    rules.insert(part.substr(at, 9));
  }
  return rules;
}

TEST(Sarif, TheValidatorFindsNothing) {
  if (!have_validator()) {
    GTEST_SKIP() << "sarif-multitool is missing (npm install -g @microsoft/sarif-multitool)";
  }
  const std::string folder = fresh_folder();
  const std::string logs = fresh_folder();
  std::vector<std::string> written;
  const auto log = [&](const std::string& what, const RunResult& r) {
    const std::string path = logs + "/" + std::to_string(written.size()) + ".sarif";
    write_file(path, r.out);
    written.push_back(path);
    SCOPED_TRACE(what);
    Json doc;
    std::string error;
    EXPECT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out;
  };

  const std::vector<Member> set = mixed_set(folder);
  log("every status, odd names", check_set(folder, set, "--sarif"));
  std::vector<Member> good;
  for (const Member& m : set) {
    if (m.status == 0) good.push_back(m);
  }
  log("nothing to report", check_set(folder, good, "--sarif"));

  // One file by every path to it, inside the working folder and from outside it.
  const Bytes program = target_file(at(3, 0), {at(1, 100)});
  std::filesystem::create_directories(std::filesystem::u8path(folder + "/a/b"));
  write_file(folder + "/a/b/prog.exe", program);
  const std::string absolute =
      std::filesystem::canonical(std::filesystem::u8path(folder)).u8string();
  const std::string base = std::filesystem::u8path(folder).filename().u8string();
  RunOptions here;
  here.cwd = folder;
  log("paths", run({kJabcheck, "--sarif", "a/b/prog.exe", "./a/b/prog.exe", ".//a//b/prog.exe",
                    "a/./b/../b/prog.exe", "../" + base + "/a/b/prog.exe",
                    absolute + "/a/b/prog.exe", "/" + absolute + "/a/b/prog.exe", ".", "a"},
                   here));
  RunOptions elsewhere;
  elsewhere.cwd = fresh_folder();
  log("outside the working folder",
      run({kJabcheck, "--sarif", absolute + "/a/b/prog.exe", "../" + base + "/a/b/prog.exe"},
          elsewhere));
  // A name of 4,000 bytes, in folders of 199 bytes.
  std::string deep;
  while (deep.size() + 200 < 4000 - 9) deep += std::string(199, 'd') + "/";
  deep += std::string(4000 - 9 - deep.size(), 'e') + "/prog.exe";
  ASSERT_EQ(deep.size(), 4000u);
  std::filesystem::create_directories(std::filesystem::u8path(folder + "/" + deep).parent_path());
  write_file(folder + "/" + deep, program);
  log("a name of 4,000 bytes", run({kJabcheck, "--sarif", deep}, here));

  // Lists: of names with an empty one among them, one that cannot be opened, one of nothing.
  write_file(folder + "/list", std::string("a/b/prog.exe") + '\0' + '\0' + "none.exe" + '\0');
  write_file(folder + "/empty-list", "");
  log("a list with an empty name", run({kJabcheck, "--sarif", "--files0-from=list"}, here));
  log("a list that cannot be opened",
      run({kJabcheck, "--sarif", "--files0-from=missing-list"}, here));
  log("a list of nothing", run({kJabcheck, "--sarif", "--files0-from=empty-list"}, here));
  log("a category", run({kJabcheck, "--sarif", "--category=linux-x64", "a/b/prog.exe"}, here));

  // The decision table's files, every row.
  std::vector<std::string> rows = {kJabcheck, "--sarif"};
  for (const Decision& d : decisions()) {
    const std::string name = "row" + std::to_string(rows.size()) + ".exe";
    if (!d.file.empty()) write_file(folder + "/" + name, d.file);
    rows.push_back(name);
  }
  log("the decision table", run(rows, here));
  written.push_back(std::string(JABSET_SOURCE) + "/tests/golden/report.sarif");

  const std::map<std::string, std::string> found = validator_findings(written, logs);
  std::set<std::string> rules;
  for (const auto& [rule, said] : found) {
    rules.insert(rule);
    EXPECT_EQ(warnings_left().count(rule), 1u) << rule << ": " << said;
  }
  EXPECT_EQ(rules, warnings_left()) << "jabcheck(1) names a warning that is gone";
}

// The validator's findings on a log, but GH1004, which flags a run of more than its default of
// 1,000 results where GitHub takes 25,000.
void expect_validator_finds_nothing_more(const std::string& log, const std::string& folder) {
  if (!have_validator()) return;
  for (const auto& [rule, said] : validator_findings({log}, folder)) {
    if (rule == "GH1004") continue;
    EXPECT_EQ(warnings_left().count(rule), 1u) << rule << ": " << said;
  }
}

// A release of more failing files than a log holds (its ten million bytes fill before its 25,000
// results): the log keeps the most severe first and the first named within a status, says how
// many of each are left out, and does not call itself a check of every file; the status counts
// them all.
TEST(Sarif, TheWorstOfMoreResultsThanALogHolds) {
  constexpr int kNoSlot = 25001;
  const std::string folder = fresh_folder();
  std::string list;
  const auto name = [&](const std::string& n) { list += n + '\0'; };
  for (int i = 0; i < kNoSlot; ++i) {
    write_file(folder + "/f" + std::to_string(i), "");  // no slot
    name("f" + std::to_string(i));
  }
  write_file(folder + "/plain.exe", target_file(at(3, 0), {at(1, 100)}));  // not inoculated
  name("plain.exe");
  name("missing.exe");  // trouble
  write_file(folder + "/list", list);
  RunOptions here;
  here.cwd = folder;
  const RunResult r = run({kJabcheck, "--sarif", "--files0-from=list"}, here);
  EXPECT_EQ(r.status, 2);
  EXPECT_LE(r.out.size(), 10000000u);
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
  const Json& run0 = doc["runs"][0];
  const std::vector<std::string> uris = result_uris(run0);
  ASSERT_GT(uris.size(), 5000u);
  ASSERT_LE(uris.size(), 25000u);
  EXPECT_GT(r.out.size(), 9950000u) << "a log full to its last result";
  EXPECT_EQ(uris[0], "missing.exe");
  EXPECT_EQ(uris[1], "plain.exe");
  for (std::size_t k = 2; k < uris.size(); ++k) {
    if (uris[k] != "f" + std::to_string(k - 2)) {
      ADD_FAILURE() << k << ": " << uris[k];
      break;
    }
  }
  const std::string left = std::to_string(kNoSlot + 2 - uris.size());
  EXPECT_FALSE(run0["invocations"][0]["executionSuccessful"].boolean);
  EXPECT_EQ(
      notifications(run0),
      (std::vector<std::string>{
          "error: 1 of the files could not be checked: each has a result that says why",
          "error: " + left +
              " more files have a status that is not 0 (0 trouble, 0 "
              "not-inoculated, " +
              left +
              " no-slot, 0 ambiguous), past the 25000 results or "
              "the 10000000 bytes that a log may hold: the log keeps the most severe, and the "
              "exit status counts every file",
          "warning: The log holds " + std::to_string(uris.size()) +
              " results: GitHub "
              "stores the first 5000 of a run, and the most severe come first (trouble, "
              "not-inoculated, no-slot, ambiguous)"}));
  write_file(folder + "/log.sarif", r.out);
  expect_validator_finds_nothing_more(folder + "/log.sarif", folder);
}

// Each row of the decision table as jabcheck reports it: the status and the reason's words, before
// jabset runs on the file and after.
TEST(Check, DecisionTable) {
  const std::string folder = fresh_folder();
  for (const Decision& d : decisions()) {
    SCOPED_TRACE(d.what);
    const std::string path = folder + "/row" + std::to_string(d.row) + ".exe";
    if (!d.file.empty()) write_file(path, d.file);
    RunResult r = run({kJabcheck, path});
    EXPECT_EQ(r.status, d.status);
    EXPECT_NE(r.out.find(d.says), std::string::npos) << r.out;
    run({kJabset, path});
    r = run({kJabcheck, path});
    EXPECT_EQ(r.status, d.after) << r.out;
    if (!d.file.empty()) std::filesystem::remove(path);
  }
}

// Program files with section tables: every format, the area and decoys around it, every reason
// the area gives, tables that are not shown and why; the report and the JSON document say the
// same of each.
TEST(Check, SectionsAndTheArea) {
  const std::size_t ward = at(4, 0) - 32, area = ward + 32;
  const std::size_t ahead = at(1, 100), after = at(7, 100), between = at(6, 300);
  const std::vector<SectionSpec> usual = {
      {".rodata", at(1, 0), 512}, {".ward", ward, 544}, {".comment", at(7, 0), 512, false}};
  const std::vector<SectionSpec> odd = {{"ro da\\ta\"\xff", at(1, 0), 512}, {".ward", ward, 544}};
  const std::vector<SectionSpec> without = {{".data", ward, 544},
                                            {".comment", at(7, 0), 512, false}};
  const std::vector<SectionSpec> short_ward = {{".ward", ward, 70}};
  const std::vector<SectionSpec> ward_at_start = {{".ward", 0, 544}};
  struct Shape {
    const char* what;
    ProgramFormat format;
    std::vector<SectionSpec> sections;
    std::vector<std::size_t> markers;
    std::size_t filled;  // the marker whose slot holds the header, or 0
    std::size_t length;  // of the body
    std::vector<std::string> says;
    int status;
    std::size_t table_at = 0;
  };
  const std::string decoy_ahead =
      "outcome not-inoculated: a decoy: jabset fills the slot behind the marker at " +
      decimal(ahead) +
      " (in .rodata) and writes over the 32 bytes after it, so the program's "
      "area at " +
      decimal(area) +
      " (in .ward) is never filled: spell the marker only in the area (jabset(1), CAVEATS)\n";
  std::vector<Shape> shapes;
  for (const ProgramFormat format :
       {ProgramFormat::elf32_le, ProgramFormat::elf32_be, ProgramFormat::elf64_le,
        ProgramFormat::elf64_be, ProgramFormat::pe32, ProgramFormat::pe32_plus}) {
    shapes.push_back(
        {"the area, then a note",
         format,
         usual,
         {area, after},
         area,
         at(9, 0),
         {"\tsections format=" + std::string(format_word(format)) + " count=", " area=.ward\n",
          " section=.ward loaded=yes role=area\n", " section=.comment loaded=no role=decoy\n"},
         0});
  }
  const std::vector<Shape> more = {
      {"a decoy ahead",
       ProgramFormat::elf64_le,
       usual,
       {ahead, area},
       ahead,
       at(9, 0),
       {" section=.rodata loaded=yes role=decoy\n", decoy_ahead},
       3},
      {"a decoy ahead, .ward without a marker",
       ProgramFormat::elf64_le,
       usual,
       {ahead},
       ahead,
       at(9, 0),
       {"(in .rodata) and writes over the 32 bytes after it, and .ward holds no marker for the "
        "program's area: spell the marker only in the area, in .ward (jabset(1), RESERVING THE "
        "AREA)\n"},
       3},
      {"a decoy in an oddly named section",
       ProgramFormat::pe32_plus,
       odd,
       {ahead, area},
       ahead,
       at(9, 0),
       {" section=ro\\x20da\\x5cta\\x22\\xff loaded=yes role=decoy\n",
        "(in ro\\x20da\\x5cta\\x22\\xff)"},
       3},
      {"the area in the tail",
       ProgramFormat::elf64_le,
       short_ward,
       {area},
       0,
       ward + 70,
       {"starts in the tail, which is never searched, so jabset cannot locate it: align it as "
        "jabset(1) shows (RESERVING THE AREA)\n"},
       1,
       64},
      {"the area across two blocks",
       ProgramFormat::elf64_le,
       usual,
       {area + 508},
       0,
       at(9, 0),
       {"runs from its scan block into the next, so jabset cannot locate it"},
       1},
      {"the area in the header",
       ProgramFormat::elf64_le,
       ward_at_start,
       {10},
       0,
       at(9, 0),
       {"lies in the file's first 32 bytes, which are never searched"},
       1},
      {"the area's slot past the end",
       ProgramFormat::elf64_le,
       {{".ward", ward, 544}},
       {area + 476},
       0,
       at(5, 0),
       {"has a slot that runs past the file's end"},
       1,
       64},
      {".ward without any marker",
       ProgramFormat::elf64_le,
       usual,
       {},
       0,
       at(9, 0),
       {"outcome no-slot: the scan sees no marker whose slot the file holds, and .ward holds no "
        "marker for the program's area: reserve it there as jabset(1) shows (RESERVING THE "
        "AREA)\n"},
       1},
      {"no .ward, the slot in comments",
       ProgramFormat::elf64_le,
       without,
       {after},
       after,
       at(9, 0),
       {"outcome inoculated: the slot holds the file's first 32 bytes; the slot lies in .comment, "
        "which the program does not load"},
       0},
      // The area's section counts without bytes in the file, and is named.
      {".ward without bytes",
       ProgramFormat::elf64_le,
       {{".ward", ward, 544, true, true}},
       {},
       0,
       at(9, 0),
       {" area=.ward\n", ".ward has no bytes in the file: reserve it there"},
       1},
      {"a zero-fill __DATA,__ward",
       ProgramFormat::macho64_le,
       {{"__TEXT,__text", at(1, 0), 512}, {"__DATA,__ward", ward, 544, true, true}},
       {},
       0,
       at(9, 0),
       {" area=__DATA,__ward\n", "__DATA,__ward has no bytes in the file: reserve it there"},
       1},
      {"no .ward, a marker in no section",
       ProgramFormat::elf64_le,
       without,
       {between},
       between,
       at(9, 0),
       {" section=none\n"},
       0},
  };
  shapes.insert(shapes.end(), more.begin(), more.end());
  const std::string path = fresh_folder() + "/prog";
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(static_cast<int>(shape.format)));
    Bytes file = program_file(shape.format, target_file(shape.length, shape.markers),
                              shape.sections, shape.table_at);
    if (shape.filled != 0) file = inoculated(file, shape.filled);
    write_file(path, file);
    const RunResult r = run({kJabcheck, path});
    for (const std::string& words : shape.says) {
      EXPECT_NE(r.out.find(text(words)), std::string::npos) << words << "\n" << r.out;
    }
    EXPECT_EQ(r.status, shape.status) << r.out;
    const RunResult json = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &doc, &error)) << error << "\n" << json.out;
    EXPECT_EQ(text(report_of(path, lines_of(doc["files"][0]))), r.out);
  }
  // Tables that are not shown, why, and the field that is wrong.
  const Bytes body = target_file(at(9, 0), {at(2, 0), at(5, 0)});
  const ProgramLayout l = program_layout(ProgramFormat::elf64_le, body, usual);
  struct Unshown {
    std::string line;
    std::function<void(Bytes*)> change;
  };
  const Unshown unshown[] = {
      {"sections none format=elf64-le why=cut-short detail=\"section header 0 ends at " +
           offset_hex(l.table + 64) + ", past the end " + offset_hex(l.table + 10) + "\"",
       [&](Bytes* b) { b->resize(l.table + 10); }},
      {"sections none format=elf64-le why=malformed detail=\"e_shentsize 8, below 64\"",
       [](Bytes* b) { put_number(b, 0x3A, 8, 2); }},
      {"sections none format=elf64-le why=no-table", [](Bytes* b) { put_number(b, 0x28, 0, 8); }},
      {"sections none why=not-a-program", [](Bytes* b) { (*b)[1] = 'X'; }},
  };
  for (const Unshown& u : unshown) {
    SCOPED_TRACE(u.line);
    Bytes file = program_file(ProgramFormat::elf64_le, body, usual);
    u.change(&file);
    write_file(path, file);
    const RunResult r = run({kJabcheck, path});
    EXPECT_NE(r.out.find(text(path + "\t" + u.line + "\n")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(text(" why=later\n")), std::string::npos) << r.out;  // no role
    EXPECT_EQ(r.status, 3);
    const RunResult json = run({kJabcheck, "--json", path});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(json.out, &doc, &error)) << error << "\n" << json.out;
    EXPECT_EQ(text(report_of(path, lines_of(doc["files"][0]))), r.out);
  }
  std::vector<SectionSpec> many;
  for (std::size_t i = 0; i < kMaxSections + 1; ++i) many.push_back({"s", at(0, i), 1});
  write_file(path, program_file(ProgramFormat::elf64_le, body, many));
  EXPECT_NE(run({kJabcheck, path})
                .out.find(text(" why=too-many detail=\"more than 256 sections with bytes in the "
                               "file\"\n")),
            std::string::npos);
}

// Names from a list, each ended by a NUL byte (the last perhaps by the list's end), newlines and
// all: one report, one summary, one status, as for the same names given as arguments; a list
// that names nothing, or cannot be read, is trouble.
TEST(CheckMany, NamesFromAList) {
  const std::string folder = fresh_folder();
  std::vector<Member> set = mixed_set(folder);
  std::string list;
  for (const Member& m : set) list += m.name + '\0';
  list.pop_back();
  write_file(folder + "/list", list);
  for (const char* mode : {"", "--quiet", "--json"}) {
    SCOPED_TRACE(mode);
    const RunResult given = check_set(folder, set, mode);
    std::vector<std::string> argv = {kJabcheck};
    if (*mode != '\0') argv.push_back(mode);
    argv.push_back("--files0-from=list");
    const RunResult listed = run(argv, {folder});
    EXPECT_EQ(listed.out, given.out);
    EXPECT_EQ(listed.err, given.err);
    EXPECT_EQ(listed.status, given.status);
    // From standard input, as find -print0 | jabcheck --files0-from=- gives them.
    RunOptions piped;
    piped.cwd = folder;
    piped.in_from = folder + "/list";
    argv.back() = "--files0-from=-";
    const RunResult from_stdin = run(argv, piped);
    EXPECT_EQ(from_stdin.out, given.out);
    EXPECT_EQ(from_stdin.status, given.status);
  }
  write_file(folder + "/empty", "");
  const RunResult empty = run({kJabcheck, "--files0-from=empty"}, {folder});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, text("jabcheck: the list empty names no FILE\n"));
  // A name longer than any system's ends the list as the trouble it is, after the names before.
  write_file(folder + "/long", set[0].name + '\0' + std::string(1 << 17, 'a') + '\0');
  const RunResult long_name = run({kJabcheck, "--quiet", "--files0-from=long"}, {folder});
  EXPECT_EQ(long_name.status, 2);
  EXPECT_EQ(long_name.err.rfind("jabcheck: cannot read the list long: ", 0), 0u) << long_name.err;
#ifndef _WIN32
  // A folder opens, and its read fails.
  const RunResult folder_list = run({kJabcheck, "--files0-from=."}, {folder});
  EXPECT_EQ(folder_list.status, 2);
  EXPECT_EQ(folder_list.err, "jabcheck: cannot read the list .: Is a directory\n");
#endif
}

// Two files of any two outcomes, in either order: the status is the more severe one's, in the
// order 2, 3, 1, 4, 0, in every mode.
TEST(CheckMany, StatusIsTheMostSevere) {
  const std::string folder = fresh_folder();
  std::vector<Member> one_each;
  for (const Member& m : mixed_set(folder)) {
    bool seen = false;
    for (const Member& o : one_each) seen = seen || o.status == m.status;
    if (!seen) one_each.push_back(m);
  }
  ASSERT_EQ(one_each.size(), 5u);
  const int severity[] = {0, 2, 4, 3, 1};  // of statuses 0 to 4
  for (const Member& a : one_each) {
    for (const Member& b : one_each) {
      SCOPED_TRACE(a.name + " then " + b.name);
      const int want = severity[a.status] >= severity[b.status] ? a.status : b.status;
      for (const char* mode : {"", "--quiet", "--json"}) {
        const RunResult r = check_set(folder, {a, b}, mode);
        EXPECT_EQ(r.status, want) << mode;
      }
    }
  }
}

#ifndef _WIN32

// Runs side by side on one output, as xargs -P makes them: every line stays whole and names its
// file, so that each file's report can be told apart.
TEST(CheckMany, RunsSideBySide) {
  const std::string folder = fresh_folder();
  std::vector<std::size_t> many;
  for (std::size_t k = 0; k < 60; ++k) many.push_back(at(k, 0));
  const Bytes file = target_file(at(60, 0), many);
  std::string names;
  std::multiset<std::string> want;
  for (int i = 0; i < 48; ++i) {
    const std::string name = "program-" + std::to_string(i) + "-with-a-longer-name.exe";
    write_file(folder + "/" + name, file);
    names += name + '\n';
    const RunResult alone = run({kJabcheck, name}, {folder});
    for (std::size_t at = 0; at < alone.out.size();) {
      const std::size_t end = alone.out.find('\n', at) + 1;
      want.insert(alone.out.substr(at, end - at));
      at = end;
    }
  }
  write_file(folder + "/names", names);
  std::string command = "xargs -P 8 -n 3";
  for (const std::string& word : emulator()) command += " " + word;
  command += " " + kJabcheck + " < names";
  const RunResult r = run({"sh", "-c", command}, {folder});
  EXPECT_EQ(r.status, 123);  // xargs: a command ended with a status from 1 to 125 (3 here)
  std::multiset<std::string> got;
  std::size_t summaries = 0;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at) + 1;
    ASSERT_NE(end, 0u) << "the last line is cut short";
    const std::string line = r.out.substr(at, end - at);
    if (line.rfind("summary files=3 ", 0) == 0) {
      ++summaries;
    } else {
      got.insert(line);
    }
    at = end;
  }
  EXPECT_EQ(summaries, 16u);
  EXPECT_TRUE(got == want) << "lines of runs side by side were mixed";
}

#endif

// Checked side by side, the report is the one that one thread writes, byte for byte, in every
// form: the files in the order named, the same summary and status, and the lines on standard
// error where they stand among the report's. The names are more than the files under way at
// once; among them files that cannot be opened or read, a report longer than a thread's room
// for one, and a list whose reading fails partway.
TEST(Jobs, SameReportWhateverTheNumber) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = steady_set(folder);
  std::vector<std::size_t> markers;
  for (std::size_t k = 0; k < 3000; ++k) markers.push_back(at(k, 0));
  write_file(folder + "/long.exe", target_file(at(3000, 0), markers));
  std::vector<std::string> names;
  // More than the reports eight threads hold while earlier files are checked.
  while (names.size() <= static_cast<std::size_t>(kHeldReportsPerJob) * 8 + 1) {
    names.push_back("long.exe");
    for (const Member& m : set) names.push_back(m.name);
  }
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  write_file(folder + "/names", list);
  write_file(folder + "/broken", list + std::string(1 << 18, 'n') + '\0' + list);
  std::vector<std::vector<std::string>> calls = {{"--files0-from=names"}, {"--files0-from=broken"}};
  calls.push_back(names);
  for (const char* form : {"--json", "--sarif", "--quiet", ""}) {
    for (const std::vector<std::string>& call : calls) {
      SCOPED_TRACE(std::string(form) + " " + call[0]);
      std::vector<std::string> argv = {kJabcheck};
      if (*form != '\0') argv.push_back(form);
      argv.insert(argv.end(), call.begin(), call.end());
      std::vector<std::string> merged = {"sh", "-c", "exec \"$@\" 2>&1", "sh"};
      for (const std::string& word : emulator()) merged.push_back(word);
      merged.insert(merged.end(), argv.begin(), argv.end());
      RunResult one;
      RunResult one_merged;
      for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=8"}) {
        SCOPED_TRACE(jobs);
        argv.push_back(jobs);
        const RunResult r = run(argv, {folder});
        argv.pop_back();
        if (jobs[7] == '1') {
          one = r;
          EXPECT_EQ(r.status, 2);
          EXPECT_NE(r.err.find("cannot open missing.exe"), std::string::npos);
          continue;
        }
        EXPECT_EQ(r.status, one.status);
        EXPECT_TRUE(r.out == one.out) << "the reports differ";
        EXPECT_EQ(r.err, one.err);
#ifndef _WIN32
        merged.push_back(jobs);
        const RunResult m = run(merged, {folder});
        merged.pop_back();
        if (jobs[7] == '2') {
          merged.push_back("--jobs=1");
          one_merged = run(merged, {folder});
          merged.pop_back();
        }
        EXPECT_EQ(m.status, one.status);
        EXPECT_TRUE(m.out == one_merged.out) << "standard error's lines moved among the report's";
#endif
      }
    }
  }
}

// 64 threads over more names than they hold reports for at once, so that every pending report
// is taken again and threads wait for their turn (the threads workflow runs it under
// ThreadSanitizer): the report, standard error and the status are one thread's.
TEST(Jobs, SixtyFourThreadsPastTheirHeldReports) {
  const std::string folder = fresh_folder();
  const std::vector<Member> set = steady_set(folder);
  std::string list;
  std::size_t names = 0;
  while (names <= static_cast<std::size_t>(kHeldReportsPerJob) * kMostJobs + 1) {
    for (const Member& m : set) {
      list += m.name + '\0';
      ++names;
    }
  }
  write_file(folder + "/names", list);
  for (const char* form : {"--quiet", "--sarif"}) {
    SCOPED_TRACE(form);
    const RunResult one = run({kJabcheck, form, "--jobs=1", "--files0-from=names"}, {folder});
    const RunResult many = run({kJabcheck, form, "--jobs=64", "--files0-from=names"}, {folder});
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(many.status, one.status);
    EXPECT_TRUE(many.out == one.out) << "the reports differ";
    EXPECT_TRUE(many.err == one.err) << "standard error differs";
  }
}

#ifndef _WIN32

// A list is read as it comes, each file's report going out once its file is checked: each
// file's lines come out while the list is still open, as from find down a pipe. The files take
// a while to check, so that the other threads are waiting for the list meanwhile.
TEST(Jobs, ListReadAsItComes) {
  const std::string folder = fresh_folder();
  write_file(folder + "/a.exe", target_file(at(8192, 0), {at(1, 100)}));
  ASSERT_EQ(mkfifo((folder + "/list").c_str(), 0600), 0);
  write_file(folder + "/out", "");
  RunOptions options;
  options.cwd = folder;
  options.in_from = folder + "/list";
  options.out_to = folder + "/out";
  int came = 0;
  options.meanwhile = [&](int) {
    const int list = open((folder + "/list").c_str(), O_WRONLY);
    ASSERT_GE(list, 0);
    for (int name = 1; name <= 3 && came == name - 1; ++name) {
      const char a[] = "a.exe";
      ASSERT_EQ(write(list, a, sizeof a), static_cast<ssize_t>(sizeof a));
      // However slow the machine, a minute is enough for one file.
      for (int tenths = 0; tenths < 600 && came < name; ++tenths) {
        const std::string out = read_file(folder + "/out");
        if (static_cast<int>(std::count(out.begin(), out.end(), '\n')) == 3 * name) {
          came = name;
        } else {
          usleep(100000);
        }
      }
    }
    close(list);
  };
  const RunResult r = run({kJabcheck, "--jobs=4", "--files0-from=-"}, options);
  EXPECT_EQ(came, 3) << "a report waited for the next name";
  EXPECT_EQ(r.status, 3);
}

// Whether the commands are built with a sanitizer, which reserves address space of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Under a limit on its address space, as build farms and containers set one: the version and a
// check on one thread within 64 MiB, a check on 64 threads within 256 MiB, each report the same
// as without a limit. Lower, down to where the system cannot load the program at all, jabcheck
// checks on the threads it finds room for, with the same report, or says that it has none, with
// status 2: the limit never ends it.
TEST(Jobs, WithinAnAddressSpaceLimit) {
  if (kSanitized || !emulator().empty()) {
    GTEST_SKIP() << "a sanitizer or an emulator takes address space of its own";
  }
  const std::string folder = fresh_folder();
  const std::vector<Member> set = steady_set(folder);
  std::string list;
  for (int i = 0; i < 300; ++i) {
    for (const Member& m : set) list += m.name + '\0';
  }
  write_file(folder + "/names", list);
  const auto limited = [&](long kib, std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$@\"", "sh", kJabcheck};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {folder});
  };
  const RunResult version = limited(65536, {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("jabcheck ", 0), 0u);
  for (const char* form : {"--json", "--sarif"}) {
    SCOPED_TRACE(form);
    const RunResult want = run({kJabcheck, form, "--jobs=1", "--files0-from=names"}, {folder});
    ASSERT_EQ(want.status, 2);
    struct Limit {
      long kib;
      const char* jobs;
    };
    for (const Limit& limit : {Limit{65536, "--jobs=1"}, Limit{262144, "--jobs=64"}}) {
      SCOPED_TRACE(limit.jobs);
      const RunResult r = limited(limit.kib, {form, limit.jobs, "--files0-from=names"});
      EXPECT_EQ(r.status, want.status) << r.err.substr(0, 200);
      EXPECT_TRUE(r.out == want.out) << "the report differs";
      EXPECT_EQ(r.err, want.err);
    }
    // The lowest limit the program loads under, then above it.
    long lowest = 1024;
    while (lowest < 65536 && limited(lowest, {"--version"}).status != 0) lowest += 512;
    for (long kib = lowest; kib <= lowest + 16384; kib += 1024) {
      SCOPED_TRACE(kib);
      const RunResult r = limited(kib, {form, "--jobs=64", "--files0-from=names"});
      if (r.status == want.status && r.out == want.out) continue;
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "jabcheck: cannot take the memory to check files\n");
    }
  }
}

// However long a list, its names are not kept: 100,000 of them take the memory that ten take.
TEST(Jobs, ListInBoundedMemory) {
  const std::string folder = fresh_folder();
  write_file(folder + "/empty", "");
  std::filesystem::create_directory(folder + "/d");
  // Names of 100 bytes, 10 MB of them in all.
  std::string name;
  for (int i = 0; i < 19; ++i) name += "d/../";
  name += "empty";
  std::string list;
  for (int i = 0; i < 100000; ++i) list += name + '\0';
  write_file(folder + "/long", list);
  write_file(folder + "/short", list.substr(0, 10 * (name.size() + 1)));
  RunOptions options;
  options.cwd = folder;
  options.out_to = "/dev/null";
  const RunResult few = run({kJabcheck, "--quiet", "--jobs=4", "--files0-from=short"}, options);
  const RunResult many = run({kJabcheck, "--quiet", "--jobs=4", "--files0-from=long"}, options);
  EXPECT_EQ(few.status, 1);
  EXPECT_EQ(many.status, 1);
  EXPECT_LT(many.max_rss_kib - few.max_rss_kib, 4 * 1024)
      << "KiB for 100,000 names " << many.max_rss_kib << ", for ten " << few.max_rss_kib;
}

#endif

}  // namespace
