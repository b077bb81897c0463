// Under Wine: the install against its baseline, one process per measurement,
// all inside one Wine session:
//   bench_wine_install_timer [--split] [--files N] [--previous] REPS WORK_FOLDER COPY_PROGRAM PACKAGE_FOLDER...
// Each PACKAGE_FOLDER holds updater.exe (bench_wine_apply.exe with a package
// of 16 entries appended), src\*.arc (the same 16 files) and uninst.lst.
// For each package, REPS times, the methods take turns, each into a fresh
// folder WORK_FOLDER\dst holding a copy of uninst.lst, after the host's sync:
//   apply      updater.exe WORK_FOLDER\dst
//   whole      COPY_PROGRAM WORK_FOLDER\dst src\...   (reads, writes, flushes)
//   unflushed  COPY_PROGRAM --no-flush WORK_FOLDER\dst src\...
// Prints one line per package, the medians in ms:
//   NAME REPS apply whole unflushed apply_process whole_process pair
// where apply, whole and unflushed are the times the programs print of their
// own work, the *_process ones run from CreateProcess to the process's end,
// and pair is the median of each repetition's own apply / whole.
// --split passes --split to the programs and adds, per package and method,
// the median time in each Win32 call they report:
//   split NAME METHOD FUNCTION CALLS MS
// --files N puts N other (empty) files into the folder first, which stay
// there for every measurement of the package, as an installed game's files
// do: Wine looks a name that is not there up by reading the whole folder.
// --previous adds a fourth method, previous.exe of the package folder (an
// earlier version's bench_wine_apply.exe with the same package), and two
// numbers to each line: its median, and the median of each repetition's
// apply / previous.
// WORK_FOLDER must be on drive Z:, Wine's view of the host's root.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

enum Method { APPLY, WHOLE, UNFLUSHED, PREVIOUS, METHOD_COUNT };
const char* const kMethodNames[METHOD_COUNT] = {"apply", "whole", "unflushed", "previous"};

// One function's calls and times as a program reported them, one per run.
struct Split {
  std::string function;
  unsigned calls;
  std::vector<double> ms;
};

void AddSplit(const std::string& function, unsigned calls, double ms, std::vector<Split>* splits) {
  auto split = std::find_if(splits->begin(), splits->end(), [&](const Split& s) { return s.function == function; });
  if (split == splits->end()) split = splits->insert(splits->end(), Split{function, calls, {}});
  split->calls = calls;
  split->ms.push_back(ms);
}

// Adds the "split FUNCTION CALLS MS" lines of one run's output, and as
// "other" what the run's own time `total_ms` holds besides those calls.
void AddSplits(const std::string& output, double total_ms, std::vector<Split>* splits) {
  size_t line = 0;
  double other = total_ms;
  while ((line = output.find("split ", line)) != std::string::npos) {
    char function[64];
    unsigned calls = 0;
    double ms = 0;
    if (sscanf(output.c_str() + line, "split %63s %u %lf", function, &calls, &ms) == 3) {
      AddSplit(function, calls, ms, splits);
      other -= ms;
    }
    ++line;
  }
  AddSplit("other", 0, other, splits);
}

double Now() {
  static LARGE_INTEGER frequency;
  if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency.QuadPart;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The files of `folder` matching `pattern`, full paths, sorted by name.
std::vector<std::string> Files(const std::string& folder, const char* pattern) {
  std::vector<std::string> files;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + "\\" + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(files.begin(), files.end());
  return files;
}

bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  static char x[1 << 16], y[1 << 16];
  while (same) {
    size_t na = fread(x, 1, sizeof x, fa), nb = fread(y, 1, sizeof y, fb);
    same = na == nb && memcmp(x, y, na) == 0;
    if (na == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

// Removes the folder with the files in it, if it is there.
bool RemoveFolder(const std::string& folder) {
  for (const std::string& file : Files(folder, "*")) {
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(file.c_str())) return false;
  }
  return RemoveDirectoryA(folder.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

// The other files that --files puts into the folder.
const char kOtherPrefix[] = "other";

// A new folder holding `others` other files and nothing else.
bool FolderWithOthers(const std::string& folder, unsigned others) {
  if (!RemoveFolder(folder) || !CreateDirectoryA(folder.c_str(), nullptr)) return false;
  for (unsigned i = 0; i < others; ++i) {
    char name[32];
    snprintf(name, sizeof name, "\\%s%05u.dat", kOtherPrefix, i);
    HANDLE file = CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
  }
  return true;
}

// The folder as FolderWithOthers left it, with a copy of the package's
// uninstall list: everything a measurement wrote is removed.
bool FreshFolder(const std::string& folder, const std::string& list) {
  for (const std::string& file : Files(folder, "*")) {
    if (file.compare(folder.size() + 1, sizeof kOtherPrefix - 1, kOtherPrefix) == 0) continue;
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(file.c_str())) return false;
  }
  return CopyFileA(list.c_str(), (folder + "\\uninst.lst").c_str(), TRUE);
}

// The host's sync, so that nothing from earlier runs is left to write back.
// Wine starts a Unix program named to CreateProcess itself and gives back no
// handle to wait on, so the shell leaves a marker once sync is done.
bool HostSync(const std::string& marker, const std::string& unix_marker) {
  DeleteFileA(marker.c_str());
  std::string command = "/bin/sh -c \"sync && : >'" + unix_marker + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA("Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  for (double until = Now() + 120; Now() < until; Sleep(1)) {
    if (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  }
  return false;
}

// Runs one program with its output in a pipe; the time from CreateProcess to
// its end, or a negative value when it did not start or did not exit with 0.
double Run(const std::string& program, const std::string& arguments, std::string* output) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process = {};
  std::string command = "\"" + program + "\" " + arguments;
  double start = Now();
  BOOL started = CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process);
  CloseHandle(write_end);
  output->clear();
  char buffer[512];
  DWORD count = 0;
  while (started && ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) output->append(buffer, count);
  CloseHandle(read_end);
  if (!started) {
    *output = "cannot start " + program;
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  double elapsed = Now() - start;
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (code != 0) {
    char status[64];
    snprintf(status, sizeof status, " (exit code 0x%08lx)", code);
    *output += status;
    return -1;
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  bool split = false;
  int methods = PREVIOUS;
  unsigned others = 0;
  for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; ++argv, --argc) {
    if (strcmp(argv[1], "--split") == 0) {
      split = true;
    } else if (strcmp(argv[1], "--previous") == 0) {
      methods = METHOD_COUNT;
    } else if (strcmp(argv[1], "--files") == 0 && argc > 2) {
      others = static_cast<unsigned>(atoi(argv[2]));
      ++argv;
      --argc;
    } else {
      argc = 0;
      break;
    }
  }
  if (argc < 5) {
    fprintf(stderr,
            "usage: bench_wine_install_timer [--split] [--files N] [--previous] REPS WORK_FOLDER COPY_PROGRAM "
            "PACKAGE_FOLDER...\n");
    return 2;
  }
  const std::string split_option = split ? "--split " : "";
  const int reps = atoi(argv[1]);
  const std::string work = argv[2];
  const std::string copy_program = argv[3];
  if (reps < 1 || work.size() < 3 || (work[0] != 'Z' && work[0] != 'z') || work[1] != ':' || work[2] != '\\') {
    fprintf(stderr, "REPS must be 1 or more and WORK_FOLDER a full path on Z:\n");
    return 2;
  }
  std::string unix_work = work.substr(2);
  std::replace(unix_work.begin(), unix_work.end(), '\\', '/');
  const std::string marker = work + "\\synced";
  const std::string unix_marker = unix_work + "/synced";
  const std::string destination = work + "\\dst";

  for (int p = 4; p < argc; ++p) {
    const std::string package = argv[p];
    const std::vector<std::string> sources = Files(package + "\\src", "*.arc");
    if (sources.empty()) {
      fprintf(stderr, "no entries in %s\\src\n", package.c_str());
      return 1;
    }
    std::string copy_arguments = "\"" + destination + "\"";
    for (const std::string& source : sources) copy_arguments += " \"" + source + "\"";
    const std::string& last = sources.back();
    const std::string installed_last = destination + last.substr(last.find_last_of('\\'));

    if (!FolderWithOthers(destination, others)) {
      fprintf(stderr, "cannot make %s with %u other files (%lu)\n", destination.c_str(), others, GetLastError());
      return 1;
    }
    std::vector<double> own[METHOD_COUNT], process[METHOD_COUNT];
    std::vector<Split> splits[METHOD_COUNT];
    for (int rep = 0; rep < reps; ++rep) {
      // Rotated, so that no method always runs first.
      for (int turn = 0; turn < methods; ++turn) {
        const Method method = static_cast<Method>((rep + turn) % methods);
        if (!FreshFolder(destination, package + "\\uninst.lst") || !HostSync(marker, unix_marker)) {
          fprintf(stderr, "cannot prepare %s (%lu)\n", destination.c_str(), GetLastError());
          return 1;
        }
        std::string output;
        double elapsed =
            method == APPLY      ? Run(package + "\\updater.exe", "\"" + destination + "\" " + split_option, &output)
            : method == PREVIOUS ? Run(package + "\\previous.exe", "\"" + destination + "\" " + split_option, &output)
            : method == WHOLE    ? Run(copy_program, split_option + copy_arguments, &output)
                                 : Run(copy_program, "--no-flush " + split_option + copy_arguments, &output);
        double seconds = elapsed < 0 ? -1 : atof(output.c_str());
        if (seconds <= 0) {
          fprintf(stderr, "%s: %s\n", package.c_str(), output.c_str());
          return 1;
        }
        if (!SameBytes(last, installed_last)) {
          fprintf(stderr, "%s: %s differs from its source\n", package.c_str(), installed_last.c_str());
          return 1;
        }
        own[method].push_back(seconds * 1e3);
        process[method].push_back(elapsed * 1e3);
        if (split) AddSplits(output, seconds * 1e3, &splits[method]);
      }
    }
    // Each repetition's own ratio: a slow spell of the shared machine weighs
    // on both methods of one repetition alike.
    std::vector<double> pair, against_previous;
    for (int rep = 0; rep < reps; ++rep) pair.push_back(own[APPLY][rep] / own[WHOLE][rep]);
    printf("%s %d %.2f %.2f %.2f %.2f %.2f %.3f", package.substr(package.find_last_of('\\') + 1).c_str(), reps,
           Median(own[APPLY]), Median(own[WHOLE]), Median(own[UNFLUSHED]), Median(process[APPLY]),
           Median(process[WHOLE]), Median(pair));
    if (methods == METHOD_COUNT) {
      for (int rep = 0; rep < reps; ++rep) against_previous.push_back(own[APPLY][rep] / own[PREVIOUS][rep]);
      printf(" %.2f %.3f", Median(own[PREVIOUS]), Median(against_previous));
    }
    printf("\n");
    for (int method = 0; method < methods; ++method) {
      for (const Split& s : splits[method]) {
        printf("split %s %s %s %u %.3f\n", package.substr(package.find_last_of('\\') + 1).c_str(), kMethodNames[method],
               s.function.c_str(), s.calls, Median(s.ms));
      }
    }
    fflush(stdout);
  }
  DeleteFileA(marker.c_str());
  RemoveFolder(destination);
  return 0;
}
