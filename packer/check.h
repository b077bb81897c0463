// check: whether a packed file is an updater that installs its package.
#ifndef PACKER_CHECK_H
#define PACKER_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

struct CheckReport {
  std::vector<std::string> problems;  // empty: the updater can install the package
  std::string signature;              // what the file says of a code signature
  uint32_t entry_count = 0;
};
// Every way in which `file` is not a packed updater that installs; also
// whether it carries a code signature at its end (a signature anywhere else
// was made before packing and no longer holds: a problem).
CheckReport CheckPackedFile(InputFile& file);

}  // namespace packer

#endif  // PACKER_CHECK_H
