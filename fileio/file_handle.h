// FileHandle: owns at most one open platform file and closes it when it goes
// out of scope. One platform call per operation; results are plain values.
#ifndef FILEIO_FILE_HANDLE_H
#define FILEIO_FILE_HANDLE_H

#include "platform/win32.h"

class FileHandle {
 public:
  FileHandle() : handle_(INVALID_HANDLE_VALUE) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file for reading; others may read it meanwhile.
  bool OpenRead(const char* name);
  // The same by a UTF-16 name, for a path that the ANSI code page cannot
  // spell (the program's own file in a folder named in any script).
  bool OpenReadWide(const WCHAR* name);
  // Creates the file, or truncates an existing one, for writing without sharing.
  bool OpenWrite(const char* name);
  // Creates a new file for writing without sharing; fails when anything of
  // that name exists, a link included, so nothing is written through it.
  bool OpenNew(const char* name);
  // Opens an existing file for reading and writing, shared with nobody: no
  // other program can change it, or hold it, while the object does.
  bool OpenExclusive(const char* name);
  void Close();
  // Bytes transferred, or 0 when the platform reports failure.
  DWORD Read(void* buffer, DWORD count);
  DWORD Write(const void* buffer, DWORD count);
  // True when the data written so far has reached the disk.
  bool Flush();
  // True only when the position is now exactly `position` (below 2 GiB).
  bool Seek(DWORD position);
  // The low 32 bits of the size; INVALID_FILE_SIZE (0xFFFFFFFF) on failure.
  DWORD GetSize();

 private:
  bool Open(const char* name, DWORD access, DWORD share, DWORD disposition);
  bool Opened(HANDLE handle);

  HANDLE handle_;
};

#endif  // FILEIO_FILE_HANDLE_H
