// Under Wine: ApplyUpdate on the package appended to this program's own file,
// into the install folder given as the first argument, as the updater runs it.
//   bench_wine_apply FOLDER
// Prints the call's own time in seconds, without the process's start, and
// exits with the call's result (0 for RESULT_OK). The script pads the program to PACKAGE_OFFSET and appends the package, as the
// packer does.
#include <stdio.h>
#include <windows.h>

#include "package/package.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;  // 1 is no code that ApplyUpdate returns
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  UpdateResult result = ApplyUpdate(argv[1]);
  QueryPerformanceCounter(&end);
  printf("%.6f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
  return result;
}
