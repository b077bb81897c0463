#include "packer/verify.h"

#include <stdio.h>
#include <string.h>

#include "uninstall/uninstall_list.h"

#include "packer/layout.h"
#include "packer/name_hazards.h"
#include "packer/names.h"
#include "packer/output.h"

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

// The longest line kept whole to tell how the list holds a name; a longer
// one is no name and no path, so a name in it is held inside it.
const size_t LONGEST_LINE = 64 * 1024;

// Which of `names` the list's text (its bytes before the first NUL) holds,
// as the updater decides it, read in steps that overlap by a name's length
// less one: a list of any size takes little memory. `inside` gets, for each
// name the list holds only inside longer lines, the first such line (cut to
// LONGEST_LINE); "" for the others.
bool ListedNames(InputFile& list, const std::vector<std::string>& names, std::vector<bool>* listed,
                 std::vector<std::string>* inside, std::string* error) {
  listed->assign(names.size(), false);
  inside->assign(names.size(), std::string());
  std::vector<bool> own_line(names.size(), false);
  std::string line;  // the line being read, up to LONGEST_LINE bytes
  bool line_cut = false;
  // A whole line: whether it lists a name itself, or holds it inside.
  auto take_line = [&]() {
    for (size_t i = 0; i < names.size(); ++i) {
      if (own_line[i] || names[i].empty() || line.find(names[i]) == std::string::npos) continue;
      const std::string held = line_cut ? std::string() : ListHoldsInside(line, names[i]);
      if (!line_cut && held.empty()) {
        own_line[i] = true;
      } else if ((*inside)[i].empty()) {
        (*inside)[i] = line_cut ? line + "..." : held;
      }
    }
    line.clear();
    line_cut = false;
  };
  size_t keep = 0;
  for (const std::string& name : names) keep = name.size() > keep ? name.size() : keep;
  keep = keep > 0 ? keep - 1 : 0;
  std::string window, chunk;
  for (uint64_t at = 0; at < list.size();) {
    const size_t want = list.size() - at < COPY_CHUNK ? static_cast<size_t>(list.size() - at) : COPY_CHUNK;
    if (!ReadWhole(list, at, want, &chunk, error)) return false;
    at += want;
    const size_t nul = chunk.find('\0');
    if (nul != std::string::npos) chunk.resize(nul);
    window += chunk;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!(*listed)[i]) (*listed)[i] = ListTextNames(window.c_str(), names[i].c_str());
    }
    for (const char byte : chunk) {
      if (byte == '\n') {
        take_line();
      } else if (line.size() < LONGEST_LINE) {
        line += byte;
      } else {
        line_cut = true;
      }
    }
    if (nul != std::string::npos) break;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
  take_line();
  // An empty text names only the empty name, as the updater decides it too.
  for (size_t i = 0; i < names.size(); ++i) {
    (*listed)[i] = (*listed)[i] || names[i].empty();
    if (own_line[i]) (*inside)[i].clear();
    // Held, yet in no line kept whole: past the start of a line too long to
    // be a name or a path.
    if ((*listed)[i] && !own_line[i] && (*inside)[i].empty() && !names[i].empty()) {
      (*inside)[i] = "a line of more than " + std::to_string(LONGEST_LINE) + " bytes";
    }
  }
  return true;
}

}  // namespace

bool Verify(InputFile& file, const std::string& folder, VerifyReport* report, std::string* error) {
  *report = VerifyReport();
  PackedFile listing;
  if (!ReadPackedFile(file, &listing, error) || !UsableEntries(file, listing, error)) return false;
  if (KindOf(folder) != PATH_FOLDER) {
    *error = folder + " is not a folder";
    return false;
  }

  // Which names the list holds, its text read in steps.
  std::vector<std::string> names;
  for (const ListedEntry& entry : listing.entries) names.push_back(FieldName(entry.name));
  std::vector<bool> listed(names.size(), false);
  std::vector<std::string> inside(names.size());
  const std::string list_path = JoinPath(folder, UNINSTALL_LIST_NAME);
  if (KindOf(list_path) != PATH_MISSING) {
    InputFile list;
    std::string problem;
    if (list.Open(list_path, &problem) && ListedNames(list, names, &listed, &inside, &problem)) {
      report->list_found = true;
    } else {
      report->list_problem = problem;
      listed.assign(names.size(), false);
    }
  }

  for (size_t index = 0; index < listing.entries.size(); ++index) {
    const ListedEntry& entry = listing.entries[index];
    const std::string& name = names[index];
    VerifiedEntry verified = {Cp932ToDisplay(name), ENTRY_MISSING, false, "", ""};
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
    verified.listed = report->list_found && listed[index];
    if (verified.listed && !inside[index].empty()) verified.listed_inside = Cp932ToDisplay(inside[index]);
    report->entries.push_back(verified);
  }
  return true;
}

int VerifyCommand(const std::string& path, const std::string& folder) {
  InputFile file;
  VerifyReport report;
  std::string error;
  if (!file.Open(path, &error) || !Verify(file, folder, &report, &error)) return Fail(error);
  static const char* const STATES[] = {"identical", "different", "missing", "unreadable"};
  size_t counts[4] = {0, 0, 0, 0};
  size_t unlisted = 0;
  size_t inside = 0;
  for (const VerifiedEntry& entry : report.entries) {
    char state[16];
    snprintf(state, sizeof state, "%-10s ", STATES[entry.state]);
    Say(state + AlreadyShown(entry.name) +
        (!entry.listed                ? "  (not in uninst.lst)"
         : entry.listed_inside.empty() ? ""
                                       : "  (in uninst.lst only inside another name)"));
    if (entry.state == ENTRY_UNREADABLE) Complain(entry.problem);
    if (!entry.listed_inside.empty()) {
      Complain("warning: " + AlreadyShown(entry.name) + ": uninst.lst holds it only inside " +
               Quoted(entry.listed_inside) +
               ", which the updater takes for it: the uninstaller will not remove the file");
    }
    ++counts[entry.state];
    unlisted += entry.listed ? 0 : 1;
    inside += entry.listed_inside.empty() ? 0 : 1;
  }
  if (!report.list_problem.empty()) Complain(report.list_problem);
  std::string list = report.list_found           ? "uninst.lst lacks " + std::to_string(unlisted) + " of them" +
                                                 (inside ? " and holds " + std::to_string(inside) +
                                                               " only inside other names" : "")
                     : report.list_problem.empty() ? folder + " has no uninst.lst"
                                                   : "its uninst.lst cannot be read";
  Say(Counted(report.entries.size(), "entry", "entries") + ": " + std::to_string(counts[0]) + " identical, " +
      std::to_string(counts[1]) + " different, " + std::to_string(counts[2]) + " missing" +
      (counts[3] ? ", " + std::to_string(counts[3]) + " unreadable" : "") + "; " + list);
  return counts[0] == report.entries.size() && unlisted == 0 ? EXIT_STATUS_DONE : EXIT_STATUS_FAILED;
}

}  // namespace packer
