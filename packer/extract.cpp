#include "packer/extract.h"

#include <map>
#include <memory>

#include "packer/layout.h"
#include "packer/names.h"
#include "packer/output.h"

namespace packer {

namespace {

// The folders of one extraction, each held open from its first use to the
// end, so that every name below the top is reached through held folders,
// never through a path that another program could redirect meanwhile.
class FolderTree {
 public:
  explicit FolderTree(const std::string& top) : top_(top) {}

  // The folder that holds an entry whose name has these parts (its folders,
  // then its file), opened part by part from the top; with `make`, made where
  // missing. Without `make`, null when one is missing: then nothing under it
  // can be in the way.
  bool Reach(const std::vector<std::string>& parts, bool make, HeldFolder** folder, std::string* error);
  // Closes every folder, the latest first (a subfolder before its parent),
  // and removes those made here; adds to `left` those that could not go.
  void Undo(std::vector<std::string>* left);

 private:
  std::string top_;
  std::vector<std::unique_ptr<HeldFolder>> held_;  // in the order opened
  std::map<std::string, HeldFolder*> by_parts_;    // the folder parts, each followed by '/'
};

bool FolderTree::Reach(const std::vector<std::string>& parts, bool make, HeldFolder** folder,
                       std::string* error) {
  std::string key;
  HeldFolder* at = nullptr;
  for (size_t step = 0; step < parts.size(); ++step) {
    if (step > 0) key += parts[step - 1] + "/";
    auto found = by_parts_.find(key);
    if (found != by_parts_.end()) {
      at = found->second;
      continue;
    }
    const PathKind kind = step == 0 ? KindOf(top_) : at->KindOf(parts[step - 1]);
    if (kind == PATH_MISSING && !make) {
      *folder = nullptr;
      return true;
    }
    if (kind != PATH_MISSING && kind != PATH_FOLDER) {
      *error = (step == 0 ? top_ : at->PathOf(parts[step - 1])) + " is not a folder";
      return false;
    }
    std::unique_ptr<HeldFolder> next(new HeldFolder);
    if (!(step == 0 ? next->Open(top_, make, error) : next->Open(*at, parts[step - 1], make, error))) return false;
    at = next.get();
    by_parts_[key] = at;
    held_.push_back(std::move(next));
  }
  *folder = at;
  return true;
}

void FolderTree::Undo(std::vector<std::string>* left) {
  for (size_t i = held_.size(); i-- > 0;) {
    if (!held_[i]->CloseAndUnmake()) left->push_back(held_[i]->path());
  }
  held_.clear();
  by_parts_.clear();
}

// One entry on its way into place.
struct Staged {
  HeldFolder* folder = nullptr;
  std::string name;  // in `folder`
  std::unique_ptr<OutputFile> file;
  bool placed = false;
  std::string aside;  // the file it replaces, under a name of its own until the end
};

std::string Joined(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& path : paths) joined += (joined.empty() ? "" : ", ") + path;
  return joined;
}

}  // namespace

bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error) {
  written->clear();
  PackedFile listing;
  if (!ReadPackedFile(file, &listing, error) || !UsableEntries(file, listing, error)) return false;
  const size_t count = listing.entries.size();
  std::vector<std::vector<std::string>> parts(count);
  for (size_t i = 0; i < count; ++i) {
    if (!EntryParts(FieldName(listing.entries[i].name), &parts[i], error)) return false;
  }

  // Every target first, making nothing: a refusal here leaves no trace.
  FolderTree folders(folder);
  for (size_t i = 0; i < count; ++i) {
    HeldFolder* at = nullptr;
    if (!folders.Reach(parts[i], false, &at, error)) return false;
    if (at == nullptr) continue;
    const PathKind kind = at->KindOf(parts[i].back());
    if (kind == PATH_FILE && !force) {
      *error = at->PathOf(parts[i].back()) + " exists; give --force to replace it";
      return false;
    }
    if (kind != PATH_MISSING && kind != PATH_FILE) {
      *error = at->PathOf(parts[i].back()) + " exists and is not a file";
      return false;
    }
  }

  // Each entry under a new temporary name in its own folder, flushed.
  std::vector<Staged> staged(count);
  bool ok = true;
  for (size_t i = 0; ok && i < count; ++i) {
    const ListedEntry& entry = listing.entries[i];
    Staged& one = staged[i];
    one.name = parts[i].back();
    one.file.reset(new OutputFile);
    ok = folders.Reach(parts[i], true, &one.folder, error) && one.file->Create(*one.folder, one.name, error) &&
         one.file->CopyFrom(file, entry.file_offset, entry.size, error) && one.file->Finish(error);
  }

  // Only then each into place. The names are checked again: another program
  // may have made one since. An interruption waits until all are in place or
  // all undone.
  InterruptionsWait wait;
  for (size_t i = 0; ok && i < count; ++i) {
    Staged& one = staged[i];
    const PathKind kind = one.folder->KindOf(one.name);
    if (kind == PATH_FILE && !force) {
      *error = one.folder->PathOf(one.name) + " exists; give --force to replace it";
      ok = false;
    } else if (kind == PATH_FILE) {
      ok = one.folder->SetAside(one.name, &one.aside, error);
    } else if (kind != PATH_MISSING) {
      *error = one.folder->PathOf(one.name) + " exists and is not a file";
      ok = false;
    }
    ok = ok && one.file->Place(error);
    one.placed = ok;
  }

  if (!ok) {
    // Undone in reverse: each file placed goes, each replaced one comes back,
    // then the temporary files and the folders made here.
    std::vector<std::string> left;
    for (size_t i = count; i-- > 0;) {
      Staged& one = staged[i];
      if (one.placed && !one.folder->Remove(one.name)) left.push_back(one.folder->PathOf(one.name));
      std::string ignored;
      if (!one.aside.empty() && !one.folder->Rename(one.aside, one.name, &ignored)) {
        left.push_back(one.folder->PathOf(one.aside));
      }
      if (one.file && !one.file->Discard()) left.push_back("a temporary file beside " + one.folder->PathOf(one.name));
    }
    folders.Undo(&left);
    *error += left.empty() ? "; nothing was extracted: " + folder + " is as it was"
                           : "; nothing was extracted, but undoing it left " + Joined(left);
    return false;
  }
  for (Staged& one : staged) {
    if (!one.aside.empty()) one.folder->Remove(one.aside);
    written->push_back(one.folder->PathOf(one.name));
  }
  return true;
}

int ExtractCommand(const std::string& path, const std::string& folder, bool force) {
  InputFile file;
  std::vector<std::string> written;
  std::string error;
  if (!file.Open(path, &error) || !Extract(file, folder, force, &written, &error)) return Fail(error);
  for (const std::string& written_path : written) Say("wrote " + written_path);
  return EXIT_STATUS_DONE;
}

}  // namespace packer
