// The install folder's "uninst.lst": text lines, then one NUL as the last byte.
#ifndef UNINSTALL_UNINSTALL_LIST_H
#define UNINSTALL_UNINSTALL_LIST_H

#include <stddef.h>

// The list with everything one call adds to it, NUL included, fits in this.
const size_t UNINSTALL_LIST_CAPACITY = 1048576;

// The list's name in the install folder, and the name under which its new
// content is written before it replaces the list.
const char UNINSTALL_LIST_NAME[] = "uninst.lst";
const char UNINSTALL_LIST_TEMPORARY_NAME[] = "~ou.lst";

// Whether the list's text (the bytes before its first NUL) counts `name` as
// present: as the updater decides it, wherever the name's bytes occur (a line
// of its own, inside a longer line, inside a path). An empty name is present
// in every text. No platform call is made.
bool ListTextNames(const char* text, const char* name);

// Appends each of `names` (ended by a null pointer) that the list's text does
// not contain yet, as a line of its own, and rewrites the list. True when the
// list was rewritten in full; on false the file holds the bytes it held, and no
// temporary file is left behind (but for a power cut).
bool UpdateUninstallList(const char* folder, const char* const* names);

#endif  // UNINSTALL_UNINSTALL_LIST_H
