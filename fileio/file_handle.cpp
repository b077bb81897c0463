/*
 * Wraps the platform's file calls around one handle. Every open stores its handle through Opened,
 * which also reports success. The opens by ANSI name all go through Open, which tries again
 * through WaitedForHolder while another program holds the file.
 */
#include "fileio/file_handle.h"

#include "fileio/holder_wait.h"

namespace {
// Sequential-scan caching; the archive attribute marks files that we create.
const DWORD kOpenFlags = FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN;
}  // namespace

bool FileHandle::Opened(HANDLE handle) {
  handle_ = handle;
  return handle_ != INVALID_HANDLE_VALUE;
}

bool FileHandle::Open(const char* name, DWORD access, DWORD share, DWORD disposition) {
  // An open object keeps its file; the named file is not touched.
  if (handle_ != INVALID_HANDLE_VALUE) return false;
  DWORD waited = 0;
  // The loop ends on success, or when WaitedForHolder gives up after about two seconds or on an
  // error that no holder explains. It reads the last error that CreateFileA has just set, so no
  // platform call may come in between.
  while (!Opened(CreateFileA(name, access, share, nullptr, disposition, kOpenFlags, nullptr))) {
    if (!WaitedForHolder(&waited)) return false;
  }
  return true;
}

bool FileHandle::OpenReadWide(const WCHAR* name) {
  if (handle_ != INVALID_HANDLE_VALUE) return false;
  // Tried once only: this open does not wait for a holder.
  return Opened(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kOpenFlags, nullptr));
}

bool FileHandle::OpenNew(const char* name) { return Open(name, GENERIC_WRITE, 0, CREATE_NEW); }

bool FileHandle::OpenExclusive(const char* name) {
  return Open(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
}

bool FileHandle::Flush() { return FlushFileBuffers(handle_) != 0; }

bool FileHandle::OpenRead(const char* name) {
  return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

bool FileHandle::OpenWrite(const char* name) { return Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS); }

void FileHandle::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

DWORD FileHandle::Read(void* buffer, DWORD count) {
  DWORD transferred = 0;
  return ReadFile(handle_, buffer, count, &transferred, nullptr) ? transferred : 0;
}

DWORD FileHandle::Write(const void* buffer, DWORD count) {
  DWORD transferred = 0;
  return WriteFile(handle_, buffer, count, &transferred, nullptr) ? transferred : 0;
}

bool FileHandle::Seek(DWORD position) {
  // Without a high part the distance is signed: 0x80000000 and above are refused.
  DWORD reached = SetFilePointer(handle_, static_cast<LONG>(position), nullptr, FILE_BEGIN);
  // A reply of INVALID_SET_FILE_POINTER counts as failure, and so does any position other than the
  // one asked for.
  return reached != INVALID_SET_FILE_POINTER && reached == position;
}

DWORD FileHandle::GetSize() { return GetFileSize(handle_, nullptr); }
