/*
 * Reads a packed file as the updater does, plans where new entries go, and turns the updater's
 * verdicts into messages. ReadPackedFile reads the check block, the header and the directory, asks
 * CheckPackage for a verdict, and lists the entries unless the directory is refused. UsableEntries
 * then turns that verdict into a message, compares each entry's CRC with the check block, and
 * finally looks for duplicate names. To write a package, PlanLayout gives each entry its offset,
 * and only after that do BuildHead and BuildDirectory lay out the header and records.
 */
#include "packer/layout.h"

#include <string.h>

#include "package/entry_name.h"
#include "packer/names.h"

namespace packer {

// The records are filled and read as the structures of package/format.h, in
// the host's byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the package's integers are little-endian, as the host's");

// The updater seeks with a signed 32-bit position, so that every entry of a
// package must start below 2 GiB, whatever its size: the bound is the whole
// package's, and the way out is a second updater.
const std::string POSITION_LIMIT_PROBLEM = "the updater reaches only offsets below " +
                                           std::to_string(PACKAGE_POSITION_LIMIT) +
                                           ", which bounds the whole package: split the update into two updaters";

// The buffer is sized before the read. A zero size reads nothing and succeeds.
bool ReadWhole(InputFile& file, uint64_t offset, size_t size, std::string* bytes, std::string* error) {
  bytes->assign(size, '\0');
  return size == 0 || file.ReadAt(offset, &(*bytes)[0], size, error);
}

// Computes a CRC-32 over the range in steps of at most 1 MiB, chaining each step into the running
// value. The buffer is only as large as the first step needs. For example, 2.5 MiB is read as 1, 1
// and 0.5 MiB. A zero size never reads and yields the starting 0.
bool DataCheck(InputFile& file, uint64_t offset, uint64_t size, uint32_t* check, std::string* error) {
  const uint64_t step = uint64_t{1} << 20;
  std::string buffer(static_cast<size_t>(size < step ? size : step), '\0');
  uint32_t crc = 0;
  for (uint64_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(size - done < step ? size - done : step);
    if (!file.ReadAt(offset + done, &buffer[0], want, error)) return false;
    crc = Crc32(crc, buffer.data(), want);
    done += want;
  }
  *check = crc;
  return true;
}

// ---- the layout

bool PlanLayout(std::vector<PlannedEntry>* entries, std::string* error) {
  // The data start depends on the entry count, so offsets are kept relative to the data area. The
  // limit is tested against data start plus offset.
  const uint64_t data_start = PackageDataStart(static_cast<uint32_t>(entries->size()));
  uint64_t offset = 0;
  for (PlannedEntry& entry : *entries) {
    std::string shown = Quoted(Cp932ToDisplay(entry.name));
    // An entry over the bound is refused whatever its position, since the updater holds it whole
    // in memory.
    if (entry.size > ENTRY_SIZE_BOUND) {
      *error = "entry " + shown + " is " + WithThousands(entry.size) + " bytes; the updater holds an entry " +
               "whole in memory, and an entry may hold at most " + WithThousands(ENTRY_SIZE_BOUND) +
               " bytes (" + std::to_string(ENTRY_SIZE_BOUND >> 30) + " GiB): split it";
      return false;
    }
    // Only an entry's start is tested, so a large last entry may run past the limit. The first
    // entry that would start at or beyond it is the one named.
    if (data_start + offset >= PACKAGE_POSITION_LIMIT) {
      *error = "entry " + shown + " would start at file offset " + std::to_string(data_start + offset) +
               "; " + POSITION_LIMIT_PROBLEM;
      return false;
    }
    // Because the start lies below PACKAGE_POSITION_LIMIT, the relative offset fits the 32-bit
    // field.
    entry.offset = static_cast<uint32_t>(offset);
    offset += entry.size;
  }
  return true;
}

PackageHead BuildHead(const std::vector<PlannedEntry>& entries) {
  PackageHead head;
  memset(&head, 0, sizeof head);
  memcpy(head.header.signature, PACKAGE_SIGNATURE, sizeof head.header.signature);
  // The count is capped at MAX_PACKAGE_ENTRIES, and only that many records are written.
  const size_t count = entries.size() < MAX_PACKAGE_ENTRIES ? entries.size() : MAX_PACKAGE_ENTRIES;
  head.header.entry_count = static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    PackFileEntry& record = head.directory[i];
    // Copies exactly the record's name width from the field form of the name.
    memcpy(record.name, NameFieldOf(entries[i].name).data(), sizeof record.name);
    record.offset = entries[i].offset;
    // The 32-bit size holds the value only when the entry is within ENTRY_SIZE_BOUND, which
    // PlanLayout enforces.
    record.size = static_cast<uint32_t>(entries[i].size);
  }
  return head;
}

std::string BuildDirectory(const std::vector<PlannedEntry>& entries) {
  const PackageHead head = BuildHead(entries);
  // Returns the bytes from PACKAGE_OFFSET up to the data start: the header, then one record per
  // counted entry.
  return std::string(reinterpret_cast<const char*>(&head), PackageDataStart(head.header.entry_count) - PACKAGE_OFFSET);
}

// ---- reading packed files

bool RefusesDirectory(const PackageVerdict& verdict) {
  // After these faults no entry can be trusted, so ReadPackedFile lists none and VerdictProblem
  // names no entry.
  return verdict.fault == PACKAGE_NO_HEADER || verdict.fault == PACKAGE_TOO_MANY_ENTRIES ||
         verdict.fault == PACKAGE_DIRECTORY_CUT || verdict.fault == PACKAGE_HEAD_DAMAGED;
}

bool ReadPackedFile(InputFile& file, PackedFile* packed, std::string* error) {
  *packed = PackedFile();
  packed->path = file.path();
  packed->file_size = file.size();
  // The updater takes only the low 32 bits of the size. A file of 4 GiB plus 10 bytes appears to
  // it as 10 bytes.
  packed->updater_file_size = static_cast<uint32_t>(file.size());
  memset(&packed->head, 0, sizeof packed->head);
  // As the updater reads: the check block, the header, then the directory
  // unless the count is already refused.
  if (file.size() >= PACKAGE_OFFSET) {
    // The check block lies before the package, so it is read only when the file reaches
    // PACKAGE_OFFSET.
    if (!file.ReadAt(CHECK_BLOCK_OFFSET, &packed->check, sizeof packed->check, error)) return false;
    packed->checked = CheckBlockIsPresent(packed->check);
  }
  // The header is read only when it fits whole.
  if (file.size() >= PACKAGE_DIRECTORY_OFFSET) {
    if (!file.ReadAt(PACKAGE_OFFSET, &packed->head.header, sizeof packed->head.header, error)) return false;
    packed->head_bytes = sizeof packed->head.header;
    packed->entry_count = packed->head.header.entry_count;
    packed->signature_matches =
        memcmp(packed->head.header.signature, PACKAGE_SIGNATURE, sizeof packed->head.header.signature) == 0;
    // A refused count leaves the directory unread. Otherwise only the bytes the file holds are
    // read, and head_bytes tells CheckPackage how many arrived, so a short directory shows as cut.
    if (packed->entry_count <= MAX_PACKAGE_ENTRIES) {
      const uint64_t wanted = sizeof(PackFileEntry) * packed->entry_count;
      const uint64_t held = file.size() - PACKAGE_DIRECTORY_OFFSET;
      const size_t directory_bytes = static_cast<size_t>(wanted < held ? wanted : held);
      if (directory_bytes > 0 && !file.ReadAt(PACKAGE_DIRECTORY_OFFSET, packed->head.directory, directory_bytes, error)) {
        return false;
      }
      packed->head_bytes += static_cast<uint32_t>(directory_bytes);
    }
  }
  // The check block is passed only when it is present.
  packed->updater = CheckPackage(packed->head, packed->head_bytes, packed->updater_file_size,
                                 packed->checked ? &packed->check : nullptr);
  // A refused directory is not a read error: entries stay empty and the verdict carries the fault.
  if (RefusesDirectory(packed->updater)) return true;
  packed->data_start = PackageDataStart(packed->entry_count);
  for (uint32_t i = 0; i < packed->entry_count; ++i) {
    const PackFileEntry& record = packed->head.directory[i];
    ListedEntry entry;
    memcpy(entry.name, record.name, sizeof entry.name);
    entry.offset = record.offset;
    entry.size = record.size;
    // Adds the data start to turn the record's relative offset into a position in the file.
    entry.file_offset = packed->data_start + record.offset;
    packed->entries.push_back(entry);
  }
  return true;
}

// Judges one entry alone through a head of one record. Its offset is moved so that it still points
// at the same file position. For example, offset 100 with five records becomes 100 +
// PackageDataStart(5) − PackageDataStart(1). The result is capped at 0xFFFFFFFF.
PackageVerdict EntryVerdict(const PackedFile& packed, uint32_t index) {
  PackageHead alone;
  memset(&alone, 0, sizeof alone);
  alone.header = packed.head.header;
  alone.header.entry_count = 1;
  alone.directory[0] = packed.head.directory[index];
  // The record's bytes start at the same file offset with one record before
  // them; an offset past 32 bits is far out of reach either way.
  const uint64_t moved =
      uint64_t{alone.directory[0].offset} + PackageDataStart(packed.entry_count) - PackageDataStart(1);
  alone.directory[0].offset = moved > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(moved);
  PackageVerdict verdict = CheckPackage(alone, PackageDataStart(1) - PACKAGE_OFFSET, packed.updater_file_size);
  verdict.entry = index;
  return verdict;
}

std::string VerdictProblem(const PackedFile& packed, const PackageVerdict& verdict) {
  const std::string cut = ": the file is cut short; the download or copy is incomplete";
  const std::string damaged = ": its bytes differ from what was packed; download it again";
  // Empty unless the real size differs from the low 32 bits the updater sees.
  const std::string seen = packed.file_size == packed.updater_file_size
                               ? std::string()
                               : " (the updater takes a size of " + Counted(packed.updater_file_size, "byte", "bytes") +
                                     ", the low 32 bits of " + std::to_string(packed.file_size) + ")";
  const std::string count = Counted(packed.entry_count, "entry", "entries");
  std::string which;
  // Only faults about a single entry have an entry to name.
  if (!RefusesDirectory(verdict) && verdict.fault != PACKAGE_INSTALLS) {
    const PackFileEntry& record = packed.head.directory[verdict.entry];
    which = "entry " + std::to_string(verdict.entry) + " " + Quoted(FieldToDisplay(record.name));
  }
  switch (verdict.fault) {
    case PACKAGE_INSTALLS:
      return "";
    case PACKAGE_NO_HEADER:
      return packed.path + " is " + Counted(packed.file_size, "byte", "bytes") + seen +
             ", too short for a package header at offset " + std::to_string(PACKAGE_OFFSET);
    case PACKAGE_TOO_MANY_ENTRIES:
      return packed.path + " announces " + count + "; the updater refuses more than " +
             std::to_string(MAX_PACKAGE_ENTRIES);
    case PACKAGE_DIRECTORY_CUT:
      return packed.path + ": the directory of " + count + " runs past the end of the file" + seen + cut;
    case PACKAGE_BAD_NAME:
      return which + ": its name " + FaultText(packed.head.directory[verdict.entry].name);
    case PACKAGE_OWN_FILE_NAME:
      return which + ": its name " +
             (NamesOwnFile(packed.head.directory[verdict.entry].name) ? OWN_FILE_NAME_PROBLEM : OWN_FOLDER_NAME_PROBLEM);
    case PACKAGE_OUT_OF_REACH: {
      const PackFileEntry& record = packed.head.directory[verdict.entry];
      return which + " starts at file offset " + std::to_string(PackageDataStart(packed.entry_count) + uint64_t{record.offset}) +
             "; " + POSITION_LIMIT_PROBLEM;
    }
    case PACKAGE_HEAD_DAMAGED:
      // When the header's count disagrees with the count the check block recorded, the message
      // gives both counts.
      if (packed.entry_count != packed.check.entry_count) {
        return packed.path + ": the package's header is damaged: it announces " + count + " where " +
               Counted(packed.check.entry_count, "entry was", "entries were") + " packed; download it again";
      }
      return packed.path + ": the package's header or directory is damaged" + damaged;
    case PACKAGE_ENTRY_DAMAGED:
      return which + " is damaged" + damaged;
    case PACKAGE_ENTRY_CUT: {
      const PackFileEntry& record = packed.head.directory[verdict.entry];
      const uint64_t end = PackageDataStart(packed.entry_count) + uint64_t{record.offset} + record.size;
      return which + " ends at file offset " + std::to_string(end) + ", past the end of the file (" +
             std::to_string(packed.updater_file_size) + " bytes)" + seen + cut;
    }
  }
  // Reached for any fault the switch does not return for.
  return which + " is refused by the updater";
}

bool EntryIntact(InputFile& file, const PackedFile& packed, uint32_t index, bool* intact, std::string* error) {
  *intact = true;
  // Without a check block there is nothing to compare with, so every entry counts as intact.
  if (!packed.checked) return true;
  const ListedEntry& entry = packed.entries[index];
  uint32_t check = 0;
  if (!DataCheck(file, entry.file_offset, entry.size, &check, error)) return false;
  *intact = check == packed.check.entry_checks[index];
  return true;
}

bool UsableEntries(InputFile& file, const PackedFile& packed, std::string* error) {
  *error = VerdictProblem(packed, packed.updater);
  if (!error->empty()) return false;
  // The updater reads the entries in directory order and stops at the first damaged.
  for (uint32_t i = 0; i < packed.entries.size(); ++i) {
    bool intact = true;
    if (!EntryIntact(file, packed, i, &intact, error)) return false;
    if (!intact) {
      *error = VerdictProblem(packed, PackageVerdict{PACKAGE_ENTRY_DAMAGED, i, ENTRY_NAME_OK});
      return false;
    }
  }
  // Duplicate names are looked for only after every entry's data has matched.
  std::vector<std::string> names;
  for (const ListedEntry& entry : packed.entries) names.push_back(FieldName(entry.name));
  *error = DuplicateProblem(names);
  return error->empty();
}

}  // namespace packer
