// list: a packed file's directory for people and for programs.
#ifndef PACKER_LISTING_H
#define PACKER_LISTING_H

#include <string>

#include "packer/layout.h"

namespace packer {

// The listing as JSON, as JsonString writes text: the path given (a byte
// that is not UTF-8 as U+FFFD), and each entry's name in UTF-8, or null when
// its bytes are not code page 932 text; name_cp932 holds them exactly, in hex.
std::string ListingJson(const std::string& path, const PackedFile& listing);

// The list command: prints the directory of the packed file at `path` as a
// table, or as JSON; returns the exit status.
int ListCommand(const std::string& path, bool json);

}  // namespace packer

#endif  // PACKER_LISTING_H
