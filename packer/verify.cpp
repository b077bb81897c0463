#include "packer/verify.h"

#include <stdio.h>
#include <string.h>

#include "uninstall/uninstall_list.h"

#include "packer/layout.h"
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

int VerifyCommand(const std::string& path, const std::string& folder) {
  InputFile file;
  VerifyReport report;
  std::string error;
  if (!file.Open(path, &error) || !Verify(file, folder, &report, &error)) return Fail(error);
  static const char* const STATES[] = {"identical", "different", "missing", "unreadable"};
  size_t counts[4] = {0, 0, 0, 0};
  size_t unlisted = 0;
  for (const VerifiedEntry& entry : report.entries) {
    char state[16];
    snprintf(state, sizeof state, "%-10s ", STATES[entry.state]);
    Say(state + entry.name + (entry.listed ? "" : "  (not in uninst.lst)"));
    if (entry.state == ENTRY_UNREADABLE) Complain(entry.problem);
    ++counts[entry.state];
    unlisted += entry.listed ? 0 : 1;
  }
  if (!report.list_problem.empty()) Complain(report.list_problem);
  std::string list = report.list_found           ? "uninst.lst lacks " + std::to_string(unlisted) + " of them"
                     : report.list_problem.empty() ? folder + " has no uninst.lst"
                                                   : "its uninst.lst cannot be read";
  Say(Counted(report.entries.size(), "entry", "entries") + ": " + std::to_string(counts[0]) + " identical, " +
      std::to_string(counts[1]) + " different, " + std::to_string(counts[2]) + " missing" +
      (counts[3] ? ", " + std::to_string(counts[3]) + " unreadable" : "") + "; " + list);
  return counts[0] == report.entries.size() && unlisted == 0 ? EXIT_STATUS_DONE : EXIT_STATUS_FAILED;
}

}  // namespace packer
