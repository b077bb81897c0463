#include "packer/verify.h"

#include <string.h>

#include "uninstall/uninstall_list.h"

#include "packer/layout.h"
#include "packer/names.h"

namespace packer {

namespace {

const size_t COPY_CHUNK = 1 << 20;

// Whether `size` bytes of `file` from `offset` equal `other` from its start.
bool SameContent(InputFile& file, uint64_t offset, InputFile& other, uint64_t size, bool* same, std::string* error) {
  std::vector<char> ours(size < COPY_CHUNK ? static_cast<size_t>(size) : COPY_CHUNK);
  std::vector<char> theirs(ours.size());
  *same = true;
  for (uint64_t done = 0; done < size && *same;) {
    size_t want = size - done < ours.size() ? static_cast<size_t>(size - done) : ours.size();
    if (!file.ReadAt(offset + done, ours.data(), want, error) || !other.ReadAt(done, theirs.data(), want, error)) {
      return false;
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

  // The list's lines, as the uninstaller reads them: the text ends at the
  // first NUL; a line may end in a carriage return.
  std::vector<std::string> lines;
  const std::string list_path = JoinPath(folder, UNINSTALL_LIST_NAME);
  if (KindOf(list_path) == PATH_FILE) {
    InputFile list;
    std::string text;
    if (!list.Open(list_path, error) || !ReadWhole(list, 0, static_cast<size_t>(list.size()), &text, error)) {
      return false;
    }
    report->list_found = true;
    text.resize(strnlen(text.c_str(), text.size()));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
  }

  for (const ListedEntry& entry : listing.entries) {
    const std::string name = FieldName(entry.name);
    VerifiedEntry verified = {Cp932ToDisplay(name), ENTRY_MISSING, false};
    std::vector<std::string> steps;
    if (!EntryPath(folder, name, &steps, error)) return false;
    if (KindOf(steps.back()) == PATH_FILE) {
      InputFile installed;
      bool same = false;
      if (!installed.Open(steps.back(), error)) return false;
      if (installed.size() == entry.size &&
          !SameContent(file, entry.file_offset, installed, entry.size, &same, error)) {
        return false;
      }
      verified.state = same ? ENTRY_IDENTICAL : ENTRY_DIFFERENT;
    }
    // A line of its own, or a path whose last part it is.
    for (const std::string& line : lines) {
      verified.listed = verified.listed || line == name ||
                        (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
                         line[line.size() - name.size() - 1] == '\\');
    }
    report->entries.push_back(verified);
  }
  return true;
}

}  // namespace packer
