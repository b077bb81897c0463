#include "package/format.h"

#include <string.h>

#include "package/check_value.h"

bool NamesOwnFile(const char* name) {
  char lower[sizeof(PackFileEntry::name)] = {};
  size_t length = 0;
  for (; name[length] && length < sizeof lower - 1; ++length) {
    const char c = name[length];
    lower[length] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (name[length] != '\0') return false;  // longer than any name of ours
  if (strcmp(lower, JOURNAL_NAME) == 0 || strcmp(lower, UNINSTALL_LIST_TEMPORARY_NAME) == 0) return true;
  const bool hex = (lower[3] >= '0' && lower[3] <= '9') || (lower[3] >= 'a' && lower[3] <= 'f');
  return length == 8 && memcmp(lower, "~ou", 3) == 0 && hex &&
         (strcmp(lower + 4, STAGED_EXTENSION) == 0 || strcmp(lower + 4, SET_ASIDE_EXTENSION) == 0);
}

bool NameMeetsOwnFile(const char* name) {
  char first[sizeof(PackFileEntry::name)] = {};
  for (size_t i = 0; i < sizeof first - 1 && name[i]; ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    // Our names are plain ASCII: a first part holding another byte is none
    // of them, and no trail byte is taken for a separator here.
    if (byte >= 0x80) return false;
    if (byte == '\\' || byte == '/') break;
    first[i] = name[i];
  }
  return NamesOwnFile(first);
}

PackageVerdict CheckPackage(const PackageHead& head, uint32_t head_bytes, uint32_t file_size,
                            const PackageCheckBlock* check) {
  PackageVerdict verdict = {PACKAGE_INSTALLS, 0, ENTRY_NAME_OK};
  if (file_size < PACKAGE_DIRECTORY_OFFSET || head_bytes < sizeof(PackFileHeader)) {
    verdict.fault = PACKAGE_NO_HEADER;
    return verdict;
  }
  const uint32_t count = head.header.entry_count;
  // The packer writes the count it packed into the block: any other is damage.
  if (check && count != check->entry_count) {
    verdict.fault = PACKAGE_HEAD_DAMAGED;
    return verdict;
  }
  if (count > MAX_PACKAGE_ENTRIES) {
    verdict.fault = PACKAGE_TOO_MANY_ENTRIES;
    return verdict;
  }
  const uint32_t data_start = PackageDataStart(count);
  if (file_size < data_start || head_bytes < data_start - PACKAGE_OFFSET) {
    verdict.fault = PACKAGE_DIRECTORY_CUT;
    return verdict;
  }
  if (check && HeadCheck(head, count) != check->head_check) {
    verdict.fault = PACKAGE_HEAD_DAMAGED;
    return verdict;
  }
  for (uint32_t i = 0; i < count && verdict.fault == PACKAGE_INSTALLS; ++i) {
    const PackFileEntry& entry = head.directory[i];
    verdict.entry = i;
    verdict.name_fault = CheckEntryName(entry.name);
    // In 64 bits, so that no sum wraps: the position within a seek's reach,
    // the data within the file.
    const uint64_t position = static_cast<uint64_t>(data_start) + entry.offset;
    if (verdict.name_fault != ENTRY_NAME_OK) {
      verdict.fault = PACKAGE_BAD_NAME;
    } else if (NameMeetsOwnFile(entry.name)) {
      verdict.fault = PACKAGE_OWN_FILE_NAME;
    } else if (position >= PACKAGE_POSITION_LIMIT) {
      verdict.fault = PACKAGE_OUT_OF_REACH;
    } else if (position + entry.size > file_size) {
      verdict.fault = PACKAGE_ENTRY_CUT;
    }
  }
  if (verdict.fault == PACKAGE_INSTALLS) verdict.entry = 0;
  return verdict;
}
