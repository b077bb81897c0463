/*
 * In each retry loop the operation is called first, then WaitedForHolder, which uses the last
 * error and the time already spent to decide whether to pause and try again.
 */
#include "fileio/holder_wait.h"

bool WaitedForHolder(DWORD* waited) {
  const DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED) {
    return false;
  }
  if (*waited >= HOLDER_WAIT_LIMIT_MS) return false;
  // 10, 10, 20, 40 ... ms: most holders let go within the first few pauses.
  DWORD pause = *waited < 10 ? 10 : *waited;
  // The last pause is cut short so that the pauses add up to exactly 2000: from 1280 spent, a
  // pause of 1280 becomes 720.
  if (pause > HOLDER_WAIT_LIMIT_MS - *waited) pause = HOLDER_WAIT_LIMIT_MS - *waited;
  Sleep(pause);
  *waited += pause;
  return true;
}

bool MoveFileWaiting(const char* from, const char* to, DWORD flags) {
  DWORD waited = 0;
  while (!MoveFileExA(from, to, flags)) {
    if (!WaitedForHolder(&waited)) return false;
  }
  return true;
}

bool DeleteFileWaiting(const char* path) {
  DWORD waited = 0;
  while (!DeleteFileA(path)) {
    if (!WaitedForHolder(&waited)) return false;
  }
  return true;
}
