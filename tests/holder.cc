// holder FILE: holds FILE open with no sharing, as an antivirus scanner or an indexer holds a
// program for a moment after it was linked; says so by making FILE.held, and lets go once
// FILE.release appears (or after a minute). Windows only.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string file = argv[1];
  const HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  const HANDLE told = CreateFileA((file + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (told == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(told);
  for (int waited = 0; waited < 6000; ++waited) {
    if (GetFileAttributesA((file + ".release").c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(10);
  }
  CloseHandle(held);
  return 0;
}
