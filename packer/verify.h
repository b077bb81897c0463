// verify: an install folder compared with a packed file's entries.
#ifndef PACKER_VERIFY_H
#define PACKER_VERIFY_H

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

enum EntryState { ENTRY_IDENTICAL, ENTRY_DIFFERENT, ENTRY_MISSING, ENTRY_UNREADABLE };
struct VerifiedEntry {
  std::string name;  // as shown (UTF-8)
  EntryState state;
  bool listed;          // the folder's uninst.lst holds the name, as the updater decides it
  std::string problem;  // ENTRY_UNREADABLE: why the installed file cannot be read
  std::string listed_inside;  // the list holds the name only inside this line of it (shown); "" when not so
};
struct VerifyReport {
  std::vector<VerifiedEntry> entries;
  bool list_found = false;
  std::string list_problem;  // why the list, which exists, cannot be read; "" when it can
};
// Compares each entry with the file of its name in `folder`, going on past a
// file that cannot be read, and asks of each name whether the folder's
// uninst.lst holds it as the updater does (ListTextNames on the list's text,
// which ends at its first NUL). False only when the packed file cannot be
// used or `folder` is no folder.
bool Verify(InputFile& file, const std::string& folder, VerifyReport* report, std::string* error);

// The verify command: prints each entry's state and a summary; returns the
// exit status, EXIT_STATUS_DONE only when every entry is identical and listed.
int VerifyCommand(const std::string& path, const std::string& folder);

}  // namespace packer

#endif  // PACKER_VERIFY_H
