#include "packer/layout.h"

#include <string.h>

#include "package/entry_name.h"
#include "package/package.h"
#include "packer/names.h"

namespace packer {

namespace {

void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool ReadWhole(InputFile& file, uint64_t offset, size_t size, std::string* bytes, std::string* error) {
  bytes->assign(size, '\0');
  return size == 0 || file.ReadAt(offset, &(*bytes)[0], size, error);
}

// The entries of a listing whose names pass the updater's check and whose
// bytes lie in the file; false with the first that does not.
bool UsableEntries(const Listing& listing, uint64_t data_limit, std::string* error) {
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    std::string which = "entry " + std::to_string(i) + " " + Quoted(FieldToDisplay(entry.name));
    std::string fault = FaultText(entry.name);
    if (!fault.empty()) {
      *error = which + ": its name " + fault;
      return false;
    }
    if (entry.file_offset + entry.size > data_limit) {
      *error = which + " runs past the end of the file";
      return false;
    }
    names.push_back(FieldName(entry.name));
  }
  *error = DuplicateProblem(names);
  return error->empty();
}

// ---- the layout

bool PlanLayout(std::vector<PlannedEntry>* entries, std::string* error) {
  uint64_t data_start = DIRECTORY_OFFSET + sizeof(PackFileEntry) * entries->size();
  uint64_t offset = 0;
  for (PlannedEntry& entry : *entries) {
    std::string shown = Quoted(Cp932ToDisplay(entry.name));
    if (entry.size > ENTRY_SIZE_BOUND) {
      *error = "entry " + shown + " is " + WithThousands(entry.size) + " bytes; the updater holds an entry " +
               "whole in memory, and an entry may hold at most " + WithThousands(ENTRY_SIZE_BOUND) +
               " bytes (1 GiB): split it";
      return false;
    }
    if (data_start + offset >= ENTRY_POSITION_LIMIT) {
      *error = "entry " + shown + " would start at file offset " + std::to_string(data_start + offset) +
               "; the updater reaches only offsets below " + std::to_string(ENTRY_POSITION_LIMIT);
      return false;
    }
    entry.offset = static_cast<uint32_t>(offset);
    offset += entry.size;
  }
  return true;
}

std::string BuildDirectory(const std::vector<PlannedEntry>& entries) {
  std::string bytes(PACKAGE_SIGNATURE, sizeof(PackFileHeader::signature));
  PutU32(&bytes, static_cast<uint32_t>(entries.size()));
  for (const PlannedEntry& entry : entries) {
    bytes += NameFieldOf(entry.name);
    PutU32(&bytes, entry.offset);
    PutU32(&bytes, static_cast<uint32_t>(entry.size));
    bytes.append(sizeof(PackFileEntry::reserved), '\0');
  }
  return bytes;
}

// ---- reading packed files

bool ReadListing(InputFile& file, Listing* listing, std::string* error) {
  *listing = Listing();
  listing->file_size = file.size();
  unsigned char header[sizeof(PackFileHeader)];
  if (file.size() < DIRECTORY_OFFSET) {
    *error = file.path() + " is " + std::to_string(listing->file_size) +
             " bytes, too short for a package header at offset " + std::to_string(PACKAGE_OFFSET);
    return false;
  }
  if (!file.ReadAt(PACKAGE_OFFSET, header, sizeof header, error)) return false;
  listing->signature_matches = memcmp(header, PACKAGE_SIGNATURE, sizeof(PackFileHeader::signature)) == 0;
  listing->entry_count = GetU32(header + 12);
  if (listing->entry_count > MAX_PACKAGE_ENTRIES) {
    *error = file.path() + " announces " + std::to_string(listing->entry_count) +
             " entries; the updater refuses more than " + std::to_string(MAX_PACKAGE_ENTRIES);
    return false;
  }
  const size_t directory_size = sizeof(PackFileEntry) * listing->entry_count;
  listing->data_start = DIRECTORY_OFFSET + directory_size;
  if (listing->data_start > file.size()) {
    *error = file.path() + ": the directory of " + std::to_string(listing->entry_count) +
             " entries runs past the end of the file";
    return false;
  }
  std::string directory;
  if (!ReadWhole(file, DIRECTORY_OFFSET, directory_size, &directory, error)) return false;
  for (uint32_t i = 0; i < listing->entry_count; ++i) {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(directory.data()) + 32 * i;
    ListedEntry entry;
    memcpy(entry.name, record, sizeof(entry.name));
    entry.offset = GetU32(record + 16);
    entry.size = GetU32(record + 20);
    entry.file_offset = listing->data_start + entry.offset;
    listing->entries.push_back(entry);
  }
  return true;
}

}  // namespace packer
