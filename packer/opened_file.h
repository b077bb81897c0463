// What packer.exe decides of a file it has opened by handle, without
// following a reparse point, before it reads it or replaces it: the handle's
// report held against what the walk of its folder saw. Free of platform calls,
// so that the host tests hold the Windows layer to it.
#ifndef PACKER_OPENED_FILE_H
#define PACKER_OPENED_FILE_H

#include <stdint.h>

#include "packer/platform.h"

namespace packer {

// File attributes as Windows numbers them.
const uint32_t WINDOWS_ATTRIBUTE_DIRECTORY = 0x10;
const uint32_t WINDOWS_ATTRIBUTE_REPARSE_POINT = 0x400;

// What a handle reports of the file it opened.
struct OpenedFile {
  uint32_t attributes = 0;
  FileIdentity identity;
  uint64_t size = 0;
  // Whether the handle's final path is the path it was opened by, in the
  // folder meant. Wine follows a Linux link to a file even for a handle that
  // asks not to, shows it as a plain file with the target's identity, and
  // gives it away only there: the final path is the target's.
  bool at_its_path = true;
};

enum OpenedVerdict {
  OPENED_AS_SEEN,        // the file seen, to be read or replaced
  OPENED_REPARSE_POINT,  // a link, junction or other reparse point
  OPENED_FOLDER,
  OPENED_ELSEWHERE,   // a file outside the folder, reached through a link
  OPENED_OTHER_FILE,  // another file than the one the walk listed
  OPENED_RESIZED,     // the file listed, with another size
};

// The verdict on `opened`; `seen` is the walk's item for it, or null where
// nothing was walked (extract replacing a file), and then only what the file
// is and where it lies count.
OpenedVerdict JudgeOpened(const OpenedFile& opened, const FolderItem* seen);

}  // namespace packer

#endif  // PACKER_OPENED_FILE_H
