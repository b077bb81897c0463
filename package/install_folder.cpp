/*
 * Keeps the install folder's path, holds that folder and every folder an entry name passes through
 * open, builds paths for the run's own "~ou" files, and checks with one listing that none already
 * exists. Open must succeed first, since it takes slot 0 and refuses a second call.
 */
#include "package/install_folder.h"

#include <string.h>

#include "fileio/path_join.h"

bool InstallFolder::Open(const char* path) {
  if (held_ != 0 || !IsFullPath(path) || strlen(path) >= sizeof path_) return false;
  memcpy(path_, path, strlen(path) + 1);
  // The longest of our own names must fit after the folder.
  char probe[MAX_PATH];
  if (!OwnPath(probe, 0, STAGED_EXTENSION) || !PathOf(probe, UNINSTALL_LIST_TEMPORARY_NAME)) return false;
  if (!folders_[0].Hold(path_)) return false;
  held_ = 1;
  return true;
}

bool InstallFolder::HoldFoldersOf(const char* name) {
  char prefix[sizeof(PackFileEntry::name)];
  // A lead byte and the byte after it form one character, so a trail byte 5C is never taken for a
  // separator; the NUL test keeps a final lead byte from stepping past the end.
  for (int i = 0; name[i]; ++i) {
    if (IsCodePage932LeadByte(static_cast<unsigned char>(name[i]))) {
      if (name[i + 1]) ++i;
      continue;
    }
    if (name[i] != '\\' && name[i] != '/') continue;
    if (i >= static_cast<int>(sizeof prefix) || held_ >= kMostHeld) return false;
    memcpy(prefix, name, i);
    prefix[i] = '\0';
    char path[MAX_PATH];
    if (!PathOf(path, prefix) || !folders_[held_].Hold(path)) return false;
    ++held_;
  }
  return true;
}

bool InstallFolder::PathOf(char* out, const char* name) const { return JoinPath(out, MAX_PATH, path_, name); }

bool InstallFolder::OwnPath(char* out, DWORD index, const char* extension) const {
  // Index 10 with ".new" gives "~oua.new"; the extension's four characters and NUL fill bytes 4 to
  // 8.
  char name[9] = {'~', 'o', 'u', "0123456789abcdef"[index & 0xF]};
  memcpy(name + 4, extension, 5);
  return PathOf(out, name);
}

bool InstallFolder::OwnNamesAreFree() const {
  char pattern[MAX_PATH];
  if (!PathOf(pattern, "~ou*")) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  // Only "nothing matches" is an answer; a listing that failed is not.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool free = true, more = true;
  do {
    // Stops at the first name the run owns.
    free = !NamesOwnFile(found.cFileName);
  } while (free && (more = FindNextFileA(search, &found) != 0));
  // The end of the listing, not a failure half-way.
  if (free && !more) free = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return free;
}
