#include "package/package.h"

#include <stdlib.h>
#include <string.h>

#include "fileio/file_handle.h"
#include "fileio/path_join.h"
#include "package/entry_name.h"
#include "platform/win32.h"
#include "uninstall/uninstall_list.h"

namespace {

// Should the platform write no path, a file of this name in the current
// folder is read instead.
const WCHAR kFallbackOwnName[] = {'s', 'e', 't', 'u', 'p', '.', 'e', 'x', 'e', 0};
const DWORD kUnusable = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// How far a run got, as its journal records it.
enum JournalState : uint32_t {
  // Staged files may exist; every target is as it was.
  JOURNAL_STAGING = 1,
  // Every entry was staged; some targets may be swapped for staged files,
  // and their old files set aside.
  JOURNAL_SWAPPING = 2,
  // Every target holds its new file; set-aside files may remain.
  JOURNAL_COMMITTED = 3,
};

const char kJournalMark[8] = {'O', 'r', 'v', 'U', 'p', 'd', '1', '\0'};

// The journal as it lies on the disk: written and flushed before the first
// staged file is made, then its state before each phase.
struct Journal {
  char mark[8];
  uint32_t state;
  uint32_t entry_count;
  char names[MAX_PACKAGE_ENTRIES][sizeof(PackFileEntry::name)];
};

// "<folder>\~ou<i><extension>": record i's staged or set-aside file.
bool OwnFilePath(char* out, const char* folder, DWORD index, const char* extension) {
  char name[9] = {'~', 'o', 'u', "0123456789abcdef"[index & 0xF]};
  memcpy(name + 4, extension, 5);
  return JoinPath(out, MAX_PATH, folder, name);
}

bool Exists(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES; }

bool Rename(const char* from, const char* to) { return MoveFileExA(from, to, 0) != 0; }

// Removes a file of ours if it is there. The removal is tried first, so that
// only a removal that worked, or a name that is not there, counts as done.
bool RemoveIfPresent(const char* path) {
  if (DeleteFileA(path)) return true;
  DWORD attributes = GetFileAttributesA(path);
  if (!Exists(attributes)) return true;
  // A set-aside file keeps the old file's attributes; read-only refuses removal.
  if ((attributes & kUnusable) || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  return SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL) && DeleteFileA(path);
}

// Every folder that the entry's name passes through inside the install folder
// is a real folder: a junction planted there would lead the renames elsewhere.
bool FoldersArePlain(const char* folder, const char* name) {
  char prefix[sizeof(PackFileEntry::name)];
  for (int i = 0; name[i]; ++i) {
    if (IsCodePage932LeadByte(static_cast<unsigned char>(name[i]))) {
      ++i;
      continue;
    }
    if (name[i] != '\\' && name[i] != '/') continue;
    memcpy(prefix, name, i);
    prefix[i] = '\0';
    char path[MAX_PATH];
    if (!JoinPath(path, sizeof path, folder, prefix)) return false;
    DWORD attributes = GetFileAttributesA(path);
    if (!Exists(attributes) || (attributes & kUnusable) != FILE_ATTRIBUTE_DIRECTORY) return false;
  }
  return true;
}

// The platform reads a name's bytes in the system's ANSI code page, which on
// a Windows of another language is not 932: there the trail byte 5C of "ソ"
// is a backslash and 7C of "ポ" a "|", so the name would lead into another
// folder, or be refused, after the entries before it were swapped in. True
// when the name's separators stand where code page 932 puts them and it holds
// no character that the platform refuses, read either way.
bool ReadsAlikeInAnsiCodePage(const char* name) {
  bool trail_932 = false, trail_ansi = false;
  for (int i = 0; name[i]; ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    const bool special = byte == '\\' || byte == '/' || byte == '|';
    if (special && trail_932 != trail_ansi) return false;
    trail_932 = !trail_932 && IsCodePage932LeadByte(byte);
    trail_ansi = !trail_ansi && IsDBCSLeadByte(byte);
  }
  return true;
}

bool WriteJournal(FileHandle& file, Journal& journal, JournalState state) {
  journal.state = state;
  return file.Seek(0) && file.Write(&journal, sizeof journal) == sizeof journal && file.Flush();
}

// Puts every swapped target back, last first: the new file goes back under
// its staged name, the set-aside file back under the target's name. A staged
// file that is missing was swapped in, and every set-aside file is ours: the
// run began only when none of its names existed. Safe to repeat after an
// interruption: once a record is undone its staged file exists again. What
// cannot be undone is passed over, so that as much as can be is put back.
bool UndoSwaps(const char* folder, const Journal& journal) {
  bool undone = true;
  for (DWORD i = journal.entry_count; i-- > 0;) {
    char target[MAX_PATH], staged[MAX_PATH], aside[MAX_PATH];
    if (!JoinPath(target, MAX_PATH, folder, journal.names[i]) || !OwnFilePath(staged, folder, i, STAGED_EXTENSION) ||
        !OwnFilePath(aside, folder, i, SET_ASIDE_EXTENSION)) {
      return false;
    }
    DWORD attributes = GetFileAttributesA(target);
    if (!Exists(GetFileAttributesA(staged)) && Exists(attributes) &&
        ((attributes & kUnusable) || !Rename(target, staged))) {
      undone = false;
      continue;
    }
    attributes = GetFileAttributesA(aside);
    if (Exists(attributes) && ((attributes & kUnusable) || !Rename(aside, target))) undone = false;
  }
  return undone;
}

// Removes every file of ours with this extension, and the list's temporary file.
bool RemoveOwnFiles(const char* folder, const Journal& journal, const char* extension) {
  bool removed = true;
  char path[MAX_PATH];
  for (DWORD i = 0; i < journal.entry_count; ++i) {
    removed = OwnFilePath(path, folder, i, extension) && RemoveIfPresent(path) && removed;
  }
  return JoinPath(path, MAX_PATH, folder, UNINSTALL_LIST_TEMPORARY_NAME) && RemoveIfPresent(path) && removed;
}

// Puts the folder back as it was before the run that wrote `journal`. The
// journal says staging once every swap is undone, so that an interruption of
// the removals never undoes a swap twice.
bool RollBack(const char* folder, FileHandle& file, Journal& journal) {
  if (journal.state == JOURNAL_SWAPPING &&
      (!UndoSwaps(folder, journal) || !WriteJournal(file, journal, JOURNAL_STAGING))) {
    return false;
  }
  return RemoveOwnFiles(folder, journal, STAGED_EXTENSION);
}

// Ends the journal once nothing of ours is left.
bool CloseJournal(FileHandle& file, const char* path) {
  file.Close();
  return DeleteFileA(path) != 0;
}

// A run stopped in the middle (a power cut, the process ended) left its
// journal: it is finished the way it was going, backwards while any target
// could still be old, forwards once every target was new.
bool FinishInterruptedRun(const char* folder, const char* journal_path) {
  DWORD attributes = GetFileAttributesA(journal_path);
  if (!Exists(attributes)) return true;
  if (attributes & kUnusable) return false;
  FileHandle file;
  if (!file.OpenExclusive(journal_path)) return false;
  Journal journal;
  bool valid = file.Read(&journal, sizeof journal) == sizeof journal &&
               memcmp(journal.mark, kJournalMark, sizeof kJournalMark) == 0 &&
               journal.state >= JOURNAL_STAGING && journal.state <= JOURNAL_COMMITTED &&
               journal.entry_count <= MAX_PACKAGE_ENTRIES;
  for (DWORD i = 0; valid && i < journal.entry_count; ++i) valid = IsSafeEntryName(journal.names[i]);
  // A journal cut short was being written when the run stopped, before any
  // other file of ours was made.
  if (!valid) return CloseJournal(file, journal_path);
  if (journal.state != JOURNAL_COMMITTED) {
    return RollBack(folder, file, journal) && CloseJournal(file, journal_path);
  }
  if (!RemoveOwnFiles(folder, journal, SET_ASIDE_EXTENSION)) return false;
  const char* names[MAX_PACKAGE_ENTRIES + 1];
  for (DWORD i = 0; i < journal.entry_count; ++i) names[i] = journal.names[i];
  names[journal.entry_count] = nullptr;
  // The interrupted run's files are all new: the uninstaller must know them,
  // whatever the package of this run holds.
  UpdateUninstallList(folder, names);
  return CloseJournal(file, journal_path);
}

// Reads entry i whole and writes it, flushed, to its staged file, made new.
UpdateResult StageEntry(FileHandle& package, DWORD data_start, const PackFileEntry& entry, const char* staged_path) {
  if (!package.Seek(data_start + entry.offset)) return UPDATE_E_BROKEN_PACKAGE;
  // malloc(0) may answer null; an empty entry still needs a buffer to pass.
  void* data = malloc(entry.size ? entry.size : 1);
  if (!data) return UPDATE_E_BROKEN_PACKAGE;
  UpdateResult result = UPDATE_E_BROKEN_PACKAGE;
  if (package.Read(data, entry.size) == entry.size) {
    FileHandle staged;
    result = staged.OpenNew(staged_path) && staged.Write(data, entry.size) == entry.size && staged.Flush()
                 ? RESULT_OK
                 : UPDATE_E_CANNOT_WRITE;
  }
  free(data);
  return result;
}

// Sets an existing target aside and renames the staged file onto its name. A
// folder, a link or a junction is never moved. `*set_aside` gets the old
// file's attributes, or 0 when there was none.
bool SwapEntry(const char* folder, const char* name, DWORD index, DWORD* set_aside) {
  char target[MAX_PATH], staged[MAX_PATH], aside[MAX_PATH];
  if (!JoinPath(target, MAX_PATH, folder, name) || !OwnFilePath(staged, folder, index, STAGED_EXTENSION) ||
      !OwnFilePath(aside, folder, index, SET_ASIDE_EXTENSION) || !FoldersArePlain(folder, name)) {
    return false;
  }
  DWORD staged_attributes = GetFileAttributesA(staged);
  if (!Exists(staged_attributes) || (staged_attributes & kUnusable)) return false;
  DWORD target_attributes = GetFileAttributesA(target);
  if (Exists(target_attributes)) {
    if ((target_attributes & kUnusable) || !Rename(target, aside)) return false;
    *set_aside = target_attributes;
  }
  return Rename(staged, target);
}

// None of the run's own names may exist: whatever lies there (a stray file,
// a planted link) is not ours to write through, rename or remove. One listing
// of "~ou*" answers for all of them: Wine, and a FAT volume, read the whole
// folder for each name looked up that is not there.
bool OwnNamesAreFree(const char* folder) {
  char pattern[MAX_PATH];
  if (!JoinPath(pattern, MAX_PATH, folder, "~ou*")) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  // Only "nothing matches" is an answer; a listing that failed is not.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool free = true, more = true;
  do {
    free = !NamesOwnFile(found.cFileName);
  } while (free && (more = FindNextFileA(search, &found) != 0));
  // The end of the listing, not a failure half-way.
  if (free && !more) free = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return free;
}

// The entries need this much room on the folder's volume; a query that fails
// tells nothing, and the writes will find out.
bool RoomFor(const char* folder, const PackFileEntry* directory, DWORD count) {
  uint64_t needed = 0;
  for (DWORD i = 0; i < count; ++i) needed += directory[i].size;
  ULARGE_INTEGER available;
  return !GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr) || available.QuadPart >= needed;
}

// Everything written goes through the journal: staged, swapped, committed.
UpdateResult Install(FileHandle& package, const char* folder, const PackFileEntry* directory, DWORD count) {
  char journal_path[MAX_PATH];
  char path[MAX_PATH];
  // Every name the run will use must fit before anything is written. Where
  // the run's own do not, no run can have left a journal.
  for (DWORD i = 0; i < count; ++i) {
    if (!JoinPath(path, MAX_PATH, folder, directory[i].name) || !ReadsAlikeInAnsiCodePage(directory[i].name)) {
      return UPDATE_E_CANNOT_WRITE;
    }
  }
  const bool own_names_fit =
      JoinPath(journal_path, MAX_PATH, folder, JOURNAL_NAME) && OwnFilePath(path, folder, 0, STAGED_EXTENSION);
  if (own_names_fit && !FinishInterruptedRun(folder, journal_path)) return UPDATE_E_CANNOT_WRITE;
  const char* names[MAX_PACKAGE_ENTRIES + 1];
  for (DWORD i = 0; i < count; ++i) names[i] = directory[i].name;
  names[count] = nullptr;
  // Nothing to stage: the list is rewritten as it is, as ever.
  if (count == 0) return UpdateUninstallList(folder, names) ? RESULT_OK : UPDATE_E_UNINSTALL_LIST;
  if (!own_names_fit || !OwnNamesAreFree(folder)) return UPDATE_E_CANNOT_WRITE;
  // Writing gigabytes only to undo them helps nobody.
  if (!RoomFor(folder, directory, count)) return UPDATE_E_CANNOT_WRITE;

  Journal journal;
  memset(&journal, 0, sizeof journal);
  memcpy(journal.mark, kJournalMark, sizeof kJournalMark);
  journal.entry_count = count;
  for (DWORD i = 0; i < count; ++i) memcpy(journal.names[i], directory[i].name, sizeof directory[i].name);
  FileHandle file;
  if (!file.OpenNew(journal_path)) return UPDATE_E_CANNOT_WRITE;
  if (!WriteJournal(file, journal, JOURNAL_STAGING)) {
    return CloseJournal(file, journal_path), UPDATE_E_CANNOT_WRITE;
  }

  const DWORD data_start = PackageDataStart(count);
  UpdateResult result = RESULT_OK;
  for (DWORD i = 0; i < count && result == RESULT_OK; ++i) {
    result = OwnFilePath(path, folder, i, STAGED_EXTENSION) ? StageEntry(package, data_start, directory[i], path)
                                                            : UPDATE_E_CANNOT_WRITE;
  }
  if (result == RESULT_OK && !WriteJournal(file, journal, JOURNAL_SWAPPING)) result = UPDATE_E_CANNOT_WRITE;
  DWORD set_aside[MAX_PACKAGE_ENTRIES] = {};
  for (DWORD i = 0; i < count && result == RESULT_OK; ++i) {
    if (!SwapEntry(folder, directory[i].name, i, &set_aside[i])) result = UPDATE_E_CANNOT_WRITE;
  }
  if (result == RESULT_OK && !WriteJournal(file, journal, JOURNAL_COMMITTED)) result = UPDATE_E_CANNOT_WRITE;
  if (result != RESULT_OK) {
    // Once every entry is staged the journal may say swapping even where a
    // write of it failed; undoing reads the disk and is right in either case.
    if (journal.state != JOURNAL_STAGING) journal.state = JOURNAL_SWAPPING;
    // What cannot be put back now stays in the journal for the next run.
    if (RollBack(folder, file, journal)) CloseJournal(file, journal_path);
    return result;
  }

  // Every target is new: the old files go, then the names join the list.
  bool cleaned = true;
  for (DWORD i = 0; i < count; ++i) {
    if (!set_aside[i] || !OwnFilePath(path, folder, i, SET_ASIDE_EXTENSION)) continue;
    if ((set_aside[i] & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
      cleaned = false;
    } else if (!DeleteFileA(path)) {
      cleaned = false;
    }
  }
  if (!UpdateUninstallList(folder, names)) result = UPDATE_E_UNINSTALL_LIST;
  // A set-aside file that could not be removed is the next run's to remove.
  if (cleaned) CloseJournal(file, journal_path);
  return result;
}

}  // namespace

UpdateResult ApplyUpdate(const char* folder) {
  // A folder that depends on the current folder or drive (an empty registry
  // value, "Orvale", "C:Orvale", "\Orvale") would receive the files wherever
  // the updater happens to start: refused before anything is read or written.
  if (!IsFullPath(folder)) return UPDATE_E_CANNOT_WRITE;
  // The own path is taken and opened in UTF-16: players' user names and
  // download folders hold letters that the ANSI code page lacks.
  WCHAR own_path[MAX_PATH];
  memset(own_path, 0, sizeof own_path);
  memcpy(own_path, kFallbackOwnName, sizeof kFallbackOwnName);
  // A full buffer means the path was cut: it would name another file.
  if (GetModuleFileNameW(nullptr, own_path, MAX_PATH) >= MAX_PATH) return UPDATE_E_BROKEN_PACKAGE;
  own_path[MAX_PATH - 1] = 0;

  FileHandle package;
  if (!package.OpenReadWide(own_path)) return UPDATE_E_BROKEN_PACKAGE;
  // Without a size no entry can be bounded; INVALID_FILE_SIZE is taken as failure.
  DWORD package_size = package.GetSize();
  if (package_size < PACKAGE_OFFSET || package_size == INVALID_FILE_SIZE) return UPDATE_E_BROKEN_PACKAGE;

  // The header, then the directory unless the count is already refused; the
  // whole directory is checked before any entry is read, so a package cut
  // short or with a name that could leave the folder writes nothing.
  PackageHead head;
  if (!package.Seek(PACKAGE_OFFSET) || package.Read(&head.header, sizeof head.header) != sizeof head.header) {
    return UPDATE_E_BROKEN_PACKAGE;
  }
  const DWORD count = head.header.entry_count;
  DWORD head_bytes = sizeof head.header;
  if (count <= MAX_PACKAGE_ENTRIES) {
    const DWORD directory_size = count * sizeof(PackFileEntry);
    if (package.Read(head.directory, directory_size) != directory_size) return UPDATE_E_BROKEN_PACKAGE;
    head_bytes += directory_size;
  }
  const PackageVerdict verdict = CheckPackage(head, head_bytes, package_size);
  // The signature is the packer's mark only and is not compared.
  if (verdict.fault == PACKAGE_TOO_MANY_ENTRIES) return UPDATE_E_TOO_MANY_ENTRIES;
  if (verdict.fault != PACKAGE_INSTALLS) return UPDATE_E_BROKEN_PACKAGE;
  const PackFileEntry* directory = head.directory;
  return Install(package, folder, directory, count);
}
