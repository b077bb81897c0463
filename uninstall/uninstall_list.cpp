#include "uninstall/uninstall_list.h"

#include <stdlib.h>
#include <string.h>

#include "fileio/attributes.h"
#include "fileio/file_handle.h"
#include "fileio/holder_wait.h"
#include "fileio/path_join.h"
#include "platform/win32.h"

bool ListTextNames(const char* text, const char* name) { return strstr(text, name) != nullptr; }

namespace {

// Appends each name the text does not contain yet; false when the result
// would not fit in the buffer. `text_length` follows the text.
bool MergeNames(char* buffer, size_t* text_length, const char* const* names) {
  size_t length = *text_length;
  for (const char* const* name = names; *name; ++name) {
    if (ListTextNames(buffer, *name)) continue;
    // A last line without its line feed is ended first, so that the name
    // starts a line of its own instead of extending it.
    size_t line_feed = length > 0 && buffer[length - 1] != '\n' ? 1 : 0;
    size_t name_length = strlen(*name);
    if (name_length + line_feed + 2 > UNINSTALL_LIST_CAPACITY - length) return false;
    if (line_feed) buffer[length++] = '\n';
    memcpy(buffer + length, *name, name_length);
    length += name_length;
    buffer[length++] = '\n';
    buffer[length] = '\0';
  }
  *text_length = length;
  return true;
}

// The new list goes to a file of its own first and replaces the old one by a
// rename only once it is whole on the disk, so that no failure, and no power
// cut, leaves the uninstaller a list cut short.
bool ReplaceList(const char* list_path, const char* temporary_path, DWORD attributes, const char* text,
                 DWORD size) {
  FileHandle temporary;
  if (!temporary.OpenNew(temporary_path)) return false;
  bool written = temporary.Write(text, size) == size && temporary.Flush();
  temporary.Close();
  // A hidden or system list stays so.
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (written && kept) written = SetFileAttributesA(temporary_path, kept | FILE_ATTRIBUTE_ARCHIVE) != 0;
  if (written && MoveFileWaiting(temporary_path, list_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileWaiting(temporary_path);
  return false;
}

}  // namespace

bool UpdateUninstallList(const char* folder, const char* const* names) {
  char path[MAX_PATH];
  char temporary_path[MAX_PATH];
  if (!JoinPath(path, sizeof path, folder, UNINSTALL_LIST_NAME) ||
      !JoinPath(temporary_path, sizeof temporary_path, folder, UNINSTALL_LIST_TEMPORARY_NAME)) {
    return false;
  }
  // A link or a folder of that name is not the installer's list.
  const DWORD attributes = GetFileAttributesA(path);
  if (!Exists(attributes) || (attributes & FOLDER_OR_LINK)) return false;

  // Held, shared with nobody, until it is replaced: the open fails where the
  // list could not be rewritten (missing, read-only, held open elsewhere), and
  // nobody changes it between the reading and the replacing.
  FileHandle list;
  if (!list.OpenExclusive(path)) return false;
  // A failed query reads as INVALID_FILE_SIZE, which is over the capacity too.
  DWORD size = list.GetSize();
  if (size == INVALID_FILE_SIZE || size > UNINSTALL_LIST_CAPACITY) return false;

  char* buffer = static_cast<char*>(malloc(UNINSTALL_LIST_CAPACITY));
  if (!buffer) return false;
  bool result = false;
  if (list.Read(buffer, size) == size) {
    // The text is everything before the closing NUL. A file without one is
    // all text and gets its NUL on rewrite; a NUL anywhere else is not a list
    // we can rewrite without dropping what follows it.
    size_t text_length = size;
    if (size > 0 && buffer[size - 1] == '\0') text_length = size - 1;
    if (memchr(buffer, '\0', text_length) == nullptr && text_length + 1 <= UNINSTALL_LIST_CAPACITY) {
      buffer[text_length] = '\0';
      if (MergeNames(buffer, &text_length, names)) {
        list.Close();
        result = ReplaceList(path, temporary_path, attributes, buffer, static_cast<DWORD>(text_length + 1));
      }
    }
  }
  free(buffer);
  return result;
}
