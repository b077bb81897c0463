// The routine that installs the package appended to the updater's own
// executable.
#ifndef PACKAGE_PACKAGE_H
#define PACKAGE_PACKAGE_H

#include "package/format.h"
#include "package/update_result.h"

// Installs the running executable's package into `folder` whole or not at
// all: every entry is staged beside its target first, then swapped in, and
// any failure puts back what was there. Then the names join the folder's
// uninstall list.
UpdateResult ApplyUpdate(const char* folder);

#endif  // PACKAGE_PACKAGE_H
