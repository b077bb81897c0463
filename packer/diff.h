// diff: what an update must carry from the old build's folder to the new
// one's, whether the updater can install it, and how it is split into
// updaters.
#ifndef PACKER_DIFF_H
#define PACKER_DIFF_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

// Splits entries, given by their sizes in packing order, into updaters that
// keep that order: each updater takes the next entries while it has room (at
// most MAX_PACKAGE_ENTRIES, each starting before PACKAGE_POSITION_LIMIT).
// Whether an entry fits depends on the bytes before it, not on its own size,
// so an updater that refuses one refuses every later one. False when an
// entry is larger than ENTRY_SIZE_BOUND, which no updater carries.
bool SplitIntoUpdaters(const std::vector<uint64_t>& sizes, std::vector<std::vector<size_t>>* parts);

struct ChangedFile {
  std::string path;     // relative to both folders, as the file system names it, "/" between parts
  std::string shown;    // for people: "\" between parts, through Printable
  std::string name;     // the entry name (code page 932, "\" between parts); "" when it has none
  bool is_new;          // else OLD holds the name, with other bytes or as no regular file
  uint64_t size;        // in NEW
  FileIdentity identity;  // in NEW, as the walk listed it: the file that is packed
  std::string problem;  // why no updater can carry it, naming the file; "" when one can
  size_t updater;       // 1 for the first updater; 0 for a file with a problem
};

struct DiffReport {
  // The files that ship, updater by updater, each updater's in packing
  // order (stored names sorted as bytes); then those that cannot, by path.
  std::vector<ChangedFile> files;
  // Per updater, indices into `files`.
  std::vector<std::vector<size_t>> updaters;
  std::vector<std::string> removed;  // files of OLD that NEW lacks, shown, by path
  size_t unchanged = 0;
  uint64_t bytes = 0;  // of the files that ship
  // Each names a file or folder and says why the change cannot ship as it is
  // (those of `files` among them); none: it can.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;  // the change ships; the maker should know these
};

// Compares the two folders file by file, links and other special files
// reported and not followed. False with the reason only when a folder itself
// cannot be read; every other fault is a problem of the report.
bool DiffFolders(const std::string& old_folder, const std::string& new_folder, DiffReport* report,
                 std::string* error);

// The path of a file in `folder` from its relative path ("/" between parts).
std::string PathIn(const std::string& folder, const std::string& relative);

// The report as one JSON object, valid whatever the names hold: text as
// JsonString writes it (the folders' bytes that are not UTF-8 as U+FFFD); a
// file's name, the removed files and every message (problem, problems,
// warnings) as people see them (the names through Printable, the messages
// through ShownLine), so that none decodes to a
// control character; name_cp932, the entry name's bytes in hex.
std::string DiffJson(const std::string& old_folder, const std::string& new_folder, const DiffReport& report);

// The diff command: prints the report as a table with a summary line, its
// problems and warnings, or as JSON; returns the exit status (failed when
// the change cannot be shipped as it is).
int DiffCommand(const std::string& old_folder, const std::string& new_folder, bool json);

}  // namespace packer

#endif  // PACKER_DIFF_H
