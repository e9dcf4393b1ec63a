#include "tests/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::string slurp(std::FILE* f) {
  std::string s;
  char buf[4096];
  std::rewind(f);
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    std::perror("tmpfile");
    std::abort();
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0) {
      _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim = {static_cast<rlim_t>(options.file_size),
                          static_cast<rlim_t>(options.file_size)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      std::abort();
    }
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

bool strace_works() {
  static const bool works = run({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0;
  return works;
}

std::vector<std::string> with_fault(const std::string& path, const std::string& syscall, int when,
                                    const std::string& log, std::vector<std::string> command) {
  // LeakSanitizer cannot run under ptrace; the sanitizer builds would otherwise fail at exit.
  std::vector<std::string> argv = {
      "strace", "-qq",
      "-E",     "ASAN_OPTIONS=detect_leaks=0",
      "-o",     log,
      "-P",     path,
      "-e",     "trace=" + syscall,
      "-e",     "inject=" + syscall + ":error=EIO:when=" + std::to_string(when)};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}
