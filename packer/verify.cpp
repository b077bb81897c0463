#include "packer/verify.h"

#include <string.h>

#include "uninstall/uninstall_list.h"

#include "packer/layout.h"
#include "packer/names.h"

namespace packer {

namespace {

const size_t COPY_CHUNK = 1 << 20;

// Whether `size` bytes of `file` from `offset` equal `installed` from its
// start. False with the reason in *error when the packed file cannot be read;
// *unreadable receives why the installed one cannot.
bool SameContent(InputFile& file, uint64_t offset, InputFile& installed, uint64_t size, bool* same,
                 std::string* unreadable, std::string* error) {
  std::vector<char> ours(size < COPY_CHUNK ? static_cast<size_t>(size) : COPY_CHUNK);
  std::vector<char> theirs(ours.size());
  *same = true;
  for (uint64_t done = 0; done < size && *same;) {
    size_t want = size - done < ours.size() ? static_cast<size_t>(size - done) : ours.size();
    if (!file.ReadAt(offset + done, ours.data(), want, error)) return false;
    if (!installed.ReadAt(done, theirs.data(), want, unreadable)) {
      *same = false;
      return true;
    }
    *same = memcmp(ours.data(), theirs.data(), want) == 0;
    done += want;
  }
  return true;
}

}  // namespace

bool Verify(InputFile& file, const std::string& folder, VerifyReport* report, std::string* error) {
  *report = VerifyReport();
  PackedFile listing;
  if (!ReadPackedFile(file, &listing, error) || !UsableEntries(listing, error)) return false;
  if (KindOf(folder) != PATH_FOLDER) {
    *error = folder + " is not a folder";
    return false;
  }

  // The list's text, which ends at its first NUL (c_str() stops there).
  std::string list_text;
  const std::string list_path = JoinPath(folder, UNINSTALL_LIST_NAME);
  if (KindOf(list_path) != PATH_MISSING) {
    InputFile list;
    std::string problem;
    if (list.Open(list_path, &problem) && ReadWhole(list, 0, static_cast<size_t>(list.size()), &list_text, &problem)) {
      report->list_found = true;
    } else {
      report->list_problem = problem;
      list_text.clear();
    }
  }

  for (const ListedEntry& entry : listing.entries) {
    const std::string name = FieldName(entry.name);
    VerifiedEntry verified = {Cp932ToDisplay(name), ENTRY_MISSING, false, ""};
    std::vector<std::string> steps;
    if (!EntryPath(folder, name, &steps, error)) return false;
    if (KindOf(steps.back()) != PATH_MISSING) {
      InputFile installed;
      bool same = false;
      if (!installed.Open(steps.back(), &verified.problem)) {
        verified.state = ENTRY_UNREADABLE;
      } else {
        if (installed.size() == entry.size &&
            !SameContent(file, entry.file_offset, installed, entry.size, &same, &verified.problem, error)) {
          return false;
        }
        verified.state = !verified.problem.empty() ? ENTRY_UNREADABLE : same ? ENTRY_IDENTICAL : ENTRY_DIFFERENT;
      }
    }
    verified.listed = report->list_found && ListTextNames(list_text.c_str(), name.c_str());
    report->entries.push_back(verified);
  }
  return true;
}

}  // namespace packer
