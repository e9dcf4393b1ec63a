// What differs between the systems the commands run on: how a file is opened by its name and read
// at an offset, how a 64-bit seek is spelled, how bytes are hashed, how threads start, how a name
// reaches a console, how names are spelled, and where the command line comes from.
// Names are UTF-8 everywhere else; on Windows they become UTF-16 only in here. Each system has
// its own source file for these functions (platform_posix.cc, platform_windows.cc), and its own
// for hashing (hash_libcrypto.cc, hash_windows.cc; hash_own.cc for a build without either), which
// only jabcheck links.
#ifndef JABSET_PLATFORM_PLATFORM_H_
#define JABSET_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <cstdio>
#include <cstring>

/// Why a file could not be opened or read: a system error number (an errno value), or one of
/// these, which no system error number says.
enum : int {
  kNotRegularFile = -1,  // a folder, a pipe, a socket or a device
  kInUse = -2,           // held open by another process that shares it with nobody
};

/// Opens the named existing file, for reading and writing or for reading only, only when it is
/// a regular file (never creating or truncating it, and reading nothing); else null, and *error
/// says why.
std::FILE* open_regular_file(const char* name, bool for_writing, int* error);

/// A file opened to be read at offsets, without a stream: the system's own handle of it. A
/// stream costs each file a lock that every thread of the process shares, to open and to close.
using ReadHandle = std::int64_t;  // a descriptor, or a Windows HANDLE
inline constexpr ReadHandle kNoHandle = -1;

/// Opens the named existing file to be read, as open_regular_file does: its handle, and in
/// *length its length as it opened; else kNoHandle, and *error says why.
ReadHandle open_regular_to_read(const char* name, int* error, std::uint64_t* length);

/// Reads n bytes at offset into into: how many, fewer only at the file's end or on an error,
/// which *error then holds (else it is left as it was).
std::size_t read_at(ReadHandle h, std::uint64_t offset, unsigned char* into, std::size_t n,
                    int* error);

/// Closes a handle that was only read (nothing is lost when that fails).
void close_read_handle(ReadHandle h);

/// The words for an error of open_regular_file or of a read: the system's own, or ours.
inline const char* error_words(int error) {
  switch (error) {
    case kNotRegularFile:
      return "not a regular file";
    case kInUse:
      return "in use by another process";
    default:
      return std::strerror(error);
  }
}

/// The hashes that a Mach-O code signature takes of its pages.
enum class HashKind { sha1, sha256 };

/// The most bytes a digest takes (SHA-256's).
inline constexpr std::size_t kMostDigestSize = 32;

/// The digest's size in bytes: 20 for SHA-1, 32 for SHA-256.
inline std::size_t digest_size(HashKind kind) { return kind == HashKind::sha256 ? 32 : 20; }

/// Hashes the n bytes at p into digest (digest_size bytes): with the system's own hashing, or
/// where that is missing or fails, with the portable code.
void hash_bytes(HashKind kind, const unsigned char* p, std::size_t n, unsigned char* digest);

/// The same with the system's own hashing, which uses the processor's SHA instructions where it
/// has them: libcrypto's on Linux, CNG's on Windows (platform/hash_*.cc); false when the build
/// has none, or it fails.
bool system_hash_bytes(HashKind kind, const unsigned char* p, std::size_t n, unsigned char* digest);

/// The same by the project's own portable code (FIPS 180-4).
void portable_hash_bytes(HashKind kind, const unsigned char* p, std::size_t n,
                         unsigned char* digest);

/// Opens a list of names for reading, in binary mode: the named file of any kind (a pipe too),
/// or standard input for "-"; else null, and *error says why.
std::FILE* open_name_list(const char* name, int* error);

/// Reads up to n bytes of the list into to, past its stream's buffer, which stays unused: what
/// the list has now, waiting only when it has nothing yet (a pipe). Returns how many bytes, 0 at
/// the list's end, or -1 on an error, which errno then holds.
long read_list(std::FILE* f, char* to, std::size_t n);

/// Moves the stream offset bytes from where it stands, in 64-bit arithmetic; 0 on success.
int seek_from_here(std::FILE* f, std::int64_t offset);

/// Whether the stream's file still holds the count bytes from where the stream stands, and this
/// process may write there (its file size limit lies beyond them): only then does writing them
/// change nothing but those bytes.
bool may_rewrite(std::FILE* f, std::uint64_t count);

/// Makes the writes that the system would end the process for (to a pipe nobody reads, past the
/// file size limit) fail as writes instead, so that the exit status still tells what was done.
void keep_running_on_failed_writes();

/// How many processor cores this process may run on (those its affinity allows, where the
/// system has one), at least 1.
int usable_cores();

/// Runs work(context, 0) in this thread and work(context, i) on each of count - 1 threads more,
/// each with a stack of stack bytes, and waits for them all. A thread that the system cannot
/// start is not run: returns how many ran, at least 1.
int run_side_by_side(int count, void (*work)(void* context, int index), void* context,
                     std::size_t stack);

/// Writes before, name and after to stream as one line's text, the name never as a format; on a
/// console the name appears as its characters, elsewhere as its UTF-8 bytes. 0 on success.
int print_named(std::FILE* stream, const char* before, const char* name, const char* after);

/// The bytes that a line feed written to standard output takes there: 2 where the C library
/// writes it as "\r\n" (Windows, MS-DOS), else 1.
std::size_t output_line_end_bytes();

/// Whether c separates the folders of a name: '/', and on Windows '\\' too.
bool is_separator(char c);

/// How a name begins: whether it says where the file is without the working folder.
enum class NameRoot {
  relative,  // from the working folder
  root,      // the root folder: "/" (on Windows "\" alone, the working folder's drive's)
  drive,     // a drive's root folder, "C:\" (Windows)
  host,      // a computer's share, "\\host\share\...": its two names come first (Windows)
};

/// The name's root, and in *length how many of its bytes that takes (every separator of it, and
/// a verbatim prefix, "\\?\" on Windows); for a drive, its letter is the one before the ':'.
NameRoot name_root(const char* name, std::size_t* length);

/// How many bytes of a drive-relative name name its drive: 2 for "Z:x" or "Z:" (Windows, MS-DOS,
/// where such a name is in that drive's working folder), 0 for every other name.
std::size_t drive_prefix(const char* name);

/// Writes the working folder's name, in UTF-8, into buffer; its length, or 0 when it cannot.
std::size_t working_folder(char* buffer, std::size_t size);

/// Writes the full name of what the name opens, in UTF-8, into buffer, as the file system has it:
/// every symbolic link resolved, and on Windows the file's own spelling and case (a drive-relative
/// name, trailing dots and blanks, 8.3 names made whole). Its length, or 0 when the system finds
/// nothing by that name (or a device).
std::size_t final_name(const char* name, char* buffer, std::size_t size);

/// Replaces *argc and *argv with the command line as the system holds it, in UTF-8 (on POSIX
/// systems the bytes given are already that); 0 on success.
int utf8_arguments(int* argc, char*** argv);

#endif  // JABSET_PLATFORM_PLATFORM_H_
