#include "packer/opened_file.h"

namespace packer {

OpenedVerdict JudgeOpened(const OpenedFile& opened, const FolderItem* seen) {
  // What it is first: a reparse point is refused even when it is the one
  // listed.
  if (opened.attributes & WINDOWS_ATTRIBUTE_REPARSE_POINT) return OPENED_REPARSE_POINT;
  if (opened.attributes & WINDOWS_ATTRIBUTE_DIRECTORY) return OPENED_FOLDER;
  if (!opened.at_its_path) return OPENED_ELSEWHERE;
  if (seen == nullptr) return OPENED_AS_SEEN;
  if (seen->kind != PATH_FILE || opened.identity.volume != seen->identity.volume ||
      opened.identity.index != seen->identity.index) {
    return OPENED_OTHER_FILE;
  }
  if (opened.size != seen->size) return OPENED_RESIZED;
  return OPENED_AS_SEEN;
}

}  // namespace packer
