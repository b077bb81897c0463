// check: whether a packed file is an updater that installs its package.
#ifndef PACKER_CHECK_H
#define PACKER_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package/format.h"
#include "packer/platform.h"

namespace packer {

struct CheckReport {
  std::vector<std::string> problems;  // empty: a packed updater as the packer makes it, which installs
  std::string signature;              // what the file says of a code signature
  std::string check;                  // whether the file carries check values; "" when no package was read
  uint32_t entry_count = 0;
  // The updater's own decision on the package (CheckPackage, from the header
  // and directory it reads and the low 32 bits of the file's size), and
  // whether that decision is to install. A file that cannot be read at all
  // does not install.
  PackageVerdict updater = {PACKAGE_NO_HEADER, 0, ENTRY_NAME_OK};
  bool installs = false;
};
// Every way in which `file` is not a packed updater as the packer makes it,
// the updater's refusals among them; also whether it carries a code
// signature at its end (a signature anywhere else was made before packing and
// no longer holds: a problem).
CheckReport CheckPackedFile(InputFile& file);

// The check command: prints the report on the packed file at `path`; returns
// the exit status.
int CheckCommand(const std::string& path);

}  // namespace packer

#endif  // PACKER_CHECK_H
