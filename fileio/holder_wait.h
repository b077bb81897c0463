// Virus scanners, indexers and sync tools open a fresh file for a moment,
// often without sharing. An open, rename or removal that such a program
// holds up is tried again, with a pause that doubles, for about two seconds
// in all; any other failure, or one that outlasts the wait, is final.
#ifndef FILEIO_HOLDER_WAIT_H
#define FILEIO_HOLDER_WAIT_H

#include "platform/win32.h"

// The longest wait for one operation, in milliseconds, summed over its pauses.
const DWORD HOLDER_WAIT_LIMIT_MS = 2000;

// Called right after an operation failed: when the platform's last error says
// that another program holds the file (a sharing or lock violation, or access
// denied, which is also what a file being deleted or scanned answers) and
// `*waited` is still below the limit, pauses, adds the pause to `*waited` and
// returns true, so that the caller tries once more. Otherwise returns false.
bool WaitedForHolder(DWORD* waited);

// MoveFileExA and DeleteFileA, tried again while another program holds the file.
bool MoveFileWaiting(const char* from, const char* to, DWORD flags);
bool DeleteFileWaiting(const char* path);

#endif  // FILEIO_HOLDER_WAIT_H
