// extract: a packed file's entries written out under a folder.
#ifndef PACKER_EXTRACT_H
#define PACKER_EXTRACT_H

#include <string>
#include <vector>

#include "packer/platform.h"

namespace packer {

// Writes each entry under `folder` (made if missing), in subfolders as its
// name says (made if missing), never outside it: every folder is held open
// from the first look until the end, and nothing is made or written through
// a link. An existing file is replaced only with `force`; without it, one is
// refused before anything is written. All or nothing: every entry is written
// to a temporary file beside its target and flushed, and only then are they
// renamed into place; on any failure every temporary file, file placed and
// folder made goes again and each file replaced comes back, and the error
// says so. `written` receives the paths, in directory order.
bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error);

// The extract command: writes the entries of the packed file `path` under
// `folder` and prints each path written; returns the exit status.
int ExtractCommand(const std::string& path, const std::string& folder, bool force);

}  // namespace packer

#endif  // PACKER_EXTRACT_H
