// list: a packed file's directory for people and for programs.
#ifndef PACKER_LISTING_H
#define PACKER_LISTING_H

#include <string>

#include "packer/layout.h"

namespace packer {

// The listing as JSON, names in UTF-8.
std::string ListingJson(const std::string& path, const PackedFile& listing);

// The list command: prints the directory of the packed file at `path` as a
// table, or as JSON; returns the exit status.
int ListCommand(const std::string& path, bool json);

}  // namespace packer

#endif  // PACKER_LISTING_H
