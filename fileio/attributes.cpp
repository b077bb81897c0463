/*
 * Reads a name's attributes, telling a missing name apart from a failed query.
 */
#include "fileio/attributes.h"

bool LookUp(const char* path, DWORD* attributes) {
  *attributes = GetFileAttributesA(path);
  if (Exists(*attributes)) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
