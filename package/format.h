// The update package appended to the updater's executable: every fact of its
// layout, and the one decision whether the updater installs it. The updater
// and the makers' packer both read the package through this file.
#ifndef PACKAGE_FORMAT_H
#define PACKAGE_FORMAT_H

#include <stdint.h>

#include "package/entry_name.h"
#include "uninstall/uninstall_list.h"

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

// The longest name: the field but its NUL.
const uint32_t MAX_ENTRY_NAME_BYTES = sizeof(PackFileEntry::name) - 1;

static_assert(sizeof(PackFileHeader) == 16, "the header is 16 bytes on disk");
static_assert(sizeof(PackFileEntry) == 32, "a directory record is 32 bytes on disk");

// The directory follows the header; the data area follows the directory.
const uint32_t PACKAGE_DIRECTORY_OFFSET = PACKAGE_OFFSET + sizeof(PackFileHeader);
inline uint32_t PackageDataStart(uint32_t entry_count) {
  return PACKAGE_DIRECTORY_OFFSET + entry_count * static_cast<uint32_t>(sizeof(PackFileEntry));
}
// The updater seeks with a signed 32-bit position: every entry must start
// below this file offset.
const uint32_t PACKAGE_POSITION_LIMIT = 0x80000000u;

// The header and the largest directory, as they lie one after the other.
struct PackageHead {
  PackFileHeader header;
  PackFileEntry directory[MAX_PACKAGE_ENTRIES];
};
static_assert(sizeof(PackageHead) == 16 + 16 * 32, "no padding between the header and the directory");

// Files of the updater's own in the install folder while it runs: each entry
// staged as "~ou<i>.new" (i the record's index as one hex digit), an existing
// target set aside as "~ou<i>.old", and the uninstall list's new copy
// (UNINSTALL_LIST_TEMPORARY_NAME); and the journal that earlier updaters kept
// there, whose name stays reserved. None is longer than "uninst.lst", so a
// folder that can hold the list can hold them. An entry may not take one of
// these names, in any letter case, and a file under one of them stops a run.
const char JOURNAL_NAME[] = "~ou.jnl";
const char STAGED_EXTENSION[] = ".new";
const char SET_ASIDE_EXTENSION[] = ".old";
bool NamesOwnFile(const char* name);
// Whether an entry name meets one of those files: the name itself, or the
// folder it lies in within the install folder, takes one of their names (the
// run's own files lie in the install folder itself).
bool NameMeetsOwnFile(const char* name);

// Whether the updater installs a package, and why not.
enum PackageFault {
  PACKAGE_INSTALLS = 0,
  PACKAGE_NO_HEADER = 1,         // the file ends before the header does
  PACKAGE_TOO_MANY_ENTRIES = 2,  // the header announces more than 16
  PACKAGE_DIRECTORY_CUT = 3,     // the file ends inside the directory
  PACKAGE_BAD_NAME = 4,          // an entry's name fails the entry-name check
  PACKAGE_OWN_FILE_NAME = 5,     // an entry takes a name of the updater's own files
  PACKAGE_OUT_OF_REACH = 6,      // an entry starts at PACKAGE_POSITION_LIMIT or beyond
  PACKAGE_ENTRY_CUT = 7,         // an entry runs past the end of the file
  // With a check block (package/check_value.h): the header or a record
  // differs from what was packed.
  PACKAGE_HEAD_DAMAGED = 8,
  // With a check block: an entry's data differ from what was packed. Found
  // only as the data are read, never by CheckPackage.
  PACKAGE_ENTRY_DAMAGED = 9,
};

struct PackageVerdict {
  PackageFault fault;
  uint32_t entry;             // the record at fault, for the entry faults
  EntryNameFault name_fault;  // for PACKAGE_BAD_NAME
};

struct PackageCheckBlock;

// The updater's decision on a package, from the file's size as it sees it
// (the low 32 bits) and the bytes at PACKAGE_OFFSET: the header, then as much
// of the directory as was read (`head_bytes` in all; a count over 16 needs
// the header only), and the package's check block when it carries one (null
// when not). The checks come in the updater's order: header, the count the
// block was made for, count, directory, the head's check value, then each
// record's name and bounds. No platform call is made.
PackageVerdict CheckPackage(const PackageHead& head, uint32_t head_bytes, uint32_t file_size,
                            const PackageCheckBlock* check = nullptr);

#endif  // PACKAGE_FORMAT_H
