/*
 * Runs a child with its standard output and error sent to temporary files, waits for it to end,
 * then reads both files back into the result. Files rather than pipes let the child write any
 * amount while the parent only waits. On POSIX, a setup step that fails in the child shows as
 * status 126 and a failed exec as 127, while the parent's own failures abort the test program. The
 * remaining POSIX functions mostly build argument vectors to hand to run.
 */
#include "tests/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Takes over f and closes it. The rewind matters because the child wrote through the same open
// file, leaving the position at the end of its output.
std::string slurp(std::FILE* f) {
  std::string s;
  char buf[4096];
  std::rewind(f);
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

#ifdef _WIN32

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
std::string quoted(const std::string& arg) {
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only before a quote: two before a quote become five, which read back
    // as two and a literal quote, while those before another character stay as they are.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + '"';
}

// tmpfile() here makes its files in the drive's root, under names that test programs running
// side by side share; these are unique, and go when closed ("D").
std::FILE* scratch_file() {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "jab", 0, name) == 0)
    die("temp file");
  std::FILE* f = std::fopen(name, "w+bD");
  if (f == nullptr) die(name);
  return f;
}

std::wstring wide(const std::string& utf8) {
  // MultiByteToWideChar rejects a length of zero, so an empty string must not reach it. The first
  // call below only measures, and the second converts.
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (n == 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), &w[0], n) != n) {
    die("not UTF-8");
  }
  return w;
}

// The handle still belongs to f: closing the stream closes it, so callers must not close it
// themselves.
HANDLE inheritable(std::FILE* f) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE ||
      !SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    die("stream handle");
  }
  return h;
}

#endif

}  // namespace

std::vector<std::string> emulator() {
  const std::string program = JABSET_EMULATOR;
  if (program.empty()) return {};
  return {program};
}

#ifdef _WIN32

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);
  std::FILE* out = scratch_file();
  std::FILE* err = scratch_file();
  std::FILE* in = std::fopen(options.in_from.empty() ? "NUL" : options.in_from.c_str(), "rb");
  if (in == nullptr) die("NUL");
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(in);
  si.hStdOutput = inheritable(out);
  si.hStdError = inheritable(err);
  PROCESS_INFORMATION pi = {};
  // The command line goes as UTF-16, the way the system holds it: names outside the code page
  // reach the child unchanged.
  std::wstring wline = wide(line);
  const std::wstring cwd = wide(options.cwd);
  // Under wine, on a loaded machine, a start sometimes fails with ERROR_INTERNAL_ERROR and then
  // succeeds: the command never ran, so it is started again, a few times at most.
  for (int tries = 1;; ++tries) {
    // CreateProcessW may write into the command line, hence the writable buffer. With no
    // application name given, the program is the first quoted word, and TRUE lets the child
    // inherit the three stream handles.
    if (CreateProcessW(nullptr, &wline[0], nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || tries == 5) {
      std::fprintf(stderr, "cannot start %s (error %lu)\n", line.c_str(), error);
      std::abort();
    }
    Sleep(200);
  }
  // Runs in the parent before the wait. The open process handle keeps the id from being reused
  // even if the child has already ended.
  if (options.meanwhile) options.meanwhile(static_cast<int>(pi.dwProcessId));
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::fclose(in);
  RunResult result;
  // A code above the range of int turns negative: 0xC0000005 gives -1073741819.
  result.status = static_cast<int>(code);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

#else

// given must not be empty, since its first word decides whether the emulator's words go in front.
RunResult run(const std::vector<std::string>& given, const RunOptions& options) {
  std::vector<std::string> argv = given;
  if (given[0].find('/') != std::string::npos) {
    const std::vector<std::string> words = emulator();
    argv.insert(argv.begin(), words.begin(), words.end());
  }
  // These pointers lead into argv's strings, so argv must not change from here until the exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) die("tmpfile");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int null =
        open(options.in_from.empty() ? "/dev/null" : options.in_from.c_str(), O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fileno(out), 1) < 0 || dup2(fileno(err), 2) < 0) {
      _exit(126);
    }
    // The order decides what relative paths mean: in_from was opened from the parent's folder, but
    // out_to and err_to are opened from cwd.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (int fd : {1, 2}) {
      const std::string& to = fd == 1 ? options.out_to : options.err_to;
      // Without O_CREAT the file must already exist, and output is added at its end. With no file
      // named, dup2 of fd onto itself changes nothing.
      const int file = to.empty() ? fd : open(to.c_str(), O_WRONLY | O_APPEND);
      if (file < 0 || dup2(file, fd) < 0) _exit(126);
    }
    for (int fd : {1, 2}) {
      int unread[2];
      // Once both pipe ends are closed, only fd still holds the write end and nobody can read, so
      // a write raises SIGPIPE. Coming later, this overrides out_to and err_to.
      if ((fd == 1 ? options.out_unread : options.err_unread) &&
          (pipe(unread) != 0 || dup2(unread[1], fd) < 0 || close(unread[0]) != 0 ||
           close(unread[1]) != 0)) {
        _exit(126);
      }
    }
    for (const auto& [resource, size] : {std::pair{RLIMIT_FSIZE, options.file_size},
                                         std::pair{RLIMIT_STACK, options.stack_size}}) {
      const rlimit lim = {static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
      if (size >= 0 && setrlimit(resource, &lim) != 0) _exit(126);
    }
    // Closed after the redirections, because an earlier open or pipe would have taken the freed
    // numbers.
    for (int fd : options.closed) close(fd);
    // As a shell leaves them, whatever the test program's own.
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec, and a write past the file size limit would then
    // fail with EFBIG instead of ending the child.
    signal(SIGXFSZ, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (options.meanwhile) options.meanwhile(pid);
  int wstatus = 0;
  rusage usage = {};
  // wait4 reports the usage of this child alone, and a signal caught by the test program merely
  // restarts the wait.
  while (wait4(pid, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4");
  }
  RunResult result;
  result.max_rss_kib = usage.ru_maxrss;
  // A child killed by SIGKILL (9) gives 137, the same as one that exits with 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

std::vector<std::string> bound_by_permissions(const std::string& folder, const std::string& program,
                                              const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  std::string runs = program;
  if (geteuid() == 0) {
    // nobody runs a copy it can reach; a build with coverage counters writes them at exit, so
    // as nobody into a folder of its own.
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::all);
    runs = (fs::path(folder) / fs::path(program).filename()).string();
    fs::copy_file(program, runs, fs::copy_options::overwrite_existing);
    fs::create_directories(folder + "/counts");
    fs::permissions(folder + "/counts", fs::perms::all);
    argv = {"setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--clear-groups",
            "env",
            "GCOV_PREFIX=" + folder + "/counts"};
    // run sees the bare name setpriv and adds no emulator, so its words go in here. When not root,
    // argv starts with the program's path and run adds them.
    const std::vector<std::string> words = emulator();
    argv.insert(argv.end(), words.begin(), words.end());
  }
  argv.push_back(runs);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The trial runs once per process and its answer is kept. A missing strace gives 127, hence false.
bool strace_works() {
  static const bool works = run({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0;
  return works;
}

// For write and 2, the last option reads inject=write:error=EIO:when=2, so other calls go through.
// As run adds no emulator before strace, command must already hold any it needs.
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

#endif
