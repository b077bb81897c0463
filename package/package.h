// The update package appended to the updater's own executable, and the
// routine that installs it.
#ifndef PACKAGE_PACKAGE_H
#define PACKAGE_PACKAGE_H

#include <stdint.h>

#include "package/update_result.h"

// The image ends before this file offset; the package starts at it.
const uint32_t PACKAGE_OFFSET = 65536;
const uint32_t MAX_PACKAGE_ENTRIES = 16;
// Written by the packer; the reader does not compare it.
const char PACKAGE_SIGNATURE[] = "PackFile    ";

// All integers little-endian, as the i686 target stores them.
struct PackFileHeader {
  char signature[12];
  uint32_t entry_count;
};

struct PackFileEntry {
  char name[16];    // code page 932, ended by a NUL inside the field
  uint32_t offset;  // from the start of the data area
  uint32_t size;
  char reserved[8];
};

static_assert(sizeof(PackFileHeader) == 16, "the header is 16 bytes on disk");
static_assert(sizeof(PackFileEntry) == 32, "a directory record is 32 bytes on disk");

// Whether the updater can install this directory from a file of `file_size`
// bytes: every name passes the entry-name check, and every entry lies within
// the file, starting below 2^31, the positions a seek can reach.
bool DirectoryIsInstallable(const PackFileEntry* directory, uint32_t entry_count, uint32_t file_size);

// Files of ours in the install folder while an update runs, all removed by
// its end, or by the next run when the PC stopped in the middle. Each entry
// is staged as "~ou<i>.new" (i the record's index as one hex digit) and an
// existing target is set aside as "~ou<i>.old"; the journal tells the next
// run how far the interrupted one got. None is longer than "uninst.lst", so
// a folder that can hold the list can hold them.
extern const char JOURNAL_NAME[];
const char STAGED_EXTENSION[] = ".new";
const char SET_ASIDE_EXTENSION[] = ".old";

// Installs the running executable's package into `folder` whole or not at
// all: every entry is staged beside its target first, then swapped in, and
// any failure puts back what was there. Then the names join the folder's
// uninstall list.
UpdateResult ApplyUpdate(const char* folder);

#endif  // PACKAGE_PACKAGE_H
