#include "packer/listing.h"

#include <stdio.h>

#include "packer/names.h"

namespace packer {

std::string ListingJson(const std::string& path, const PackedFile& listing) {
  auto text = [](const std::string& utf8) {
    std::string quoted = "\"";
    for (unsigned char c : utf8) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", c);
        quoted += escape;
      } else {
        quoted += static_cast<char>(c);
      }
    }
    return quoted + "\"";
  };
  std::string json = "{\"file\": " + text(path) + ", \"file_size\": " + std::to_string(listing.file_size) +
                     ", \"entry_count\": " + std::to_string(listing.entry_count) +
                     ", \"data_start\": " + std::to_string(listing.data_start) + ", \"entries\": [";
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    std::string hex;
    for (unsigned char c : FieldName(entry.name)) {
      char digits[4];
      snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    json += std::string(i ? ", " : "") + "{\"name\": " + text(FieldToDisplay(entry.name)) + ", \"name_cp932\": \"" +
            hex + "\", \"offset\": " + std::to_string(entry.offset) + ", \"file_offset\": " +
            std::to_string(entry.file_offset) + ", \"size\": " + std::to_string(entry.size) + "}";
  }
  return json + "]}\n";
}

}  // namespace packer
