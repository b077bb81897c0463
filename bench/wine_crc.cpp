// The check value's speed as the updater computes it: the package library
// built like the product (-Os, i686), no special instruction. Prints the
// median and best speed over MIB MiB in MB/s.
//   bench_wine_crc.exe MIB REPS
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "package/check_value.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const size_t size = strtoul(argv[1], nullptr, 10) << 20;
  const int reps = atoi(argv[2]);
  unsigned char* data = static_cast<unsigned char*>(malloc(size));
  if (!data || reps < 1 || reps > 99) return 2;
  unsigned x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<unsigned char>(x);
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  double speeds[99];
  unsigned sum = 0;
  for (int rep = 0; rep < reps; ++rep) {
    QueryPerformanceCounter(&start);
    sum ^= Crc32(0, data, size);
    QueryPerformanceCounter(&end);
    speeds[rep] = size / (double(end.QuadPart - start.QuadPart) / frequency.QuadPart) / 1e6;
  }
  for (int i = 1; i < reps; ++i) {
    for (int j = i; j > 0 && speeds[j - 1] > speeds[j]; --j) {
      double t = speeds[j];
      speeds[j] = speeds[j - 1];
      speeds[j - 1] = t;
    }
  }
  printf("%.0f %.0f %08x\n", speeds[reps / 2], speeds[reps - 1], sum);
  free(data);
  return 0;
}
