// The package's layout as the packer writes it, and the reading of a packed
// file's header and directory as the updater reads them. Every fact of the
// format comes from package/format.h; whether the updater installs a package
// is its own answer (CheckPackage). Files are reached through the platform
// layer (platform.h) only.
#ifndef PACKER_LAYOUT_H
#define PACKER_LAYOUT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package/check_value.h"
#include "package/format.h"
#include "packer/platform.h"

namespace packer {

// The updater holds an entry whole in memory. Measured under Wine
// (bench/entry_bound.sh), 1874 MiB install with its large-address-aware flag
// and 1072 MiB without it; 1 GiB installs with room to spare on both. A
// makers' rule: the updater itself does not bound an entry.
const uint64_t ENTRY_SIZE_BOUND = 1u << 30;

// Why an entry cannot start at PACKAGE_POSITION_LIMIT or beyond, and what to
// do: the rest of a sentence.
extern const std::string POSITION_LIMIT_PROBLEM;

// ---- the layout

struct PlannedEntry {
  std::string name;  // code page 932, "\" as the separator
  uint64_t size;
  uint32_t offset;  // from the start of the data area
};

// Lays the entries out back to back in the order given, the first at offset
// 0. False with the problem in *error when an entry is larger than
// ENTRY_SIZE_BOUND or would start at PACKAGE_POSITION_LIMIT or beyond.
bool PlanLayout(std::vector<PlannedEntry>* entries, std::string* error);

// The header and directory for planned entries (at most MAX_PACKAGE_ENTRIES
// of them), and their bytes as stored in the file.
PackageHead BuildHead(const std::vector<PlannedEntry>& entries);
std::string BuildDirectory(const std::vector<PlannedEntry>& entries);

// ---- reading packed files

// `size` bytes of `file` from `offset`.
bool ReadWhole(InputFile& file, uint64_t offset, size_t size, std::string* bytes, std::string* error);

// The check value (Crc32) of `size` bytes of `file` from `offset`, read in steps.
bool DataCheck(InputFile& file, uint64_t offset, uint64_t size, uint32_t* check, std::string* error);

struct ListedEntry {
  char name[16];  // the field as stored
  uint32_t offset;
  uint32_t size;
  uint64_t file_offset;  // data area start + offset
};

// A packed file's header and directory, read as the updater reads them, and
// the updater's own decision on them.
struct PackedFile {
  std::string path;
  uint64_t file_size = 0;
  // The size as the updater takes it: the low 32 bits.
  uint32_t updater_file_size = 0;
  PackageHead head;         // zero past head_bytes
  uint32_t head_bytes = 0;  // the header, then as much of the directory as the file holds
  PackageVerdict updater = {PACKAGE_NO_HEADER, 0, ENTRY_NAME_OK};  // CheckPackage's answer
  // The check block before the package, when the file carries one (a packer
  // before it wrote none); CheckPackage has held the head to it.
  bool checked = false;
  PackageCheckBlock check = {};
  bool signature_matches = false;
  uint32_t entry_count = 0;  // as announced
  uint64_t data_start = 0;
  // The records, once the header, the count and the directory pass: the
  // updater then judges each entry on its own.
  std::vector<ListedEntry> entries;
};

// Whether the updater's answer concerns the whole directory (nothing to
// list), rather than one entry.
bool RefusesDirectory(const PackageVerdict& verdict);

// Reads the header and the directory into packed->head, as much of them as
// the file holds, and asks CheckPackage. False only when the file cannot be
// read.
bool ReadPackedFile(InputFile& file, PackedFile* packed, std::string* error);

// The updater's answer on record `index` alone, as if it were the only one:
// CheckPackage on a directory of that record, its offset moved so that its
// bytes lie where they lie. Every entry gets its own answer, not only the
// first that fails.
PackageVerdict EntryVerdict(const PackedFile& packed, uint32_t index);

// Why the updater refuses the package, as one line that says what to do;
// "" when it installs it. Faults of the whole file name the file; faults of
// an entry start with "entry N".
std::string VerdictProblem(const PackedFile& packed, const PackageVerdict& verdict);

// Whether entry `index`'s bytes in `file` match the check value they were
// packed with, as the updater finds while it reads them; always so in a file
// without a check block. False only when the file cannot be read.
bool EntryIntact(InputFile& file, const PackedFile& packed, uint32_t index, bool* intact, std::string* error);

// For extract and verify: false with the problem when the updater refuses
// the package (an entry's damaged bytes among the reasons, as it would find
// them), or when two entries name one file.
bool UsableEntries(InputFile& file, const PackedFile& packed, std::string* error);

}  // namespace packer

#endif  // PACKER_LAYOUT_H
