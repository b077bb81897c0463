/*
 * Prints a packed file's directory as JSON or as an aligned table. ListCommand reads the header
 * and directory through ReadPackedFile and stops when the updater's answer refuses the whole
 * directory. It then hands the same PackedFile to ListingJson or walks its entries itself. Both
 * forms give each record's offset, file offset and size. The table shows the name in display form;
 * the JSON gives it both as UTF-8 (or null) and as its exact bytes in hex.
 */
#include "packer/listing.h"

#include <stdio.h>

#include "packer/names.h"
#include "packer/output.h"

namespace packer {

std::string ListingJson(const std::string& path, const PackedFile& listing) {
  std::string json = "{\"file\": " + JsonString(path) + ", \"file_size\": " + std::to_string(listing.file_size) +
                     ", \"entry_count\": " + std::to_string(listing.entry_count) +
                     ", \"data_start\": " + std::to_string(listing.data_start) + ", \"entries\": [";
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    std::string hex;
    // Each byte of FieldName becomes two lower-case hex digits, so the name bytes 0x82 0xA0 give
    // "82a0" and the stored bytes survive even when they are no text.
    for (unsigned char c : FieldName(entry.name)) {
      char digits[4];
      // digits holds the two digits and the terminator, the most that %02x writes for an unsigned
      // char.
      snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    // A name that is no code page 932 text has no UTF-8 form: null, never a
    // string that could be taken for the name; its bytes are in name_cp932.
    std::string utf8;
    const std::string name = Cp932ToUtf8(FieldName(entry.name), &utf8) ? JsonString(utf8) : "null";
    // A comma goes only before every entry after the first.
    json += std::string(i ? ", " : "") + "{\"name\": " + name + ", \"name_cp932\": \"" +
            hex + "\", \"offset\": " + std::to_string(entry.offset) + ", \"file_offset\": " +
            std::to_string(entry.file_offset) + ", \"size\": " + std::to_string(entry.size) + "}";
  }
  return json + "]}\n";
}

int ListCommand(const std::string& path, bool json) {
  InputFile file;
  PackedFile listing;
  std::string error;
  // A file that cannot be opened or read fails with the message left in error.
  if (!file.Open(path, &error) || !ReadPackedFile(file, &listing, &error)) return Fail(error);
  // Without a directory there is nothing to list.
  if (RefusesDirectory(listing.updater)) return Fail(VerdictProblem(listing, listing.updater));
  // Past that check, entries holds the records even when the updater would refuse single entries,
  // so both forms list those too.
  if (json) {
    PrintOut(ListingJson(path, listing));
    return EXIT_STATUS_DONE;
  }
  // The count shown is entry_count, the one the header announces.
  Say(Counted(listing.entry_count, "entry", "entries") + ", data area at file offset " +
      std::to_string(listing.data_start));
  char line[128];
  // The headings are padded to the widths the rows use (11, 10 and 10 columns), so the columns
  // line up.
  snprintf(line, sizeof line, "%11s %10s %10s  %s", "file offset", "offset", "size", "name");
  Say(line);
  for (const ListedEntry& entry : listing.entries) {
    // Only the numbers go through the buffer; the name is appended afterwards as a std::string, so
    // a long name is never cut at 128 bytes.
    snprintf(line, sizeof line, "%11llu %10u %10u  ", static_cast<unsigned long long>(entry.file_offset),
             entry.offset, entry.size);
    Say(line + AlreadyShown(FieldToDisplay(entry.name)));
  }
  return EXIT_STATUS_DONE;
}

}  // namespace packer
