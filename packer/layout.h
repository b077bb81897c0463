// The maker's packing step and the inspection of packed updaters: names, the
// package layout, the checks of the program and of the package, list, check,
// extract and verify. Files are reached through the platform layer
// (platform.h) only; the command line lives apart (main.cpp), so
// that tests can call all of this directly.
#ifndef PACKER_LAYOUT_H
#define PACKER_LAYOUT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

// The updater positions with a signed 32-bit seek: an entry's first byte must
// lie below this file offset.
const uint64_t ENTRY_POSITION_LIMIT = 0x80000000u;
// The updater holds an entry whole in memory. Measured under Wine
// (bench/entry_bound.sh), 1874 MiB install with its large-address-aware flag
// and 1072 MiB without it; 1 GiB installs with room to spare on both.
const uint64_t ENTRY_SIZE_BOUND = 1u << 30;
const uint32_t DIRECTORY_OFFSET = 65536 + 16;
// Where the build leaves the updater program, for messages.
extern const char UPDATER_PROGRAM_HINT[];

// A count with thousands separated by commas, for messages.
std::string WithThousands(uint64_t value);

// ---- names

// A code page 932 name as UTF-8 for showing; bytes that do not convert are
// shown as \xNN.
std::string Cp932ToDisplay(const std::string& cp932);
// The name field as shown to the maker: the bytes up to the NUL (or all 16).
std::string FieldToDisplay(const char field[16]);
// Why a code page 932 name cannot go into a package, or "" when it can: its
// length, the updater's own test of the 16-byte field, and the uninstall list,
// which an entry must not replace.
std::string NameProblem(const std::string& cp932);
// The name as Windows compares names: letter case ignored (A-Z, the
// full-width, Greek and Cyrillic letters, the Roman numerals) and "/" taken
// for "\". Two names that fold alike are one file.
std::string FoldedName(const std::string& cp932);
// The folder part of a name with its last separator ("data\"), or "".
std::string FolderOfName(const std::string& cp932);

// "NAME=PATH" names the entry NAME; a plain PATH takes the file's base name.
// The name is split off at the first '=', so a path that holds '=' needs a name.
struct EntryArgument {
  std::string name;  // UTF-8, as given
  std::string path;
};
EntryArgument ParseEntryArgument(const std::string& argument);

// ---- the layout

struct PlannedEntry {
  std::string name;  // code page 932, "\" as the separator
  uint64_t size;
  uint32_t offset;  // from the start of the data area
};

// Lays the entries out back to back in the order given, the first at offset
// 0. False with the problem in *error when an entry is larger than
// ENTRY_SIZE_BOUND or would start at ENTRY_POSITION_LIMIT or beyond.
bool PlanLayout(std::vector<PlannedEntry>* entries, std::string* error);

// The package header and directory for planned entries, as stored in the file.
std::string BuildDirectory(const std::vector<PlannedEntry>& entries);

// ---- packing

struct PackRequest {
  std::string output;
  std::string program;
  std::vector<EntryArgument> entries;
};

struct PackSummary {
  size_t entries = 0;
  uint64_t entry_bytes = 0;
  uint64_t output_size = 0;
  uint64_t program_size = 0;
  std::vector<std::string> warnings;  // the package is made; the maker should know these
};

// Writes program + zero padding to 65536 + header + directory + entry data to
// request.output, through a temporary file in the output's folder that is
// renamed into place. On failure returns false with the problem in *error,
// and no output or temporary file is left behind.
bool Pack(const PackRequest& request, PackSummary* summary, std::string* error);

// ---- reading packed files

struct ListedEntry {
  char name[16];  // the field as stored
  uint32_t offset;
  uint32_t size;
  uint64_t file_offset;  // data area start + offset
};
struct Listing {
  uint64_t file_size;
  bool signature_matches;
  uint32_t entry_count;
  uint64_t data_start;
  std::vector<ListedEntry> entries;
};

// Reads the header and directory. False with the problem in *error when the
// file is too short for the header, announces more than 16 entries or has
// its directory cut short.
bool ReadListing(InputFile& file, Listing* listing, std::string* error);

// The listing as JSON, names in UTF-8.
std::string ListingJson(const std::string& path, const Listing& listing);

struct CheckReport {
  std::vector<std::string> problems;  // empty: the updater can install the package
  std::string signature;              // what the file says of a code signature
  uint32_t entry_count = 0;
};
// Every way in which `file` is not a packed updater that installs; also
// whether it carries a code signature at its end (a signature anywhere else
// was made before packing and no longer holds: a problem).
CheckReport CheckPackedFile(InputFile& file);

// Writes each entry under `folder` (made if missing), in subfolders as its
// name says, never outside it. An existing file is replaced only with
// `force`. Before anything is written every entry is checked: on failure
// nothing is written. `written` receives the paths, in directory order.
bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error);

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

#endif  // PACKER_LAYOUT_H
