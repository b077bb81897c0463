// Plays a virus scanner for the end-to-end driver: opens each file written
// in a folder after it started, without sharing, and keeps it open for a
// while, as scanners, indexers and sync tools do with fresh files. Meanwhile
// it tries, over and over, to rename a subfolder away and back, as a program
// racing the updater would.
//   fresh_file_holder.exe FOLDER HOLD_MS SUBFOLDER LOG
// HOLD_MS 0 holds every fresh file for good. LOG gets "ready" once it
// watches, "held NAME" for each file held, and "renamed" for each rename of
// SUBFOLDER that worked. Renames are tried only while it holds one of the
// updater's own files, so only while the updater runs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

FILE* log_file = nullptr;

void Log(const std::string& line) {
  fprintf(log_file, "%s\n", line.c_str());
  fflush(log_file);
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The plain files in the folder now written since `since`: a file renamed
// keeps the time it was last written, so an old file under a new name is
// not fresh.
std::vector<std::string> Files(const std::string& folder, uint64_t since) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && Ticks(found.ftLastWriteTime) >= since) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// Tries to rename the subfolder away (and back) for `milliseconds`, logging
// each time it worked.
void TryRenames(const std::string& subfolder, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    if (MoveFileExA(subfolder.c_str(), (subfolder + ".moved").c_str(), 0)) {
      Log("renamed");
      MoveFileExA((subfolder + ".moved").c_str(), subfolder.c_str(), 0);
    }
    Sleep(1);
  } while (GetTickCount() - start < milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string folder = argv[1];
  const DWORD hold_ms = static_cast<DWORD>(atoi(argv[2]));
  const std::string subfolder = argv[3];
  log_file = fopen(argv[4], "w");
  if (!log_file) return 1;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t started = Ticks(now);
  std::set<std::string> seen;
  Log("ready");
  std::vector<HANDLE> kept;
  for (;;) {
    for (const std::string& name : Files(folder, started)) {
      if (seen.count(name)) continue;
      HANDLE file = CreateFileA((folder + "\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;  // still being written: next time
      seen.insert(name);
      Log("held " + name);
      // While it holds one of the updater's own files, the updater is still
      // running: it removes them all before it ends, or waits for them.
      const bool updater_runs = name.compare(0, 3, "~ou") == 0;
      const DWORD racing = hold_ms == 0 ? 200 : hold_ms;
      if (updater_runs) {
        TryRenames(subfolder, racing);
      } else if (hold_ms) {
        Sleep(hold_ms);
      }
      if (hold_ms == 0) {
        kept.push_back(file);
      } else {
        CloseHandle(file);
      }
    }
    Sleep(1);
  }
}
