// Plays the game for the end-to-end driver: creates the game's running mutex,
// owned or not, and keeps it until the driver ends this program.
//   mutex_holder.exe NAME owned|free
#include <string.h>

#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HANDLE mutex = CreateMutexA(nullptr, strcmp(argv[2], "owned") == 0 ? TRUE : FALSE, argv[1]);
  if (!mutex || GetLastError() != 0) return 1;
  for (;;) Sleep(1000);
}
