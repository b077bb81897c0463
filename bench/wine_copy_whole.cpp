// Baseline under Wine: the Win32 form of copy_whole.cpp. Copies each named
// file into a folder the way a design that holds one entry whole and installs
// it durably must at least work: one buffer of the file's size, one ReadFile
// of the whole file into it, one WriteFile of it to a new file, and one
// FlushFileBuffers of that file before it is closed.
//   bench_wine_copy_whole [--no-flush] [--split] DEST_FOLDER FILE...
// --no-flush leaves FlushFileBuffers out. Prints the copy's own time in
// seconds, without the process's start; --split adds the time spent in each
// Win32 file call, malloc and free (bench/win32_call_times.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "bench/win32_call_times.h"

namespace {

bool CopyWhole(const char* from, const char* folder, bool flush) {
  HANDLE in = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(in, nullptr);
  char* buffer = size == INVALID_FILE_SIZE ? nullptr : static_cast<char*>(malloc(size ? size : 1));
  DWORD moved = 0;
  bool ok = buffer && ReadFile(in, buffer, size, &moved, nullptr) && moved == size;
  CloseHandle(in);
  const char* base = strrchr(from, '\\');
  base = base ? base + 1 : from;
  char path[MAX_PATH];
  ok = ok && snprintf(path, sizeof path, "%s\\%s", folder, base) < static_cast<int>(sizeof path);
  if (ok) {
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = out != INVALID_HANDLE_VALUE;
    if (ok) {
      ok = WriteFile(out, buffer, size, &moved, nullptr) && moved == size && (!flush || FlushFileBuffers(out));
      ok = CloseHandle(out) && ok;
    }
  }
  free(buffer);
  if (!ok) fprintf(stderr, "cannot copy %s (%lu)\n", from, GetLastError());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool flush = true, split = false;
  for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; ++argv, --argc) {
    if (strcmp(argv[1], "--no-flush") == 0) {
      flush = false;
    } else if (strcmp(argv[1], "--split") == 0) {
      split = true;
    } else {
      argc = 0;
      break;
    }
  }
  if (argc < 2) {
    fprintf(stderr, "usage: bench_wine_copy_whole [--no-flush] [--split] DEST_FOLDER FILE...\n");
    return 2;
  }
  if (split && !call_times::InstallCallTimers()) return 1;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 2; i < argc; ++i) {
    if (!CopyWhole(argv[i], argv[1], flush)) return 1;
  }
  QueryPerformanceCounter(&end);
  printf("%.6f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  if (split) call_times::PrintCallTimes(stdout);
  return 0;
}
