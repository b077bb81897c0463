#include "package/package.h"

#include <stdlib.h>
#include <string.h>

#include "fileio/attributes.h"
#include "fileio/file_handle.h"
#include "fileio/holder_wait.h"
#include "fileio/path_join.h"
#include "package/check_value.h"
#include "package/entry_name.h"
#include "package/install_folder.h"
#include "package/run_record.h"
#include "platform/win32.h"

namespace {

// Should the platform write no path, a file of this name in the current
// folder is read instead.
const WCHAR kFallbackOwnName[] = {'s', 'e', 't', 'u', 'p', '.', 'e', 'x', 'e', 0};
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

// An entry's check value, worked out on a thread of its own while the main
// thread writes the bytes and waits for the disk to take them.
struct EntryCheck {
  const void* data;
  uint32_t size;
  uint32_t value;
};
DWORD WINAPI ComputeEntryCheck(LPVOID argument) {
  EntryCheck* check = static_cast<EntryCheck*>(argument);
  check->value = Crc32(0, check->data, check->size);
  return 0;
}

// Reads entry i whole and writes it, flushed, to its staged file, made new.
// With `check` (the package's check value for the entry), bytes that differ
// from what was packed are refused, whatever became of their staged file,
// which the caller removes.
UpdateResult StageEntry(FileHandle& package, DWORD data_start, const PackFileEntry& entry, const uint32_t* check,
                        const char* staged_path) {
  if (!package.Seek(data_start + entry.offset)) return UPDATE_E_BROKEN_PACKAGE;
  // malloc(0) may answer null; an empty entry still needs a buffer to pass.
  void* data = malloc(entry.size ? entry.size : 1);
  if (!data) return UPDATE_E_BROKEN_PACKAGE;
  UpdateResult result = UPDATE_E_BROKEN_PACKAGE;
  if (package.Read(data, entry.size) == entry.size) {
    EntryCheck computed = {data, entry.size, 0};
    // The value costs the processor about what the flush costs the disk: the
    // two overlap. Without a thread it is worked out here, first.
    HANDLE worker = check ? CreateThread(nullptr, 0, ComputeEntryCheck, &computed, 0, nullptr) : nullptr;
    if (check && !worker) ComputeEntryCheck(&computed);
    FileHandle staged;
    result = staged.OpenNew(staged_path) && staged.Write(data, entry.size) == entry.size && staged.Flush()
                 ? RESULT_OK
                 : UPDATE_E_CANNOT_WRITE;
    if (worker) {
      // The buffer is freed only once the thread is done with it.
      WaitForSingleObject(worker, INFINITE);
      CloseHandle(worker);
    }
    if (check && computed.value != *check) result = UPDATE_E_BROKEN_PACKAGE;
  }
  free(data);
  return result;
}

// How a swap ended.
enum SwapOutcome {
  SWAP_DONE,
  SWAP_FAILED,    // a rename failed or a file is not what it should be: roll back
  SWAP_UNRECORDED,  // the record could not announce the next step: stop where we are
};

// Sets an existing target aside and renames the staged file onto its name,
// each step recorded first. A folder, a link or a junction is never moved,
// and a staged file that is gone (a virus scanner took it) is not replaced
// by anything.
SwapOutcome SwapEntry(const InstallFolder& folder, RunRecordKey& key, RunRecord& record, DWORD i) {
  char target[MAX_PATH], staged[MAX_PATH], aside[MAX_PATH];
  if (!folder.PathOf(target, record.names[i]) || !folder.OwnPath(staged, i, STAGED_EXTENSION) ||
      !folder.OwnPath(aside, i, SET_ASIDE_EXTENSION)) {
    return SWAP_FAILED;
  }
  // A query that failed tells nothing: the target may well be there.
  DWORD target_attributes;
  if (!LookUp(target, &target_attributes)) return SWAP_FAILED;
  if (Exists(target_attributes)) {
    if (target_attributes & FOLDER_OR_LINK) return SWAP_FAILED;
    record.steps[i] = STEP_SETTING_ASIDE;
    record.set_aside[i] = 1;
    if (!key.Save(record)) return SWAP_UNRECORDED;
    if (!MoveFileWaiting(target, aside, 0)) return SWAP_FAILED;
  }
  record.steps[i] = STEP_MOVING_IN;
  if (!key.Save(record)) return SWAP_UNRECORDED;
  const DWORD staged_attributes = GetFileAttributesA(staged);
  if (!Exists(staged_attributes) || (staged_attributes & FOLDER_OR_LINK)) return SWAP_FAILED;
  if (!MoveFileWaiting(staged, target, 0)) return SWAP_FAILED;
  // Written with the next step.
  record.steps[i] = STEP_DONE;
  return SWAP_DONE;
}

// The entries need this much room on the folder's volume; a query that fails
// tells nothing, and the writes will find out.
bool RoomFor(const char* folder, const PackFileEntry* directory, DWORD count) {
  uint64_t needed = 0;
  for (DWORD i = 0; i < count; ++i) needed += directory[i].size;
  ULARGE_INTEGER available;
  return !GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr) || available.QuadPart >= needed;
}

// Every entry is staged beside its target, then swapped in, each step in the
// record first; a failure puts back what was there. `check`: the package's
// check block, or null when it carries none.
UpdateResult Install(FileHandle& package, const char* folder_path, const PackFileEntry* directory, DWORD count,
                     const PackageCheckBlock* check) {
  RunRecordKey key;
  if (!key.Open()) return UPDATE_E_CANNOT_WRITE;
  // A run that was stopped is finished first, the way it was going.
  const UpdateResult finished = FinishStoppedRun(key);
  if (finished != RESULT_OK) return finished;

  // Every name the run will use must fit, and every folder on the way is
  // held, before anything is written.
  InstallFolder folder;
  if (!folder.Open(folder_path)) return UPDATE_E_CANNOT_WRITE;
  char path[MAX_PATH];
  for (DWORD i = 0; i < count; ++i) {
    if (!folder.PathOf(path, directory[i].name) || !ReadsAlikeInAnsiCodePage(directory[i].name) ||
        !folder.HoldFoldersOf(directory[i].name)) {
      return UPDATE_E_CANNOT_WRITE;
    }
  }
  // A file under one of the run's own names is none the run made.
  if (!folder.OwnNamesAreFree()) return UPDATE_E_CANNOT_WRITE;
  // Writing gigabytes only to undo them helps nobody.
  if (!RoomFor(folder.path(), directory, count)) return UPDATE_E_CANNOT_WRITE;

  RunRecord record;
  StartRecord(&record, folder.path(), directory, count);
  // Nothing to stage: only the list is rewritten, as ever.
  if (count == 0) record.state = RUN_COMMITTED;
  if (!key.Save(record)) return key.Remove(), UPDATE_E_CANNOT_WRITE;

  const DWORD data_start = PackageDataStart(count);
  UpdateResult result = RESULT_OK;
  for (DWORD i = 0; i < count && result == RESULT_OK; ++i) {
    const uint32_t* entry_check = check ? &check->entry_checks[i] : nullptr;
    result = folder.OwnPath(path, i, STAGED_EXTENSION) ? StageEntry(package, data_start, directory[i], entry_check, path)
                                                       : UPDATE_E_CANNOT_WRITE;
  }
  if (result == RESULT_OK && count > 0) {
    record.state = RUN_SWAPPING;
    if (!key.Save(record)) return UPDATE_E_CANNOT_WRITE;
    for (DWORD i = 0; i < count && result == RESULT_OK; ++i) {
      const SwapOutcome outcome = SwapEntry(folder, key, record, i);
      // The record may say less than was announced: the next run finishes
      // from what it says and what the files show.
      if (outcome == SWAP_UNRECORDED) return UPDATE_E_CANNOT_WRITE;
      if (outcome == SWAP_FAILED) result = UPDATE_E_CANNOT_WRITE;
    }
    if (result == RESULT_OK) {
      record.state = RUN_COMMITTED;
      if (!key.Save(record)) return UPDATE_E_CANNOT_WRITE;
    }
  }
  if (result != RESULT_OK) {
    // What cannot be put back now stays in the record for the next run.
    RollBack(folder, key, record);
    return result;
  }
  // Every target is new: the old files go, then the names join the list.
  return Commit(folder, key, record);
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

  // The check block in the padding just before the package, when the packer
  // wrote one: the header and directory are held to it before anything is
  // written, each entry's data as they are read.
  PackageCheckBlock check;
  if (!package.Seek(CHECK_BLOCK_OFFSET) || package.Read(&check, sizeof check) != sizeof check) {
    return UPDATE_E_BROKEN_PACKAGE;
  }
  const bool checked = CheckBlockIsPresent(check);

  // The header, then the directory unless the count is already refused; the
  // whole directory is checked before any entry is read, so a package cut
  // short or with a name that could leave the folder writes nothing.
  PackageHead head;
  // The block ends where the header starts: read on, without another seek.
  if (package.Read(&head.header, sizeof head.header) != sizeof head.header) {
    return UPDATE_E_BROKEN_PACKAGE;
  }
  const DWORD count = head.header.entry_count;
  DWORD head_bytes = sizeof head.header;
  if (count <= MAX_PACKAGE_ENTRIES) {
    const DWORD directory_size = count * sizeof(PackFileEntry);
    if (package.Read(head.directory, directory_size) != directory_size) return UPDATE_E_BROKEN_PACKAGE;
    head_bytes += directory_size;
  }
  const PackageVerdict verdict = CheckPackage(head, head_bytes, package_size, checked ? &check : nullptr);
  // The signature is the packer's mark only and is not compared.
  if (verdict.fault == PACKAGE_TOO_MANY_ENTRIES) return UPDATE_E_TOO_MANY_ENTRIES;
  if (verdict.fault != PACKAGE_INSTALLS) return UPDATE_E_BROKEN_PACKAGE;
  const PackFileEntry* directory = head.directory;
  return Install(package, folder, directory, count, checked ? &check : nullptr);
}
