// verify: an install folder compared with a packed file's entries.
#ifndef PACKER_VERIFY_H
#define PACKER_VERIFY_H

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

enum EntryState { ENTRY_IDENTICAL, ENTRY_DIFFERENT, ENTRY_MISSING };
struct VerifiedEntry {
  std::string name;  // as shown (UTF-8)
  EntryState state;
  bool listed;  // a line of the folder's uninst.lst names it
};
struct VerifyReport {
  std::vector<VerifiedEntry> entries;
  bool list_found = false;
};
// Compares each entry with the file of its name in `folder`, and looks for
// its name among the lines of the folder's uninst.lst.
bool Verify(InputFile& file, const std::string& folder, VerifyReport* report, std::string* error);

}  // namespace packer

#endif  // PACKER_VERIFY_H
