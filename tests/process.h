// Runs a program as a child process, the way a shell or a build system would.
#ifndef JABSET_TESTS_PROCESS_H_
#define JABSET_TESTS_PROCESS_H_

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  int status;            // the exit status, or 128 + the signal that ended the child
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  long max_rss_kib = 0;  // the most memory it held, in KiB (POSIX)
};

struct RunOptions {
  std::string cwd;       // the child's working folder when not empty
  long file_size = -1;   // RLIMIT_FSIZE in bytes when not negative (POSIX)
  long stack_size = -1;  // RLIMIT_STACK in bytes when not negative (POSIX)
  std::string out_to =
      {};  // a file that takes standard output instead of the result, if any (POSIX)
  std::string err_to = {};       // likewise for standard error (POSIX)
  bool out_unread = false;       // standard output a pipe whose reader has gone (POSIX)
  bool err_unread = false;       // likewise for standard error (POSIX)
  std::vector<int> closed = {};  // standard descriptors the child starts without (POSIX)
  std::function<void(int pid)> meanwhile = {};  // called with the child's process id as it runs
  std::string in_from = {};                     // a file that standard input reads, instead of none
};

/// Runs argv[0] with argv and no standard input; waits for it to end. Signals keep their default
/// actions in the child. A bare name is a command of
/// the host, looked up on PATH; a path names a program the build made (or a copy), which runs
/// under the build's emulator when it was cross-built for another processor.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

/// The words that run a program the build made: its emulator (one program), or none.
std::vector<std::string> emulator();

#ifndef _WIN32

/// argv that runs program with args as a user whom file permissions bind: as it is, or, for root
/// (whom they do not bind), a copy of it in folder run as nobody.
std::vector<std::string> bound_by_permissions(const std::string& folder, const std::string& program,
                                              const std::vector<std::string>& args);

/// Whether strace can trace a child here (it cannot under some sandboxes).
bool strace_works();

/// argv that runs command under strace, failing the when-th call of syscall on path with EIO
/// and logging the calls it traced to log.
std::vector<std::string> with_fault(const std::string& path, const std::string& syscall, int when,
                                    const std::string& log, std::vector<std::string> command);

#endif

#endif  // JABSET_TESTS_PROCESS_H_
