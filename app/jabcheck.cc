#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/jabcheck/files.h"
#include "app/jabcheck/output.h"
#include "app/jabcheck/report.h"
#include "formats/check.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: jabcheck [--quiet | --json | --sarif [--category=ID]] [--jobs=N] [--] FILE...\n"
    "       jabcheck [--quiet | --json | --sarif [--category=ID]] [--jobs=N]\n"
    "                --files0-from=LIST\n";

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
    "  --jobs=N   check N files at a time, side by side (by default, as many as the\n"
    "             machine has cores); the report is the same whatever N is\n"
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
                  const char** category, int* jobs) {
  enum Option { kQuiet, kJson, kSarif, kFilesFrom, kCategory, kJobs, kHelp, kVersion, kOptions };
  static const char* const kNames[kOptions] = {"quiet",    "json", "sarif", "files0-from",
                                               "category", "jobs", "help",  "version"};
  const char* jobs_given = nullptr;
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
    if (match == kFilesFrom || match == kCategory || match == kJobs) {
      // Its value after "=", or the next argument, as getopt_long takes a required one.
      if (equals == nullptr && i + 1 == argc) {
        return usage_error("option '--", kNames[match], "' requires an argument");
      }
      const char* value = equals != nullptr ? equals + 1 : argv[++i];
      *(match == kFilesFrom ? list : match == kCategory ? category : &jobs_given) = value;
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
  // As many threads as there are cores to run them, unless --jobs says; no more than kMostJobs.
  const int cores = usable_cores();
  *jobs = cores < kMostJobs ? cores : kMostJobs;
  if (jobs_given != nullptr) {
    long n = 0;
    const char* p = jobs_given;
    for (; *p >= '0' && *p <= '9' && n <= kMostJobs; ++p) n = n * 10 + (*p - '0');
    const bool digits = *jobs_given != '\0' && (*p == '\0' || n > kMostJobs);
    while (digits && *p >= '0' && *p <= '9') ++p;
    if (!digits || *p != '\0' || n == 0) {
      return usage_error("--jobs takes a whole number from 1, not '", jobs_given, "'");
    }
    *jobs = n < kMostJobs ? static_cast<int>(n) : kMostJobs;
  }
  if (*files == 0 && *list == nullptr) return usage_error("no FILE given", nullptr, "");
  return -1;
}

// Says on stderr what went wrong with the list, and keeps it for the report's end.
void list_trouble(Report* r, const char* before, const char* after, const char* more) {
  complain(before, r->list, after, more);
  static char words[kLongestName + 256];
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
  int jobs = 0;
  const int ended = parse_options(argc, argv, &format, &files, &list_name, &category, &jobs);
  if (ended >= 0) return ended;

  // Big enough for the report's buffer, so that what it writes out goes in one write.
  static char stdout_buffer[sizeof report_text + 1];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  Report report = {format, &out,      nullptr, nullptr,  0,     0, {},
                   true,   list_name, nullptr, category, false, 0, 0};
  Names names = {argv, files, nullptr, 0, false};
  int status = kStatusInoculated;
  bool listed = false;
  if (list_name != nullptr) {
    names.f = open_name_list(list_name, &names.error);
    listed = names.f != nullptr;
    // A list that cannot be opened still has its report, which says so.
    if (!listed) {
      list_trouble(&report, "cannot open the list ", ": ", error_words(names.error));
      status = kStatusTrouble;
    }
  }
  if (format->begin != nullptr) format->begin(&report);
  // No more threads than the command line names files (a list's are not known ahead).
  if (!listed && files < jobs) jobs = files > 0 ? files : 1;
  if (list_name == nullptr || listed) {
    const int checked = check_files(&report, &names, jobs);
    if (kStatusFacts[checked].severity > kStatusFacts[status].severity) status = checked;
  }
  // A list that could not be read whole, or that named nothing, is no check of what it lists.
  if (listed && !out.failed && (names.failed || report.files == 0)) {
    if (names.failed) {
      list_trouble(&report, "cannot read the list ", ": ", error_words(names.error));
    } else {
      list_trouble(&report, "the list ", " names no FILE", "");
    }
    status = kStatusTrouble;
  }
  if (listed && names.f != stdin) std::fclose(names.f);  // read only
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
