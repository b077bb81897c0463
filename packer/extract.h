// extract: a packed file's entries written out under a folder.
#ifndef PACKER_EXTRACT_H
#define PACKER_EXTRACT_H

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

// Writes each entry under `folder` (made if missing), in subfolders as its
// name says, never outside it. An existing file is replaced only with
// `force`. Before anything is written every entry is checked: on failure
// nothing is written. `written` receives the paths, in directory order.
bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error);

}  // namespace packer

#endif  // PACKER_EXTRACT_H
