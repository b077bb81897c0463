#include "packer/diff.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>

#include "package/format.h"
#include "packer/layout.h"
#include "packer/name_hazards.h"
#include "packer/names.h"
#include "packer/output.h"
#include "packer/pack.h"
#include "packer/platform.h"

namespace packer {

bool SplitIntoUpdaters(const std::vector<uint64_t>& sizes, std::vector<std::vector<size_t>>* parts) {
  parts->clear();
  uint64_t bytes = 0;  // of the last part's entries
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > ENTRY_SIZE_BOUND) return false;
    // Appended, the entry starts after the others' bytes, behind one more
    // record; the others start before it.
    const uint32_t count = parts->empty() ? MAX_PACKAGE_ENTRIES : static_cast<uint32_t>(parts->back().size());
    if (count == MAX_PACKAGE_ENTRIES || PackageDataStart(count + 1) + bytes >= PACKAGE_POSITION_LIMIT) {
      parts->emplace_back();
      bytes = 0;
    }
    parts->back().push_back(i);
    bytes += sizes[i];
  }
  return true;
}

std::string PathIn(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path = JoinPath(path, relative.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

namespace {

// A relative path as people see it: "\" between its parts, and through
// Printable, so that it can only be shown, never act on the terminal.
std::string Shown(const std::string& relative) {
  std::string path = relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return PrintableName(path);
}

std::string Hex(const std::string& bytes) {
  static const char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += std::string{HEX[c >> 4], HEX[c & 15]};
  return hex;
}

// One folder, walked: everything in it by its path relative to the root.
struct Tree {
  std::string root;
  std::map<std::string, FolderItem> files;  // with the size and identity as listed
  std::set<std::string> folders;
  std::set<std::string> others;                          // links, junctions, devices: not followed
  std::map<std::u16string, std::string> folded_folders;  // filled when first needed
};

// False when the folder cannot be listed, with the problem added.
bool Walk(Tree* tree, const std::string& relative, std::vector<std::string>* problems) {
  std::vector<FolderItem> items;
  std::string error;
  if (!ListFolder(PathIn(tree->root, relative), &items, &error)) {
    problems->push_back(error);
    return false;
  }
  for (const FolderItem& item : items) {
    const std::string child = relative.empty() ? item.name : relative + "/" + item.name;
    if (item.kind == PATH_FILE) {
      tree->files[child] = item;
    } else if (item.kind == PATH_FOLDER) {
      tree->folders.insert(child);
      Walk(tree, child, problems);
    } else {
      tree->others.insert(child);
    }
  }
  return true;
}

// The name as Windows compares it, when the path has an entry name at all.
bool FoldedPath(const std::string& relative, std::u16string* folded) {
  std::string cp932;
  if (!StoredName(relative, &cp932)) return false;
  *folded = FoldedName(cp932);
  return true;
}

// Whether the old build has this folder, as Windows finds it: in any letter
// case, among others.
bool HasFolder(Tree* tree, const std::string& relative) {
  if (tree->folders.count(relative) != 0) return true;
  if (tree->folded_folders.empty()) {
    for (const std::string& folder : tree->folders) {
      std::u16string folded;
      if (FoldedPath(folder, &folded)) tree->folded_folders.emplace(folded, folder);
    }
  }
  std::u16string folded;
  return FoldedPath(relative, &folded) && tree->folded_folders.count(folded) != 0;
}

// A shipped name that Windows may take for another file of its folder through
// an 8.3 short name: the same folder of NEW, or a file of OLD that stays in
// every install, gets written instead.
void ShortNameProblems(const Tree& old_tree, const Tree& new_tree, const std::vector<size_t>& order,
                       std::vector<ChangedFile>* changed) {
  struct Other {
    std::u16string file;  // folded
    std::string cp932;
  };
  std::map<std::u16string, std::vector<Other>> by_folder;
  auto folder_and_file = [](const std::u16string& folded, std::u16string* folder, std::u16string* file) {
    const size_t slash = folded.rfind(u'\\');
    *folder = slash == std::u16string::npos ? u"" : folded.substr(0, slash);
    *file = slash == std::u16string::npos ? folded : folded.substr(slash + 1);
  };
  std::set<std::u16string> seen;
  for (const Tree* tree : {&new_tree, &old_tree}) {
    for (const auto& file : tree->files) {
      std::string cp932;
      if (!StoredName(file.first, &cp932)) continue;
      const std::u16string folded = FoldedName(cp932);
      if (!seen.insert(folded).second) continue;
      Other other = {u"", cp932};
      std::u16string folder;
      folder_and_file(folded, &folder, &other.file);
      by_folder[folder].push_back(other);
    }
  }
  for (size_t i : order) {
    ChangedFile& file = (*changed)[i];
    if (!file.problem.empty()) continue;
    std::u16string folder, name;
    folder_and_file(FoldedName(file.name), &folder, &name);
    for (const Other& other : by_folder[folder]) {
      if (other.file == name || (!IsShortFormOf(name, other.file) && !IsShortFormOf(other.file, name))) continue;
      file.problem = PathIn(new_tree.root, file.path) + ": " + ShortNameClash(file.name, other.cp932);
      break;
    }
  }
}

// What the maker should know of the names that ship: those a Western Windows
// cannot install, and those the install's uninstall list (OLD's, or, for a
// build folder, one naming its files, as the installer writes it) holds only
// inside another name, which the updater then does not list.
void NameWarnings(const Tree& old_tree, const std::string& old_list, DiffReport* report) {
  std::string list_text;
  if (!old_list.empty()) {
    InputFile list;
    std::string problem;
    if (!list.Open(old_list, &problem) ||
        !ReadWhole(list, 0, static_cast<size_t>(list.size()), &list_text, &problem)) {
      report->warnings.push_back(problem);
    }
    list_text = list_text.c_str();  // the text ends at its first NUL
  } else {
    for (const auto& file : old_tree.files) {
      std::string cp932;
      if (StoredName(file.first, &cp932)) list_text += cp932 + "\n";
    }
  }
  for (const ChangedFile& file : report->files) {
    if (file.name.empty()) continue;
    const std::string western = WesternProblem(file.name);
    if (!western.empty()) report->warnings.push_back(file.shown + ": " + western);
    const std::string inside = ListHoldsInside(list_text, file.name);
    if (!inside.empty()) {
      report->warnings.push_back(
          file.shown + ": the install's uninstall list holds this name only inside " +
          Quoted(Cp932ToDisplay(inside)) + ", so the updater will not list it and the uninstaller will not remove it");
    }
  }
}

enum Comparison { SAME_BYTES, OTHER_BYTES, UNREADABLE };

// Opens the new file as the walk listed it, then compares it with the old one
// (when there is one) byte by byte; neither is read through a link.
Comparison Compare(const std::string& old_path, const FolderItem* old_item, const std::string& new_path,
                   const FolderItem& new_item, std::string* problem) {
  InputFile fresh;
  if (!fresh.OpenListed(new_path, new_item.size, new_item.identity, problem)) return UNREADABLE;
  if (old_item == nullptr) return OTHER_BYTES;
  InputFile old;
  if (!old.OpenListed(old_path, old_item->size, old_item->identity, problem)) return UNREADABLE;
  if (old.size() != fresh.size()) return OTHER_BYTES;
  std::vector<char> a(1 << 20), b(1 << 20);
  for (uint64_t at = 0; at < fresh.size();) {
    const size_t count = fresh.size() - at < a.size() ? static_cast<size_t>(fresh.size() - at) : a.size();
    if (!old.ReadAt(at, a.data(), count, problem) || !fresh.ReadAt(at, b.data(), count, problem))
      return UNREADABLE;
    if (memcmp(a.data(), b.data(), count) != 0) return OTHER_BYTES;
    at += count;
  }
  return SAME_BYTES;
}

// Why no updater can carry the file under its name, as the rest of a
// sentence; "" when one can, with the entry name in *cp932.
std::string NameFault(Tree* old_tree, const ChangedFile& file, std::string* cp932) {
  const std::string name = "its name " + Quoted(file.shown);
  // On Linux a backslash can be part of a file's name; Windows would take it
  // for the separator of a folder.
  if (file.path.find('\\') != std::string::npos) {
    return name + " holds a backslash, which Windows takes for the separator of a folder";
  }
  if (!StoredName(file.path, cp932)) {
    return name + " cannot be converted to code page 932: " + ConversionFault(file.path) +
           "; rename the file in the new build";
  }
  const std::string problem = NameProblem(*cp932);
  if (!problem.empty()) return name + " " + problem;
  for (size_t slash = file.path.find('/'); slash != std::string::npos;
       slash = file.path.find('/', slash + 1)) {
    const std::string folder = file.path.substr(0, slash);
    if (!HasFolder(old_tree, folder)) {
      return "needs the folder " + Quoted(Shown(folder) + "\\") + ", which " + old_tree->root +
             " does not have; the updater creates no folders";
    }
  }
  std::vector<PlannedEntry> alone = {{*cp932, file.size, 0}};
  std::string error;
  if (!PlanLayout(&alone, &error)) return error;
  return "";
}

}  // namespace

bool DiffFolders(const std::string& old_folder, const std::string& new_folder, DiffReport* report,
                 std::string* error) {
  *report = DiffReport();
  Tree old_tree, new_tree;
  old_tree.root = old_folder;
  new_tree.root = new_folder;
  std::vector<std::string> problems;
  if (!Walk(&old_tree, "", &problems) || !Walk(&new_tree, "", &problems)) {
    *error = problems.back();
    return false;
  }
  // The install folder's uninstall list belongs to the player's install (the
  // installer writes it, the update extends it): a copy of an installed game
  // holds one, a build folder not. It is never compared, and never shipped.
  std::vector<std::string> lists_left_out;
  std::string old_list;  // the path of OLD's list, when it has one
  for (Tree* tree : {&old_tree, &new_tree}) {
    for (auto file = tree->files.begin(); file != tree->files.end();) {
      if (FoldedName(file->first) != FoldedName(UNINSTALL_LIST_NAME)) {
        ++file;
        continue;
      }
      if (tree == &old_tree) old_list = PathIn(tree->root, file->first);
      lists_left_out.push_back(PathIn(tree->root, file->first));
      file = tree->files.erase(file);
    }
  }

  // Each new file against the old one of its name; failing that, of a name
  // that Windows takes for the same (another letter case).
  std::map<std::string, std::string> old_of;
  std::set<std::string> matched;
  for (const auto& file : new_tree.files) {
    if (old_tree.files.count(file.first) != 0) {
      old_of[file.first] = file.first;
      matched.insert(file.first);
    }
  }
  std::map<std::u16string, std::string> old_by_fold;
  for (const auto& file : old_tree.files) {
    std::u16string folded;
    if (matched.count(file.first) == 0 && FoldedPath(file.first, &folded))
      old_by_fold.emplace(folded, file.first);
  }
  for (const auto& file : new_tree.files) {
    std::u16string folded;
    if (old_of.count(file.first) != 0 || old_by_fold.empty() || !FoldedPath(file.first, &folded)) continue;
    auto old = old_by_fold.find(folded);
    if (old != old_by_fold.end() && matched.insert(old->second).second) old_of[file.first] = old->second;
  }

  std::vector<ChangedFile> changed;
  std::set<std::string> folders_with_files;
  for (const auto& listed : new_tree.files) {
    const std::string& relative = listed.first;
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
      folders_with_files.insert(relative.substr(0, slash));
    }
    ChangedFile file = {relative, Shown(relative), "", true, listed.second.size, listed.second.identity, "", 0};
    const std::string new_path = PathIn(new_folder, relative);
    auto old = old_of.find(relative);
    std::string problem;
    Comparison comparison =
        old == old_of.end()
            ? Compare("", nullptr, new_path, listed.second, &problem)
            : Compare(PathIn(old_folder, old->second), &old_tree.files[old->second], new_path, listed.second, &problem);
    if (comparison == SAME_BYTES) {
      ++report->unchanged;
      continue;
    }
    file.is_new =
        old == old_of.end() && old_tree.others.count(relative) == 0 && old_tree.folders.count(relative) == 0;
    if (comparison == UNREADABLE) {
      file.problem = problem;
    } else if (old == old_of.end() && HasFolder(&old_tree, relative)) {
      file.is_new = false;
      file.problem = new_path + ": " + old_folder +
                     " has a folder of this name, which the updater cannot replace by a file";
    } else {
      problem = NameFault(&old_tree, file, &file.name);
      if (!problem.empty()) file.problem = new_path + ": " + problem;
    }
    if (!file.problem.empty()) file.name.clear();
    changed.push_back(file);
  }

  // Names that the update would trip over together: the same file twice
  // (letter case on Linux), or a file that another takes for its folder.
  std::vector<size_t> order;
  for (size_t i = 0; i < changed.size(); ++i) {
    if (changed[i].problem.empty()) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return changed[a].name < changed[b].name; });
  std::map<std::u16string, size_t> by_fold;
  std::vector<std::u16string> folded(changed.size());
  for (size_t i : order) {
    folded[i] = FoldedName(changed[i].name);
    auto first = by_fold.emplace(folded[i], i);
    if (!first.second) {
      changed[i].problem = PathIn(new_folder, changed[i].path) + ": " +
                           DuplicateProblem({changed[first.first->second].name, changed[i].name});
    }
  }
  for (size_t i : order) {
    for (size_t at = 0; changed[i].problem.empty() && at < folded[i].size(); ++at) {
      auto folder = folded[i][at] == u'\\' ? by_fold.find(folded[i].substr(0, at)) : by_fold.end();
      if (folder != by_fold.end()) {
        changed[i].problem = PathIn(new_folder, changed[i].path) + ": " +
                             DuplicateProblem({changed[folder->second].name, changed[i].name});
      }
    }
  }

  ShortNameProblems(old_tree, new_tree, order, &changed);

  // What ships, split into updaters, each in packing order; then the rest.
  std::vector<size_t> shipped;
  std::vector<uint64_t> sizes;
  for (size_t i : order) {
    if (changed[i].problem.empty()) {
      shipped.push_back(i);
      sizes.push_back(changed[i].size);
    }
  }
  std::vector<std::vector<size_t>> parts;
  SplitIntoUpdaters(sizes, &parts);  // every size passed PlanLayout's bound
  for (size_t part = 0; part < parts.size(); ++part) {
    report->updaters.emplace_back();
    for (size_t index : parts[part]) {
      ChangedFile& file = changed[shipped[index]];
      file.updater = part + 1;
      report->updaters.back().push_back(report->files.size());
      report->files.push_back(file);
      report->bytes += file.size;
    }
  }
  for (const ChangedFile& file : changed) {
    if (file.problem.empty()) continue;
    report->files.push_back(file);
    report->files.back().name.clear();
  }

  // Everything in the way, and what the maker should know.
  for (const std::string& list : lists_left_out) {
    report->warnings.push_back(list + ": the install's uninstall list, which the update extends: not compared, never shipped");
  }
  for (const std::string& other : new_tree.others) {
    problems.push_back(
        PathIn(new_folder, other) +
        ": a link or another special file, not followed; no updater carries it: put the file itself "
        "there, or remove it");
  }
  for (const ChangedFile& file : report->files) {
    if (!file.problem.empty()) problems.push_back(file.problem);
  }
  report->problems = problems;
  NameWarnings(old_tree, old_list, report);
  for (const std::string& other : old_tree.others) {
    report->warnings.push_back(
        PathIn(old_folder, other) +
        ": a link or another special file, not followed: nothing was compared with it");
  }
  for (const std::string& folder : new_tree.folders) {
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash);
    if (folders_with_files.count(folder) == 0 && !HasFolder(&old_tree, folder) &&
        (parent.empty() || HasFolder(&old_tree, parent))) {
      report->warnings.push_back(PathIn(new_folder, folder) +
                                 ": a new folder without files; the updater creates no folders, so players' "
                                 "installs will not have it");
    }
  }
  for (const auto& file : old_tree.files) {
    if (matched.count(file.first) == 0) report->removed.push_back(Shown(file.first));
  }
  if (!report->removed.empty()) {
    const size_t count = report->removed.size();
    report->warnings.push_back(Counted(count, "file", "files") + " of " + old_folder +
                               (count == 1 ? " is" : " are") + " not in " + new_folder +
                               ": the updater cannot delete files, so " +
                               (count == 1 ? "it stays" : "they stay") + " in every player's install");
  }
  return true;
}

std::string DiffJson(const std::string& old_folder, const std::string& new_folder, const DiffReport& report) {
  // Messages as the terminal shows them: a program that prints a decoded
  // message gets no control character from a name in it.
  auto message = [](const std::string& text) { return JsonString(ShownLine(text)); };
  auto list = [](const std::vector<std::string>& items, bool messages) {
    std::string json = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      json += (i ? ", " : "") + JsonString(messages ? ShownLine(items[i]) : items[i]);
    }
    return json + "]";
  };
  std::string json = "{\"old\": " + JsonString(old_folder) + ", \"new\": " + JsonString(new_folder) +
                     ", \"shippable\": " + (report.problems.empty() ? "true" : "false") +
                     ", \"updaters\": " + std::to_string(report.updaters.size()) +
                     ", \"bytes\": " + std::to_string(report.bytes) +
                     ", \"unchanged\": " + std::to_string(report.unchanged) + ", \"files\": [";
  for (size_t i = 0; i < report.files.size(); ++i) {
    const ChangedFile& file = report.files[i];
    json += std::string(i ? ", " : "") + "{\"name\": " + JsonString(file.shown) +
            ", \"name_cp932\": " + (file.name.empty() ? "null" : "\"" + Hex(file.name) + "\"") +
            ", \"state\": " + (file.is_new ? "\"new\"" : "\"changed\"") +
            ", \"size\": " + std::to_string(file.size) +
            ", \"updater\": " + (file.updater ? std::to_string(file.updater) : "null") +
            ", \"problem\": " + (file.problem.empty() ? "null" : message(file.problem)) + "}";
  }
  return json + "], \"removed\": " + list(report.removed, false) + ", \"problems\": " +
         list(report.problems, true) + ", \"warnings\": " + list(report.warnings, true) + "}\n";
}

int DiffCommand(const std::string& old_folder, const std::string& new_folder, bool json) {
  DiffReport report;
  std::string error;
  if (!DiffFolders(old_folder, new_folder, &report, &error)) return Fail(error);
  const int status = report.problems.empty() ? EXIT_STATUS_DONE : EXIT_STATUS_FAILED;
  if (json) {
    PrintOut(DiffJson(old_folder, new_folder, report));
    return status;
  }
  size_t added = 0;
  for (const ChangedFile& file : report.files) added += file.is_new ? 1 : 0;
  if (!report.files.empty() || !report.removed.empty()) {
    char line[64];
    snprintf(line, sizeof line, "%-8s %15s %7s  ", "change", "size", "updater");
    Say(line + std::string("name"));
    for (const ChangedFile& file : report.files) {
      snprintf(line, sizeof line, "%-8s %15s %7s  ", file.is_new ? "new" : "changed", WithThousands(file.size).c_str(),
               file.updater ? std::to_string(file.updater).c_str() : "-");
      Say(line + AlreadyShown(file.shown));
    }
    for (const std::string& removed : report.removed) {
      snprintf(line, sizeof line, "%-8s %15s %7s  ", "removed", "", "");
      Say(line + AlreadyShown(removed));
    }
  }
  for (const std::string& problem : report.problems) Complain(problem);
  for (const std::string& warning : report.warnings) Complain("warning: " + warning);
  if (report.files.empty() && report.removed.empty() && report.problems.empty()) {
    Say("no differences: " + old_folder + " and " + new_folder + " hold the same files");
    return EXIT_STATUS_DONE;
  }
  std::string summary = std::to_string(added) + " new, " + std::to_string(report.files.size() - added) +
                        " changed, " + std::to_string(report.removed.size()) + " removed, " +
                        std::to_string(report.unchanged) + " unchanged: ";
  if (!report.problems.empty()) {
    summary += "cannot be shipped (" + Counted(report.problems.size(), "problem", "problems") + ")";
  } else if (report.updaters.empty()) {
    summary += "nothing to ship";
  } else {
    summary += Counted(report.bytes, "byte", "bytes") + " to ship in " +
               Counted(report.updaters.size(), "updater", "updaters");
  }
  Say(summary);
  return status;
}

}  // namespace packer
