// The package's layout as the packer writes it, and the reading of a packed
// file's header and directory. Files are reached through the platform layer
// (platform.h) only.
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

// ---- reading packed files

// `size` bytes of `file` from `offset`.
bool ReadWhole(InputFile& file, uint64_t offset, size_t size, std::string* bytes, std::string* error);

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

// The entries of a listing whose names pass the updater's check and whose
// bytes lie in the file; false with the first that does not.
bool UsableEntries(const Listing& listing, uint64_t data_limit, std::string* error);

}  // namespace packer

#endif  // PACKER_LAYOUT_H
