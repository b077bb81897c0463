// The install folder as a run holds it: its path, every folder the run works
// in held open from its check to the end of the run, and the names of the
// run's own files in it.
#ifndef PACKAGE_INSTALL_FOLDER_H
#define PACKAGE_INSTALL_FOLDER_H

#include "fileio/folder_handle.h"
#include "package/format.h"
#include "platform/win32.h"

class InstallFolder {
 public:
  InstallFolder() : held_(0) { path_[0] = '\0'; }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  // Takes the folder's full path and holds the folder. False when it is not
  // a plain folder (a link or a junction is not), cannot be held, or leaves
  // no room in a path for the run's own names.
  bool Open(const char* path);
  // Holds every folder that `name` passes through inside the install folder,
  // each a plain folder: a junction planted on the way would lead renames
  // elsewhere, and a held folder cannot be swapped for one.
  bool HoldFoldersOf(const char* name);
  // "<folder>\<name>", or false when it does not fit in MAX_PATH bytes.
  bool PathOf(char* out, const char* name) const;
  // "<folder>\~ou<i><extension>": entry i's staged or set-aside file.
  bool OwnPath(char* out, DWORD index, const char* extension) const;
  // Whether no file of the run's own names (any letter case) lies in the
  // folder: one listing answers for all of them, since Wine and FAT volumes
  // read the whole folder for each name looked up that is not there. A
  // listing that fails, or ends early, is no answer.
  bool OwnNamesAreFree() const;
  const char* path() const { return path_; }

 private:
  // The install folder and, for each entry, at most seven folders on the way.
  static const DWORD kMostHeld = 1 + MAX_PACKAGE_ENTRIES * (MAX_ENTRY_NAME_BYTES / 2);

  char path_[MAX_PATH];
  FolderHandle folders_[kMostHeld];
  DWORD held_;
};

#endif  // PACKAGE_INSTALL_FOLDER_H
