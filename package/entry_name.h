// The test that a package entry's name stays inside the install folder and is
// written exactly as it is named. The updater applies it to the whole
// directory before it writes anything, and the packer applies the same test so
// that it never ships a package the updater would refuse.
#ifndef PACKAGE_ENTRY_NAME_H
#define PACKAGE_ENTRY_NAME_H

#include "codepage/code_page_932.h"

// Why a name field is refused; 0 when it is accepted.
enum EntryNameFault {
  ENTRY_NAME_OK = 0,
  ENTRY_NAME_NO_NUL = 1,               // the 16 bytes hold no NUL
  ENTRY_NAME_EMPTY = 2,                // the field starts with its NUL
  ENTRY_NAME_ROOTED = 3,               // starts with a backslash or a slash
  ENTRY_NAME_COLON = 4,                // a drive, or an alternate stream
  ENTRY_NAME_EMPTY_PART = 5,           // two separators in a row, or one at the end
  ENTRY_NAME_DOTS_ONLY_PART = 6,       // a part made only of dots and spaces, like ".."
  ENTRY_NAME_DEVICE = 7,               // a part that names a device, like "NUL", "com1.arc" or "CONIN$"
  ENTRY_NAME_CONTROL = 8,              // a byte from 0x01 to 0x1F
  ENTRY_NAME_RESERVED_CHARACTER = 9,   // one of < > " | ? *
  ENTRY_NAME_TRAILING_DOT_OR_SPACE = 10,  // a part ends in a dot or a space, which Windows drops
  ENTRY_NAME_BROKEN_CHARACTER = 11,    // a lead byte without a valid trail byte after it
  ENTRY_NAME_UNDEFINED_CHARACTER = 12,  // a character code page 932 does not define, like 85 40 or A0
};

// Reads the bytes up to the field's first NUL as code page 932 characters, as
// Windows does: a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after it are
// one character, so a trail byte (0x40-0x7E, 0x80-0xFC) is never taken for a
// separator or a forbidden character ("ソ" is 83 5C, "表" is 95 5C). Every
// character must be one that the code page defines: Windows writes the others
// under a substitute, so the file would not bear the listed name.
EntryNameFault CheckEntryName(const char field[16]);

// True when CheckEntryName accepts the field.
bool IsSafeEntryName(const char field[16]);

#endif  // PACKAGE_ENTRY_NAME_H
