// FolderHandle: holds one folder open from the check that it is a plain
// folder to the end of the run, so that no other program can rename, move or
// remove it, or put a link or a junction in its place, in between.
#ifndef FILEIO_FOLDER_HANDLE_H
#define FILEIO_FOLDER_HANDLE_H

#include "platform/win32.h"

class FolderHandle {
 public:
  FolderHandle() : handle_(INVALID_HANDLE_VALUE) {}
  ~FolderHandle() { Close(); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens the folder itself, never what a link or a junction leads to, shared
  // for reading and writing but not for deletion, and keeps it open. False,
  // holding nothing, unless it is a plain folder.
  bool Hold(const char* path);
  void Close();

 private:
  HANDLE handle_;
};

#endif  // FILEIO_FOLDER_HANDLE_H
