#include "packer/extract.h"

#include "packer/layout.h"
#include "packer/names.h"

namespace packer {

bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error) {
  written->clear();
  PackedFile listing;
  if (!ReadPackedFile(file, &listing, error) || !UsableEntries(listing, error)) return false;

  // Every target first: nothing is written unless all of them can be.
  PathKind folder_kind = KindOf(folder);
  if (folder_kind != PATH_MISSING && folder_kind != PATH_FOLDER) {
    *error = folder + " is not a folder";
    return false;
  }
  std::vector<std::vector<std::string>> paths;
  for (const ListedEntry& entry : listing.entries) {
    std::vector<std::string> steps;
    if (!EntryPath(folder, FieldName(entry.name), &steps, error)) return false;
    // Folders on the way must be real folders (not links that lead elsewhere).
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      PathKind kind = KindOf(steps[i]);
      if (kind != PATH_MISSING && kind != PATH_FOLDER) {
        *error = steps[i] + " is not a folder";
        return false;
      }
    }
    PathKind kind = KindOf(steps.back());
    if (kind == PATH_FILE && !force) {
      *error = steps.back() + " exists; give --force to replace it";
      return false;
    }
    if (kind != PATH_MISSING && kind != PATH_FILE) {
      *error = steps.back() + " exists and is not a file";
      return false;
    }
    paths.push_back(steps);
  }

  if (folder_kind == PATH_MISSING && !MakeFolder(folder, error)) return false;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const std::vector<std::string>& steps = paths[i];
    for (size_t step = 0; step + 1 < steps.size(); ++step) {
      if (KindOf(steps[step]) == PATH_MISSING && !MakeFolder(steps[step], error)) return false;
    }
    OutputFile out;
    const ListedEntry& entry = listing.entries[i];
    if (!out.Create(steps.back(), error) || !out.CopyFrom(file, entry.file_offset, entry.size, error) ||
        !out.Commit(force, error)) {
      return false;
    }
    written->push_back(steps.back());
  }
  return true;
}

}  // namespace packer
