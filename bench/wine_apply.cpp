// Under Wine: ApplyUpdate on the package appended to this program's own file,
// into the install folder given as the first argument, as the updater runs it.
//   bench_wine_apply FOLDER [--split]
// Prints the call's own time in seconds, without the process's start, and
// exits with the call's result (0 for RESULT_OK). --split adds the time spent
// in each Win32 file call, malloc and free (bench/win32_call_times.h). The
// script pads the program to PACKAGE_OFFSET and appends the package, as the
// packer does.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "bench/win32_call_times.h"
#include "package/package.h"

int main(int argc, char** argv) {
  const bool split = argc == 3 && strcmp(argv[2], "--split") == 0;
  if (argc != 2 && !split) return 1;  // 1 is no code that ApplyUpdate returns
  if (split && !call_times::InstallCallTimers()) return 1;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  UpdateResult result = ApplyUpdate(argv[1]);
  QueryPerformanceCounter(&end);
  printf("%.6f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  if (split) call_times::PrintCallTimes(stdout);
  return result;
}
