#include "fileio/folder_handle.h"

#include "fileio/attributes.h"
#include "fileio/holder_wait.h"

bool FolderHandle::Hold(const char* path) {
  if (handle_ != INVALID_HANDLE_VALUE) return false;
  // Asked by name first as well: Wine opens what a Linux link leads to even
  // when told not to, yet reports the link by name.
  const DWORD attributes = GetFileAttributesA(path);
  if (!Exists(attributes) || (attributes & FOLDER_OR_LINK) != FILE_ATTRIBUTE_DIRECTORY) return false;
  DWORD waited = 0;
  for (;;) {
    // The share mode binds others only for a handle with access to the
    // folder's contents: one that may read attributes alone stops nobody.
    handle_ = CreateFileA(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE || !WaitedForHolder(&waited)) break;
  }
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  // What was opened, not what the name said a moment ago.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_, &information) ||
      (information.dwFileAttributes & FOLDER_OR_LINK) != FILE_ATTRIBUTE_DIRECTORY) {
    Close();
    return false;
  }
  return true;
}

void FolderHandle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}
