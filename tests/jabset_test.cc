// The command run as a process: exact bytes on stderr, nothing on stdout, the exit status, and
// what happens to the named files.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/messages.h"
#include "tests/process.h"
#include "tests/target_files.h"

namespace {

// A 2-block program file with its marker at block offset 100 of block 1.
constexpr std::size_t kLength = at(2, 0);
constexpr std::size_t kMarkerAt = at(1, 100);

// The usage is a failure: a build step whose list of files came out empty, or held several, has
// inoculated nothing.
TEST(Command, AnyArgumentCountButOneGivesUsage) {
  const std::string folder = fresh_folder();
  const std::string a = folder + "/a.exe", b = folder + "/b.exe", c = folder + "/c.exe";
  const std::vector<std::vector<std::string>> arg_lists = {{}, {a, b}, {a, b, c}, {"x", ""}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    for (const std::string& f : {a, b, c}) write_file(f, target_file(kLength, {kMarkerAt}));
    std::vector<std::string> argv = {kJabset};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.err, banner() + text("\nERROR: Use is:  JABSET <filename>\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, kOpenFailed);
    for (const std::string& f : {a, b, c})
      EXPECT_EQ(read_file(f), target_file(kLength, {kMarkerAt}));
  }
}

enum Setup { kProgram, kNoMarker, kNothing, kFolder, kReadOnly };

struct NameCase {
  std::string name;  // as given on the command line, run in a fresh scratch folder; UTF-8
  Setup setup;
  int status;
  bool absolute = false;  // the scratch folder's absolute path is put before the name
};

std::vector<NameCase> name_cases() {
  std::vector<NameCase> cases = {
      {"PROG.EXE", kProgram, kInoculated},
      {"prog.exe", kNoMarker, kNotFound},
      {"missing.exe", kNothing, kOpenFailed},
      {"sub", kFolder, kOpenFailed},
      {"", kNothing, kOpenFailed},
      {"%s%n%x%%.exe", kProgram, kInoculated},
      {"%n%n%n missing", kNothing, kOpenFailed},
      {"-x", kProgram, kInoculated},
      {"--help", kProgram, kInoculated},
      {" my prog .exe", kProgram, kInoculated},
      {"sub/folder/PROG.EXE", kProgram, kInoculated},
      {"../missing/x", kNothing, kOpenFailed},
      {"/abs/PROG.EXE", kProgram, kInoculated, true},
      {std::string(251, 'n') + ".exe", kProgram, kInoculated},
      {std::string(252, 'n') + ".exe", kNothing, kOpenFailed},
      // Names beyond ASCII, in the messages as UTF-8 bytes: CJK, outside the Basic Multilingual
      // Plane, Greek, a folder with a space, and one that Windows' Western code page holds.
      {"\xe7\xa8\x8b\xe5\xba\x8f.exe", kProgram, kInoculated},
      {"\xf0\x9f\x90\x8d.exe", kProgram, kInoculated},
      {"\xce\xa9mega.exe", kProgram, kInoculated},
      {"dossier \xc3\xa9t\xc3\xa9/prog.exe", kProgram, kInoculated},
      {"Zo\xc3\xab.exe", kProgram, kInoculated},
      {"\xce\xa9missing.exe", kNothing, kOpenFailed},
  };
#ifndef _WIN32
  // Names that Windows does not allow: tabs, control bytes, bytes that are not UTF-8.
  cases.push_back({"tab\there.exe", kProgram, kInoculated});
  cases.push_back({"pr\xc3\xb6g\xff\x01.exe", kProgram, kInoculated});
  cases.push_back({"locked.exe", kReadOnly, kOpenFailed});
#endif
  return cases;
}

// The argv that runs the command on name from folder; for a read-only target, as a user whom the
// file's permissions bind.
std::vector<std::string> command_for(const std::string& folder, const std::string& name,
                                     Setup setup) {
#ifndef _WIN32
  if (setup == kReadOnly) return bound_by_permissions(folder, kJabset, {name});
#endif
  (void)folder;
  (void)setup;
  return {kJabset, name};
}

TEST(Command, OneLinePerOutcomeWhateverTheName) {
  for (const NameCase& c : name_cases()) {
    SCOPED_TRACE(c.name);
    const std::string folder = fresh_folder();
    const std::string name = c.absolute ? folder + c.name : c.name;
    const std::string path = c.absolute ? name : folder + "/" + name;
    const Bytes before =
        c.setup == kNoMarker ? Bytes(1000, '.') : target_file(kLength, {kMarkerAt});
    const std::filesystem::path native = std::filesystem::u8path(path);
    if (c.setup == kProgram || c.setup == kNoMarker || c.setup == kReadOnly) {
      std::filesystem::create_directories(native.parent_path());
      write_file(path, before);
    }
    if (c.setup == kFolder) std::filesystem::create_directory(native);
    if (c.setup == kReadOnly) {
      std::filesystem::permissions(native, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    }

    const RunResult r = run(command_for(folder, name, c.setup), {folder});
    EXPECT_EQ(r.err, banner() + outcome_line(c.status, name));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
    if (c.setup == kNothing) {
      EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(folder)));
      EXPECT_FALSE(!name.empty() && exists(path));
    } else if (c.setup != kFolder) {
      EXPECT_EQ(read_file(path), c.status == kInoculated ? inoculated(before, kMarkerAt) : before);
    }
  }
}

// A name that does not exist names no other file, however a code page would spell it.
TEST(Command, MissingNameReachesNoLookalike) {
  const std::string folder = fresh_folder();
  const Bytes before = target_file(kLength, {kMarkerAt});
  write_file(folder + "/Omega.exe", before);
  const std::string name = "\xce\xa9mega.exe";  // Omega with a capital Greek omega
  const RunResult r = run({kJabset, name}, {folder});
  EXPECT_EQ(r.err, banner() + outcome_line(kOpenFailed, name));
  EXPECT_EQ(r.status, kOpenFailed);
  EXPECT_EQ(read_file(folder + "/Omega.exe"), before);
}

// Pipes and devices are refused before a byte is read from them: none of these ends, or is a
// program file.
TEST(Command, OnlyRegularFiles) {
#ifdef _WIN32
  const std::vector<std::string> devices = {"NUL", "CON", "nul.exe"};
#else
  const std::vector<std::string> devices = {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"};
#endif
  for (const std::string& name : devices) {
    SCOPED_TRACE(name);
    const RunResult r = run({kJabset, name}, {fresh_folder()});
    EXPECT_EQ(r.err, banner() + outcome_line(kOpenFailed, name));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, kOpenFailed);
  }
}

#ifndef _WIN32

TEST(Command, PipeKeepsItsData) {
  const std::string fifo = fresh_folder() + "/pipe.exe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading and writing, so that neither end waits, with data waiting in it.
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const Bytes data = target_file(kLength, {kMarkerAt}).substr(0, 4096);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));

  const RunResult r = run({kJabset, fifo});
  EXPECT_EQ(r.err, banner() + outcome_line(kOpenFailed, fifo));
  EXPECT_EQ(r.status, kOpenFailed);

  Bytes left(data.size() + 1, '\0');
  const ssize_t n = read(fd, &left[0], left.size());
  close(fd);
  EXPECT_EQ(left.substr(0, n < 0 ? 0 : static_cast<std::size_t>(n)), data);
}

// Whether the process waits in its open of a FIFO for the other end, as Linux tells.
bool waits_for_partner(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/wchan").rfind("wait_for_partner", 0) == 0;
}

// Forks a child that runs peer(fifo) at one end of the FIFO and exits with its result; returns
// once the child waits in its open of the FIFO (or, where the system does not tell, after ten
// seconds).
template <typename Peer>
pid_t waiting_peer(const std::string& fifo, Peer peer) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(ready[1]);
    _exit(peer(fifo) ? 0 : 1);
  }
  close(ready[1]);
  char c;
  (void)read(ready[0], &c, 1);  // the end of file once the child has closed its end
  close(ready[0]);
  for (int i = 0; i < 10000 && !waits_for_partner(pid); ++i) usleep(1000);
  return pid;
}

bool exited_well(pid_t pid) {
  int wstatus = 0;
  return waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// A FIFO with a peer waiting in its open at the other end, a writer or a reader: the commands
// refuse it by its name, without opening it, so the peer goes on waiting and loses nothing to
// the next program that opens the other end.
TEST(Command, PipePeersLoseNothing) {
  const Bytes data = "the bytes a peer sends through the pipe";
  for (const std::string& command : {kJabset, kJabcheck}) {
    SCOPED_TRACE(command);
    const std::string fifo = fresh_folder() + "/pipe.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const pid_t writer = waiting_peer(fifo, [&](const std::string& path) {
      const int fd = open(path.c_str(), O_WRONLY);
      return fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    });
    EXPECT_EQ(run({command, fifo}).status, kOpenFailed);
    // Without blocking: a writer that still waits counts as one, so the read gets its bytes; one
    // that is gone leaves the read at the end of the file at once.
    const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_EQ(fcntl(in, F_SETFL, 0), 0);
    Bytes got;
    char buf[256];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
    close(in);
    EXPECT_EQ(got, data) << "the waiting writer's bytes were lost";
    EXPECT_TRUE(exited_well(writer)) << "the waiting writer failed";

    const pid_t reader = waiting_peer(fifo, [&](const std::string& path) {
      const int fd = open(path.c_str(), O_RDONLY);
      Bytes read_back;
      char part[256];
      for (ssize_t n; fd >= 0 && (n = read(fd, part, sizeof part)) > 0;) {
        read_back.append(part, static_cast<std::size_t>(n));
      }
      return read_back == data;
    });
    EXPECT_EQ(run({command, fifo}).status, kOpenFailed);
    // Without blocking: the open fails when no reader waits any more.
    const int out = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(out, 0) << "the waiting reader is gone";
    if (out >= 0) {
      EXPECT_EQ(write(out, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      close(out);
    }
    EXPECT_TRUE(exited_well(reader)) << "the waiting reader did not get the writer's bytes";
  }
}

// A small stack limit, as some build sandboxes set: the commands' buffers are not on the stack.
TEST(Command, SmallStack) {
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes before = target_file(kLength, {kMarkerAt});
  write_file(path, before);
  RunOptions small;
  small.stack_size = 64 * 1024;
  EXPECT_EQ(run({kJabcheck, path}, small).status, 3);
  const RunResult r = run({kJabset, path}, small);
  EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
  EXPECT_EQ(r.status, kInoculated);
  EXPECT_TRUE(read_file(path) == inoculated(before, kMarkerAt));
}

// Started without one of its standard descriptors, the command opens its target on it, and
// works as ever: only what it would write there is lost.
TEST(Command, WithoutAStandardDescriptor) {
  const std::string path = fresh_folder() + "/PROG.EXE";
  const Bytes before = target_file(kLength, {kMarkerAt});
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    write_file(path, before);
    RunOptions without;
    without.closed = {fd};
    RunResult r = run({kJabset, path}, without);
    EXPECT_EQ(r.status, kInoculated);
    if (fd != 2) {
      EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, path));
    }
    EXPECT_TRUE(read_file(path) == inoculated(before, kMarkerAt));

    // jabcheck's report cannot go to a closed standard output: that is trouble.
    r = run({kJabcheck, path}, without);
    EXPECT_EQ(r.status, fd == 1 ? 2 : 0) << r.err;
    if (fd != 1) {
      EXPECT_NE(r.out.find("outcome inoculated"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(read_file(path) == inoculated(before, kMarkerAt));
  }
}

TEST(Command, SymbolicLinkInoculatesTheFileItNames) {
  const std::string folder = fresh_folder();
  const Bytes before = target_file(kLength, {kMarkerAt});
  write_file(folder + "/real.exe", before);
  std::filesystem::create_symlink("real.exe", folder + "/link.exe");
  const RunResult r = run({kJabset, "link.exe"}, {folder});
  EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, "link.exe"));
  EXPECT_EQ(read_file(folder + "/real.exe"), inoculated(before, kMarkerAt));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link.exe"));
}

#else

// A named pipe whose server waits for its one client: the commands refuse it by its name, so
// the client that comes next still gets the server's message.
TEST(Command, NamedPipeKeepsItsOneConnection) {
  const std::string id = std::to_string(GetCurrentProcessId());
  const std::string name = "\\\\.\\pipe\\jabset-test-" + id;
  const std::wstring wide(name.begin(), name.end());
  const HANDLE server = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED connect = {};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_FALSE(ConnectNamedPipe(server, &connect));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  for (const std::string& command : {kJabset, kJabcheck}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run({command, name}).status, kOpenFailed);
  }
  const HANDLE client =
      CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(client, INVALID_HANDLE_VALUE) << "a command took the server's one connection";
  if (client != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, 10000), WAIT_OBJECT_0);
    const char message[] = "from the server";
    OVERLAPPED sent = {};
    sent.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    if (!WriteFile(server, message, sizeof message, nullptr, &sent)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    EXPECT_TRUE(GetOverlappedResult(server, &sent, &n, TRUE));
    char got[sizeof message] = {};
    EXPECT_TRUE(ReadFile(client, got, sizeof got, &n, nullptr));
    EXPECT_STREQ(got, message);
    CloseHandle(sent.hEvent);
    CloseHandle(client);
  }
  CancelIo(server);
  CloseHandle(connect.hEvent);
  CloseHandle(server);
}

// Both commands carry their manifest: run as invoked, long paths, the Windows versions they were
// tried for, and no UTF-8 code page (they use the wide functions for every name).
TEST(Command, Manifest) {
  for (const std::string& command : {kJabset, kJabcheck}) {
    SCOPED_TRACE(command);
    const HMODULE image = LoadLibraryExA(command.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    const HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest";
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(text, SizeofResource(image, found));
    for (const char* wanted :
         {"level=\"asInvoker\"", ">true</longPathAware>", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    }
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
    FreeLibrary(image);
  }
}

// The full path of name, as the system makes it.
std::string full_path(const std::string& name) {
  char full[32768];
  const DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : name;
}

// Names the system takes in its own forms, past MAX_PATH among them. Wine holds no name to
// MAX_PATH: that these open here shows that the forms work, not that the limit is lifted.
TEST(Command, NameForms) {
  const std::string folder = fresh_folder();
  const std::string deep =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(80, 'c');
  std::filesystem::create_directories(std::filesystem::u8path(folder + "/" + deep));
  std::filesystem::create_directories(std::filesystem::u8path(folder + "/sub"));
  struct Form {
    std::string name;  // as given, from folder
    std::string file;  // the file it names, from folder
  };
  const std::string root = full_path(folder);
  // A \\?\ name is taken as it stands, with no '/' for '\\'.
  std::string backslashed = deep;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  const Form forms[] = {
      {deep + "/prog.exe", deep + "/prog.exe"},                 // relative, over 260 once absolute
      {root + "\\" + deep + "\\prog.exe", deep + "/prog.exe"},  // absolute, over 260
      {"sub/x.exe", "sub/x.exe"},
      {"sub/../x.exe", "x.exe"},
      {"sub\\x.exe", "sub/x.exe"},
      {"./sub/./x.exe", "sub/x.exe"},
      {"\\\\?\\" + root + "\\sub\\x.exe", "sub/x.exe"},
      {"\\\\?\\" + root + "\\" + backslashed + "\\prog.exe", deep + "/prog.exe"},
  };
  const Bytes before = target_file(kLength, {kMarkerAt});
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    ASSERT_GT(root.size() + deep.size(), 260u);
    const std::string file = folder + "/" + f.file;
    write_file(file, before);
    const RunResult r = run({kJabset, f.name}, {folder});
    EXPECT_EQ(r.err, banner() + outcome_line(kInoculated, f.name));
    EXPECT_EQ(r.status, kInoculated);
    EXPECT_TRUE(read_file(file) == inoculated(before, kMarkerAt));
    EXPECT_EQ(run({kJabcheck, f.name}, {folder}).status, 0);
  }
}

// A file that another process holds open without sharing it, as a scanner or an indexer does
// for a moment after a link: refused at once, and jabcheck says why.
TEST(Command, FileInUse) {
  const std::string folder = fresh_folder();
  const std::string path = folder + "\\prog.exe";
  const Bytes before = target_file(kLength, {kMarkerAt});
  write_file(path, before);
  RunResult set;
  RunResult check;
  RunOptions holding;
  holding.meanwhile = [&](int) {
    for (int i = 0; i < 6000 && !exists(path + ".held"); ++i) Sleep(10);  // a minute at most
    set = run({kJabset, path});
    check = run({kJabcheck, path});
    write_file(path + ".release", "");
  };
  EXPECT_EQ(run({kHolder, path}, holding).status, 0);
  EXPECT_EQ(set.err, banner() + outcome_line(kOpenFailed, path));
  EXPECT_EQ(set.status, kOpenFailed);
  EXPECT_EQ(check.out, text(path + "\toutcome trouble: cannot open: in use by another process\n"));
  EXPECT_EQ(check.status, 2);
  EXPECT_TRUE(read_file(path) == before);
}

#endif

// The command's own file holds no marker, so a copy of it is never inoculated (and damaged).
TEST(Command, OwnFileIsNotATarget) {
  const std::string copy = fresh_copy(kJabset);
  const Bytes before = read_file(copy);
  EXPECT_EQ(before.find("$WARD$"), std::string::npos);
  const RunResult r = run({kJabset, copy});
  EXPECT_EQ(r.err, banner() + outcome_line(kNotFound, copy));
  EXPECT_EQ(r.status, kNotFound);
  EXPECT_TRUE(read_file(copy) == before);
}

TEST(Example, FailsItsSelfCheckUntilInoculated) {
  const std::string copy = fresh_copy(kSelfcheck);
  const Bytes before = read_file(copy);

  RunResult r = run({copy});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAILED"), std::string::npos);

  r = run({kJabset, copy});
  ASSERT_EQ(r.err, banner() + outcome_line(kInoculated, copy));
  EXPECT_EQ(r.status, kInoculated);

  r = run({copy});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, text("selfcheck: self-check holds\n"));

  // Only the slot behind the program's one marker changed.
  const std::size_t marker = before.find("$WARD$");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(before.find("$WARD$", marker + 1), std::string::npos);
  EXPECT_EQ((marker - at(0, 0)) % 64, 0u);  // whole inside its block
  EXPECT_LE((marker - at(0, 0)) % kScanBlockSize, 448u);
  EXPECT_TRUE(read_file(copy) == inoculated(before, marker));
}

}  // namespace
