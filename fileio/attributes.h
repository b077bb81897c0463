// What a name's attributes tell the updater. It writes, renames and removes
// plain files only: a folder, a link or a junction (a reparse point) under a
// name it works with is never written, moved or removed through.
#ifndef FILEIO_ATTRIBUTES_H
#define FILEIO_ATTRIBUTES_H

#include "platform/win32.h"

const DWORD FOLDER_OR_LINK = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

inline bool Exists(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES; }

// A name's attributes, INVALID_FILE_ATTRIBUTES when nothing is there (not
// found, or a folder on the way not found). False when the query failed
// otherwise: that tells nothing, and a file taken for absent could be
// forgotten or overwritten.
bool LookUp(const char* path, DWORD* attributes);

#endif  // FILEIO_ATTRIBUTES_H
