// A build without the system's archive library: it reads no archives, and --archives says so.
#include "platform/archive.h"

bool archives_read() { return false; }

const char* why_no_archives() { return "this build of jabcheck has no libarchive"; }

Archive* archive_of_file(ReadHandle, std::uint64_t, int) { return nullptr; }

Archive* archive_of_bytes(const unsigned char*, std::size_t, int) { return nullptr; }

ArchiveStep archive_next(Archive*, Member*) { return ArchiveStep::failed; }

long long archive_read_member(Archive*, unsigned char*, std::size_t) { return -1; }

const char* archive_why(Archive*) { return "this build reads no archives"; }

void archive_end(Archive*) {}
