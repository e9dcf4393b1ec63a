#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/jabcheck/files.h"
#include "app/jabcheck/form.h"
#include "app/jabcheck/output.h"
#include "formats/check.h"
#include "platform/archive.h"
#include "platform/platform.h"

#ifndef JABSET_VERSION
#define JABSET_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
    "                [--] FILE...\n"
    "       jabcheck [--quiet | --json | --sarif [--category=ID]] [--archives] [--jobs=N]\n"
    "                --files0-from=LIST\n";

// What an option does: choose the report's form, give a value, turn something on, or end the run
// with the help or the version.
enum class Does { form, value, flag, help, version };

// What the options give.
struct Options {
  ReportForm* form = nullptr;  // null for the text report
  int form_row = -1;           // the row of the option that chose it
  const char* list = nullptr;
  const char* category = nullptr;
  const char* jobs = nullptr;
  const char* archives = nullptr;  // "" once given
};

// An option, in the order the help lists them: its long name, the name of its value (for one that
// takes a value), what it does, the form it chooses or the value it gives, and its help, a line or
// more.
struct OptionRow {
  const char* name;
  const char* value;
  Does does;
  ReportForm* (*form)();
  const char* Options::*given;
  const char* help;
};

const OptionRow kOptions[] = {
    {"quiet", nullptr, Does::form, quiet_form, nullptr,
     "a line only for each file whose status is not 0"},
    {"json", nullptr, Does::form, json_form, nullptr, "one JSON document for all the files"},
    {"sarif", nullptr, Does::form, sarif_form, nullptr,
     "a SARIF 2.1.0 log for code scanning: a result for each file whose\n"
     "status is not 0"},
    {"category", "ID", Does::value, nullptr, &Options::category,
     "with --sarif, the log's category, which tells its uploads from\n"
     "others for the same commit (one for each platform, say)"},
    {"archives", nullptr, Does::flag, nullptr, &Options::archives,
     "check each member of an archive FILE as a file: zip, tar, cpio, ar,\n"
     "7z (compressed too), a .deb's and an .rpm's, never unpacked"},
    {"files0-from", "LIST", Does::value, nullptr, &Options::list,
     "the FILEs named in LIST (- for standard input), each ended by\n"
     "a NUL byte, as find -print0 writes them"},
    {"jobs", "N", Does::value, nullptr, &Options::jobs,
     "check N files at a time, side by side (by default, as many as the\n"
     "machine has cores); the report is the same whatever N is"},
    {"help", nullptr, Does::help, nullptr, nullptr, "this help, and status 0"},
    {"version", nullptr, Does::version, nullptr, nullptr, "the version, and status 0"},
};
constexpr int kOptionRows = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// Where each option's help begins, and where its lines after the first do.
constexpr int kHelpColumn = 13;

// The help: the usage, what the command does, each option, then the report's lines and the
// statuses in their order of severity, the worst first.
int print_help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "       jabcheck --help | --version\n"
      "Shows, without writing, what the inoculator's scan sees in each FILE: every marker, the\n"
      "slot that jabset fills, and whether that slot holds the file's first 32 bytes.\n"
      "\n",
      stdout);
  for (const OptionRow& o : kOptions) {
    char head[32];
    const int length =
        std::snprintf(head, sizeof head, "  --%s%s%s", o.name, o.value != nullptr ? "=" : "",
                      o.value != nullptr ? o.value : "");
    std::printf("%s%*s", head, length + 2 <= kHelpColumn ? kHelpColumn - length : 2, "");
    // Each line after the first under the first's words.
    for (const char* line = o.help; *line != '\0';) {
      const std::size_t n = std::strcspn(line, "\n");
      std::printf("%.*s\n", static_cast<int>(n), line);
      line += n;
      if (*line == '\n') {
        ++line;
        std::printf("%*s", kHelpColumn, "");
      }
    }
  }
  std::fputs(
      "  --         ends the options: every argument after it is a FILE\n"
      "\n"
      "Each report line begins with the file's name and a tab; a name holding a control\n"
      "character or beginning with '\"' is written in double quotes, with \\\\, \\\" and \\xHH.\n"
      "Status: 0 inoculated and unambiguous, 1 no slot, 2 trouble (also a usage error),\n"
      "3 not inoculated, 4 ambiguous; with several files, the most severe of theirs, in the\n"
      "order",
      stdout);
  for (int severity = kStatuses - 1; severity >= 0; --severity) {
    std::printf(severity == 0 ? " %d. See jabcheck(1).\n" : " %d,", status_of_severity(severity));
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kStatusSuccess : kStatusTrouble;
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

// The row of the option that word (up to its '=' or end) names: the whole name, or a prefix of
// one name only. -1 when none does, -2 when several do.
int option_row(const char* word, std::size_t length) {
  int match = -1;
  int matches = 0;
  for (int k = 0; k < kOptionRows; ++k) {
    if (std::strncmp(kOptions[k].name, word, length) != 0) continue;
    if (kOptions[k].name[length] == '\0') return k;  // the whole name: no prefix of another
    match = k;
    ++matches;
  }
  return matches == 1 ? match : matches == 0 ? -1 : -2;
}

// Takes the options as GNU getopt_long takes them: anywhere among the files, each long name
// shortened to any prefix that names one option only, "--" ending them; "-" alone is a file.
// getopt_long itself is not used: with its own messages off, as jabcheck's own words need, it
// tells neither an ambiguous prefix from an unknown name nor "-xy" from two options, and
// POSIXLY_CORRECT would stop it at the first file. Moves the files to the front of argv and
// counts them in *files. Returns -1 to go on, or the exit status to end with (after the help,
// the version, or a usage error).
int parse_options(int argc, char** argv, Options* options, int* files, int* jobs) {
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
    const int match = option_row(word, length);
    if (match < 0) {
      return usage_error(match == -1 ? "unrecognized option '" : "ambiguous option '", arg, "'");
    }
    const OptionRow& o = kOptions[match];
    if (o.does == Does::value) {
      // Its value after "=", or the next argument, as getopt_long takes a required one.
      if (equals == nullptr && i + 1 == argc) {
        return usage_error("option '--", o.name, "' requires an argument");
      }
      options->*o.given = equals != nullptr ? equals + 1 : argv[++i];
      continue;
    }
    if (equals != nullptr) return usage_error("option '--", o.name, "' takes no value");
    if (o.does == Does::flag) {
      options->*o.given = "";
      continue;
    }
    if (o.does == Does::help) return print_help();
    if (o.does == Does::version) return print_version();
    const int chosen = options->form_row;
    if (chosen >= 0 && chosen != match) {
      char both[64];
      std::snprintf(both, sizeof both, "--%s and --%s exclude each other",
                    kOptions[chosen < match ? chosen : match].name,
                    kOptions[chosen < match ? match : chosen].name);
      return usage_error(both, nullptr, "");
    }
    options->form_row = match;
    options->form = o.form();
  }
  if (options->list != nullptr && *files > 0) {
    return usage_error("FILEs cannot be given with --files0-from", nullptr, "");
  }
  if (options->category != nullptr && options->form != sarif_form()) {
    return usage_error("--category needs --sarif", nullptr, "");
  }
  if (options->category != nullptr && *options->category == '\0') {
    return usage_error("--category needs a category", nullptr, "");
  }
  // The log holds the category as a JSON string, which has UTF-8 alone: another byte would
  // become U+FFFD there, and two categories one.
  if (options->category != nullptr && !is_utf8(options->category)) {
    return usage_error("--category needs a category in UTF-8", nullptr, "");
  }
  if (options->archives != nullptr && !archives_read()) {
    return usage_error("--archives: this jabcheck reads no archives: ", nullptr, why_no_archives());
  }
  // As many threads as there are cores to run them, unless --jobs says; no more than kMostJobs.
  const int cores = usable_cores();
  *jobs = cores < kMostJobs ? cores : kMostJobs;
  if (options->jobs != nullptr) {
    const char* const given = options->jobs;
    long n = 0;
    const char* p = given;
    for (; *p >= '0' && *p <= '9' && n <= kMostJobs; ++p) n = n * 10 + (*p - '0');
    const bool digits = *given != '\0' && (*p == '\0' || n > kMostJobs);
    while (digits && *p >= '0' && *p <= '9') ++p;
    if (!digits || *p != '\0' || n == 0) {
      return usage_error("--jobs takes a whole number from 1, not '", given, "'");
    }
    *jobs = n < kMostJobs ? static_cast<int>(n) : kMostJobs;
  }
  if (*files == 0 && options->list == nullptr) return usage_error("no FILE given", nullptr, "");
  return -1;
}

// The words of what went wrong with the list, kept for the report's end: room for the list's
// name and the longest words, taken at the start.
std::unique_ptr<char[]> list_words;
std::size_t list_words_size;

// Says on stderr what went wrong with the list, and keeps it for the report's end.
void list_trouble(RunTally* run, const char* before, const char* after, const char* more) {
  complain(before, run->list, after, more);
  Buffer b = {nullptr, list_words.get(), list_words_size, 0, false};
  put(&b, before);
  put(&b, run->list);
  put(&b, after);
  put(&b, more);
  run->list_trouble = list_words.get();
  run->checked_all = false;
}

/// Runs jabcheck for its argument vector: the report on stdout, errors on stderr; the status.
int run_checker(int argc, char** argv) {
  Options options;
  int files = 0;
  int jobs = 0;
  const int ended = parse_options(argc, argv, &options, &files, &jobs);
  if (ended >= 0) return ended;
  ReportForm* const form = options.form != nullptr ? options.form : text_form();
  const bool listed_name = options.list != nullptr;
  // No more threads than the command line names files (a list's are not known ahead).
  if (!listed_name && files < jobs) jobs = files > 0 ? files : 1;

  RunTally run;
  run.list = options.list;
  run.category = options.category;
  run.archives = options.archives != nullptr;
  // Standard output, through a buffer that holds any name whole (on Windows at most 32767 units,
  // three bytes each) and its line: text goes out a line at a time, so that the lines of runs
  // side by side on one output never mix; JSON and SARIF when the buffer is full, and at the end.
  // The stream's own buffer is as big, so that what the buffer writes out goes in one write.
  constexpr std::size_t kReportText = 1 << 18;
  const std::unique_ptr<char[]> report_text(new (std::nothrow) char[kReportText]);
  static std::unique_ptr<char[]> stdout_buffer;
  stdout_buffer.reset(new (std::nothrow) char[kReportText + 1]);
  // The longest words said of a list are a system's error's.
  constexpr std::size_t kListWords = 512;
  list_words_size = listed_name ? std::strlen(options.list) + kListWords : 0;
  list_words.reset(listed_name ? new (std::nothrow) char[list_words_size] : nullptr);
  const bool taken =
      report_text != nullptr && stdout_buffer != nullptr && (!listed_name || list_words != nullptr);
  jobs = taken ? make_room(form, run, jobs) : 0;
  if (jobs == 0) {
    complain("cannot take the memory to check files", nullptr, "");
    return kStatusTrouble;
  }
  std::setvbuf(stdout, stdout_buffer.get(), _IOFBF, kReportText + 1);
  Buffer out = {stdout, report_text.get(), kReportText, 0, false};
  run.out = &out;

  Names names = {argv, files, nullptr, 0, false};
  int status = kStatusInoculated;
  bool listed = false;
  if (listed_name) {
    names.f = open_name_list(options.list, &names.error);
    listed = names.f != nullptr;
    // A list that cannot be opened still has its report, which says so.
    if (!listed) {
      list_trouble(&run, "cannot open the list ", ": ", error_words(names.error));
      status = kStatusTrouble;
    }
  }
  form->begin(&run);
  if (!listed_name || listed) {
    const int checked = check_files(form, &run, &names, jobs);
    if (kStatusFacts[checked].severity > kStatusFacts[status].severity) status = checked;
  }
  // A list that could not be read whole, or that named nothing, is no check of what it lists.
  if (listed && !out.failed && (names.failed || (run.files == 0 && run.archives_read == 0))) {
    if (names.failed) {
      list_trouble(&run, "cannot read the list ", ": ", error_words(names.error));
    } else {
      list_trouble(&run, "the list ", " names no FILE", "");
    }
    status = kStatusTrouble;
  }
  if (listed && names.f != stdin) std::fclose(names.f);  // read only
  if (!out.failed) {
    form->end(&run, status);
    flush(&out);
    if (!out.failed) return status;
  }
  // A report that did not reach its reader is no report; it names the file it was writing, if
  // any (a list that names none has a report all the same).
  if (run.last_name == nullptr) {
    complain("cannot write the report", nullptr, "");
  } else {
    complain("cannot write the report on ", run.last_name, "");
  }
  return kStatusTrouble;
}

}  // namespace

int main(int argc, char** argv) {
  keep_running_on_failed_writes();
  if (utf8_arguments(&argc, &argv) != 0) return kStatusTrouble;
  return run_checker(argc, argv);
}
