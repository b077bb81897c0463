#include "package/run_record.h"

#include <string.h>

#include "fileio/attributes.h"
#include "fileio/holder_wait.h"
#include "fileio/path_join.h"
#include "uninstall/uninstall_list.h"

const char RUN_RECORD_KEY_PATH[] = "Software\\Tobarin\\Orvale";
const char RUN_RECORD_VALUE_NAME[] = "UpdateRun";

namespace {

const char kRecordMark[8] = {'O', 'r', 'v', 'R', 'u', 'n', '1', '\0'};
// Removes a file of the run's own name. Anything else under that name (a
// folder, a link, a junction) is not the run's to remove and is left alone.
bool RemoveOwnFile(const char* path) {
  DWORD attributes;
  if (!LookUp(path, &attributes)) return false;
  if (!Exists(attributes) || (attributes & FOLDER_OR_LINK)) return true;
  // A set-aside file keeps the old file's attributes; read-only refuses removal.
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) return false;
  return DeleteFileWaiting(path);
}

// Undoes what the record says entry i may have done, where the files show it
// was done: the new file goes back under its staged name, the set-aside file
// back under the target's. A file that is not where the step left it (a
// staged file a virus scanner took away) is left where it is. False when the
// files contradict the record, or a rename fails.
bool UndoEntry(const InstallFolder& folder, const RunRecord& record, DWORD i) {
  char target[MAX_PATH], staged[MAX_PATH], aside[MAX_PATH];
  if (!folder.PathOf(target, record.names[i]) || !folder.OwnPath(staged, i, STAGED_EXTENSION) ||
      !folder.OwnPath(aside, i, SET_ASIDE_EXTENSION)) {
    return false;
  }
  const uint8_t step = record.steps[i];
  DWORD attributes, target_attributes;
  if (step >= STEP_MOVING_IN) {
    if (!LookUp(staged, &attributes)) return false;
    if (!Exists(attributes)) {
      if (!LookUp(target, &target_attributes)) return false;
      if (Exists(target_attributes) &&
          ((target_attributes & FOLDER_OR_LINK) || !MoveFileWaiting(target, staged, 0))) {
        return false;
      }
    }
  }
  if (step >= STEP_SETTING_ASIDE && record.set_aside[i]) {
    if (!LookUp(aside, &attributes)) return false;
    if (Exists(attributes)) {
      // The target's name is free unless somebody put a file there since.
      if ((attributes & FOLDER_OR_LINK) || !LookUp(target, &target_attributes) || Exists(target_attributes)) {
        return false;
      }
      if (!MoveFileWaiting(aside, target, 0)) return false;
    }
  }
  return true;
}

}  // namespace

RunRecordKey::~RunRecordKey() {
  if (key_) RegCloseKey(key_);
}

bool RunRecordKey::Open() {
  if (key_) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RUN_RECORD_KEY_PATH, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  key_ = key;
  return true;
}

bool RunRecordKey::Load(RunRecord* record, bool* present) {
  memset(record, 0, sizeof *record);
  DWORD type = REG_NONE;
  DWORD size = sizeof *record;
  const LSTATUS status =
      RegQueryValueExA(key_, RUN_RECORD_VALUE_NAME, nullptr, &type, reinterpret_cast<LPBYTE>(record), &size);
  *present = status != ERROR_FILE_NOT_FOUND;
  if (status == ERROR_FILE_NOT_FOUND) return true;
  // A value of another size or type is present but not well formed.
  if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && (type != REG_BINARY || size != sizeof *record))) {
    memset(record, 0, sizeof *record);
    return true;
  }
  return status == ERROR_SUCCESS;
}

bool RunRecordKey::Save(const RunRecord& record) {
  return RegSetValueExA(key_, RUN_RECORD_VALUE_NAME, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record),
                        sizeof record) == ERROR_SUCCESS &&
         RegFlushKey(key_) == ERROR_SUCCESS;
}

bool RunRecordKey::Remove() {
  const LSTATUS status = RegDeleteValueA(key_, RUN_RECORD_VALUE_NAME);
  return (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) && RegFlushKey(key_) == ERROR_SUCCESS;
}

void StartRecord(RunRecord* record, const char* folder, const PackFileEntry* directory, DWORD count) {
  memset(record, 0, sizeof *record);
  memcpy(record->mark, kRecordMark, sizeof kRecordMark);
  record->state = RUN_STAGING;
  record->entry_count = count;
  memcpy(record->folder, folder, strlen(folder) + 1);
  for (DWORD i = 0; i < count; ++i) memcpy(record->names[i], directory[i].name, sizeof directory[i].name);
}

bool IsWellFormedRecord(const RunRecord& record) {
  if (memcmp(record.mark, kRecordMark, sizeof kRecordMark) != 0 || record.state < RUN_STAGING ||
      record.state > RUN_COMMITTED || record.entry_count > MAX_PACKAGE_ENTRIES ||
      memchr(record.folder, '\0', sizeof record.folder) == nullptr || !IsFullPath(record.folder)) {
    return false;
  }
  for (DWORD i = 0; i < MAX_PACKAGE_ENTRIES; ++i) {
    const bool used = i < record.entry_count;
    if (record.steps[i] > STEP_DONE || record.set_aside[i] > 1) return false;
    if (!used && (record.steps[i] || record.set_aside[i])) return false;
    if (record.steps[i] == STEP_SETTING_ASIDE && !record.set_aside[i]) return false;
    if (used && (!IsSafeEntryName(record.names[i]) || NameMeetsOwnFile(record.names[i]))) return false;
  }
  return true;
}

bool RollBack(InstallFolder& folder, RunRecordKey& key, RunRecord& record) {
  if (record.state == RUN_SWAPPING) {
    // Last first: two entries may name one file, and the later one set aside
    // what the earlier one put there.
    bool undone = true;
    for (DWORD i = record.entry_count; i-- > 0;) {
      if (record.steps[i] == STEP_UNTOUCHED) continue;
      if (!UndoEntry(folder, record, i)) {
        // What cannot be put back now stays recorded for the next run; the
        // entries before it are still put back.
        undone = false;
        continue;
      }
      // Recorded once done, so that an interruption never undoes it twice.
      record.steps[i] = STEP_UNTOUCHED;
      record.set_aside[i] = 0;
      if (!key.Save(record)) return false;
    }
    if (!undone) return false;
    record.state = RUN_STAGING;
    if (!key.Save(record)) return false;
  }
  bool removed = true;
  char path[MAX_PATH];
  for (DWORD i = 0; i < record.entry_count; ++i) {
    removed = folder.OwnPath(path, i, STAGED_EXTENSION) && RemoveOwnFile(path) && removed;
  }
  return removed && key.Remove();
}

UpdateResult Commit(InstallFolder& folder, RunRecordKey& key, RunRecord& record) {
  bool cleaned = true;
  char path[MAX_PATH];
  for (DWORD i = 0; i < record.entry_count; ++i) {
    if (!record.set_aside[i]) continue;
    cleaned = folder.OwnPath(path, i, SET_ASIDE_EXTENSION) && RemoveOwnFile(path) && cleaned;
  }
  // The list's new copy, should a stopped run have been writing it.
  if (!folder.PathOf(path, UNINSTALL_LIST_TEMPORARY_NAME) || !RemoveOwnFile(path)) cleaned = false;
  const char* names[MAX_PACKAGE_ENTRIES + 1];
  for (DWORD i = 0; i < record.entry_count; ++i) names[i] = record.names[i];
  names[record.entry_count] = nullptr;
  if (!UpdateUninstallList(folder.path(), names)) {
    // The names must reach the uninstaller: the next run tries again. A run
    // of no entries has none to give it.
    if (record.entry_count == 0 && cleaned) key.Remove();
    return UPDATE_E_UNINSTALL_LIST;
  }
  // A set-aside file that could not be removed is the next run's to remove;
  // the game is updated all the same.
  if (cleaned) key.Remove();
  return RESULT_OK;
}

UpdateResult FinishStoppedRun(RunRecordKey& key) {
  RunRecord record;
  bool present = false;
  if (!key.Load(&record, &present)) return UPDATE_E_CANNOT_WRITE;
  if (!present) return RESULT_OK;
  // Not a record this updater wrote: nothing it says is acted on, and it stays.
  if (!IsWellFormedRecord(record)) return UPDATE_E_CANNOT_WRITE;
  // The folder the run worked in is gone (the game was moved or removed):
  // nothing is left there to finish.
  DWORD folder_attributes;
  if (!LookUp(record.folder, &folder_attributes)) return UPDATE_E_CANNOT_WRITE;
  if (!Exists(folder_attributes)) return key.Remove() ? RESULT_OK : UPDATE_E_CANNOT_WRITE;
  InstallFolder folder;
  if (!folder.Open(record.folder)) return UPDATE_E_CANNOT_WRITE;
  if (record.state == RUN_COMMITTED) return Commit(folder, key, record);
  // Only the targets the run touched are reached through their folders.
  for (DWORD i = 0; i < record.entry_count; ++i) {
    if (record.state == RUN_SWAPPING && record.steps[i] != STEP_UNTOUCHED &&
        !folder.HoldFoldersOf(record.names[i])) {
      return UPDATE_E_CANNOT_WRITE;
    }
  }
  return RollBack(folder, key, record) ? RESULT_OK : UPDATE_E_CANNOT_WRITE;
}
