#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/jabcheck/output.h"
#include "app/jabcheck/report.h"
#include "inoculation/check.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: jabcheck [--quiet | --json | --sarif [--category=ID]] [--] FILE...\n"
    "       jabcheck [--quiet | --json | --sarif [--category=ID]] --files0-from=LIST\n";

// The help: the usage, then this, then the statuses in their order of severity, the worst first.
const char kHelpText[] =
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
    "  --files0-from=LIST  the FILEs named in LIST (- for standard input), each ended by\n"
    "             a NUL byte, as find -print0 writes them\n"
    "  --help     this help, and status 0\n"
    "  --version  the version, and status 0\n"
    "  --         ends the options: every argument after it is a FILE\n"
    "\n"
    "Each report line begins with the file's name and a tab; a name holding a control\n"
    "character or beginning with '\"' is written in double quotes, with \\\\, \\\" and \\xHH.\n"
    "Status: 0 inoculated and unambiguous, 1 no slot, 2 trouble (also a usage error),\n"
    "3 not inoculated, 4 ambiguous; with several files, the most severe of theirs, in the\n"
    "order";

int print_help() {
  std::fputs(kUsage, stdout);
  std::fputs(kHelpText, stdout);
  for (int severity = kStatuses - 1; severity >= 0; --severity) {
    std::printf(severity == 0 ? " %d. See jabcheck(1).\n" : " %d,", status_of_severity(severity));
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kStatusSuccess : kStatusTrouble;
}

// Standard output, through a buffer that holds any name whole (on Windows at most 32767 units,
// three bytes each) and its line: text goes out a line at a time, so that the lines of runs side
// by side on one output never mix; JSON and SARIF when the buffer is full, and at the end.
char report_text[1 << 18];
Buffer out = {stdout, report_text, sizeof report_text, 0, false};

void on_sections(const Sections& sections, void* context) {
  Report* r = static_cast<Report*>(context);
  r->sections = &sections;
  if (r->format->sections != nullptr) r->format->sections(r);
}

void on_finding(const Finding& f, void* context) {
  Report* r = static_cast<Report*>(context);
  if (r->format->finding != nullptr) r->format->finding(r, f);
  ++r->findings;
}

void on_judged(std::FILE* f, const CheckResult& result, void* context) {
  Report* r = static_cast<Report*>(context);
  if (r->format->judged != nullptr) r->format->judged(r, f, result);
}

// Checks one file and writes its report; its status.
int check_one(Report* r, const char* name) {
  static CheckSpace space;
  r->name = name;
  r->sections = nullptr;
  r->findings = 0;
  if (r->format->file != nullptr) r->format->file(r);
  const CheckResult result = check_file(name, {on_sections, on_finding, r, on_judged}, &space);
  static Verdict v;
  verdict_of(result, &v);
  if (v.status == kStatusTrouble) {
    complain(result.read == ReadExtent::none ? "cannot open " : "cannot read ", name, ": ",
             v.error);
  }
  r->format->file_end(r, v);
  ++r->files;
  ++r->counts[v.status];
  if (v.status == kStatusTrouble) r->checked_all = false;
  return v.status;
}

int usage_error(const char* before, const char* what, const char* after) {
  complain(before, what, after);
  std::fprintf(stderr, "%sTry 'jabcheck --help' for more.\n", kUsage);
  return kStatusTrouble;
}

int print_version() {
  std::fputs("jabcheck " JABSET_VERSION "\n", stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kStatusSuccess : kStatusTrouble;
}

// Takes the options as getopt_long would: anywhere among the files, each long name shortened to
// any prefix that names one option only, "--" ending them; "-" alone is a file. Moves the files
// to the front of argv and counts them in *files. Returns -1 to go on, or the exit status to end
// with (after the help, the version, or a usage error).
int parse_options(int argc, char** argv, const Format** format, int* files, const char** list,
                  const char** category) {
  enum Option { kQuiet, kJson, kSarif, kFilesFrom, kCategory, kHelp, kVersion, kOptions };
  static const char* const kNames[kOptions] = {"quiet",    "json", "sarif",  "files0-from",
                                               "category", "help", "version"};
  static const Format* const kFormats[] = {&kQuietFormat, &kJsonFormat, &kSarifFormat};
  int chosen = -1;  // the option that chose the form of the report
  bool ended = false;
  *files = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (ended || arg[0] != '-' || arg[1] == '\0') {
      argv[(*files)++] = arg;
      continue;
    }
    ended = std::strcmp(arg, "--") == 0;
    if (ended) continue;
    if (arg[1] != '-') return usage_error("unrecognized option '", arg, "'");
    const char* word = arg + 2;
    const char* equals = std::strchr(word, '=');
    const std::size_t length =
        equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    int match = -1;
    int matches = 0;
    for (int k = 0; k < kOptions; ++k) {
      if (std::strncmp(kNames[k], word, length) != 0) continue;
      match = k;
      ++matches;
      if (kNames[k][length] == '\0') {
        matches = 1;  // the whole name: no prefix of another
        break;
      }
    }
    if (matches != 1) {
      return usage_error(matches == 0 ? "unrecognized option '" : "ambiguous option '", arg, "'");
    }
    if (match == kFilesFrom || match == kCategory) {
      // Its value after "=", or the next argument, as getopt_long takes a required one.
      if (equals == nullptr && i + 1 == argc) {
        return usage_error("option '--", kNames[match], "' requires an argument");
      }
      *(match == kFilesFrom ? list : category) = equals != nullptr ? equals + 1 : argv[++i];
      continue;
    }
    if (equals != nullptr) return usage_error("option '--", kNames[match], "' takes no value");
    if (match == kHelp) return print_help();
    if (match == kVersion) return print_version();
    if (chosen >= 0 && chosen != match) {
      char both[64];
      std::snprintf(both, sizeof both, "--%s and --%s exclude each other",
                    kNames[chosen < match ? chosen : match],
                    kNames[chosen < match ? match : chosen]);
      return usage_error(both, nullptr, "");
    }
    chosen = match;
    *format = kFormats[match];
  }
  if (*list != nullptr && *files > 0) {
    return usage_error("FILEs cannot be given with --files0-from", nullptr, "");
  }
  if (*category != nullptr && *format != &kSarifFormat) {
    return usage_error("--category needs --sarif", nullptr, "");
  }
  if (*category != nullptr && **category == '\0') {
    return usage_error("--category needs a category", nullptr, "");
  }
  if (*files == 0 && *list == nullptr) return usage_error("no FILE given", nullptr, "");
  return -1;
}

// The names of a list that --files0-from reads, one at a time: each ended by a NUL byte, the
// last perhaps by the list's end.
struct NameList {
  const char* name;  // the list's own name
  std::FILE* f;
  int error;  // why it could not be opened or read, once it could not
  bool failed;
};

// Reads the next name into name; false at the end of the list, or when it cannot be read. A name
// longer than the buffer is one no system has, and is taken as the trouble it is.
bool next_name(NameList* l, char (&name)[1 << 17]) {
  std::size_t n = 0;
  int c;
  while ((c = std::getc(l->f)) != EOF && c != '\0') {
    if (n + 1 < sizeof name) name[n] = static_cast<char>(c);
    ++n;
  }
  if (c == EOF && std::ferror(l->f) != 0) {
    l->failed = true;
    l->error = errno;
    return false;
  }
  if (c == EOF && n == 0) return false;
  if (n + 1 > sizeof name) {
    l->failed = true;
    l->error = ENAMETOOLONG;
    return false;
  }
  name[n] = '\0';
  return true;
}

// Says on stderr what went wrong with the list, and keeps it for the report's end.
void list_trouble(Report* r, const char* before, const char* after, const char* more) {
  complain(before, r->list, after, more);
  static char words[(1 << 17) + 256];
  Buffer b = {nullptr, words, sizeof words, 0, false};
  put(&b, before);
  put(&b, r->list);
  put(&b, after);
  put(&b, more);
  r->list_trouble = words;
  r->checked_all = false;
}

/// Runs jabcheck for its argument vector: the report on stdout, errors on stderr; the status.
int run_checker(int argc, char** argv) {
  const Format* format = &kTextFormat;
  int files = 0;
  const char* list_name = nullptr;
  const char* category = nullptr;
  const int ended = parse_options(argc, argv, &format, &files, &list_name, &category);
  if (ended >= 0) return ended;

  // Big enough for the report's buffer, so that what it writes out goes in one write.
  static char stdout_buffer[sizeof report_text + 1];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  Report report = {format, &out, nullptr, nullptr, 0, 0, {}, true, list_name, nullptr, category};
  NameList list = {list_name, nullptr, 0, false};
  int status = kStatusInoculated;
  if (list_name != nullptr) {
    list.f = open_name_list(list_name, &list.error);
    // A list that cannot be opened still has its report, which says so.
    if (list.f == nullptr) {
      list_trouble(&report, "cannot open the list ", ": ", error_words(list.error));
      status = kStatusTrouble;
    }
  }
  if (format->begin != nullptr) format->begin(&report);
  static char listed[1 << 17];
  for (int i = 0; !out.failed && (list_name == nullptr || list.f != nullptr); ++i) {
    const char* name = nullptr;
    if (list.f == nullptr && i < files) name = argv[i];
    if (list.f != nullptr && next_name(&list, listed)) name = listed;
    if (name == nullptr) break;
    const int file_status = check_one(&report, name);
    if (kStatusFacts[file_status].severity > kStatusFacts[status].severity) status = file_status;
  }
  // A list that could not be read whole, or that named nothing, is no check of what it lists.
  if (list.f != nullptr && !out.failed && (list.failed || report.files == 0)) {
    if (list.failed) {
      list_trouble(&report, "cannot read the list ", ": ", error_words(list.error));
    } else {
      list_trouble(&report, "the list ", " names no FILE", "");
    }
    status = kStatusTrouble;
  }
  if (list.f != nullptr && list.f != stdin) std::fclose(list.f);  // read only
  if (!out.failed) {
    if (format->end != nullptr) format->end(&report, status);
    flush(&out);
    if (!out.failed) return status;
  }
  // A report that did not reach its reader is no report; it names the file it was writing, if
  // any (a list that names none has a report all the same).
  if (report.name == nullptr) {
    complain("cannot write the report", nullptr, "");
  } else {
    complain("cannot write the report on ", report.name, "");
  }
  return kStatusTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  keep_running_on_failed_writes();
  if (utf8_arguments(&argc, &argv) != 0) return kStatusTrouble;
  return run_checker(argc, argv);
}
