// pack: the maker's packing step.
#ifndef PACKER_PACK_H
#define PACKER_PACK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/names.h"

namespace packer {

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

}  // namespace packer

#endif  // PACKER_PACK_H
