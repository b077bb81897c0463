// The record of a run in progress, and the finishing of a run that was
// stopped. The record lives in the registry beside "InstalledFolder", where
// only administrators can write, never in the install folder, which every
// user may be able to write: nothing a standard user plants can make the
// elevated updater rename, restore or delete a file. It is written and
// flushed before each step it announces, and removed when the run ends.
#ifndef PACKAGE_RUN_RECORD_H
#define PACKAGE_RUN_RECORD_H

#include <stdint.h>

#include "package/format.h"
#include "package/install_folder.h"
#include "package/update_result.h"
#include "platform/win32.h"

// The game's key under HKEY_LOCAL_MACHINE, which the installer made, and the
// record's value in it.
extern const char RUN_RECORD_KEY_PATH[];
extern const char RUN_RECORD_VALUE_NAME[];

// How far a run got.
enum RunState : uint32_t {
  // Staged files may exist; every target is as it was.
  RUN_STAGING = 1,
  // Every entry is staged; the entries' steps say which targets were touched.
  RUN_SWAPPING = 2,
  // Every target holds its new file; set-aside files may remain, and the
  // names may not yet be in the uninstall list.
  RUN_COMMITTED = 3,
};

// Where one entry stands while the run swaps. Each step is recorded before
// it is taken, so the record says what may have been done, and the files
// say whether it was.
enum EntryStep : uint8_t {
  STEP_UNTOUCHED = 0,
  // The target existed and may have been renamed to its set-aside name.
  STEP_SETTING_ASIDE = 1,
  // The staged file may have been renamed onto the target's name.
  STEP_MOVING_IN = 2,
  // Both renames were done.
  STEP_DONE = 3,
};

struct RunRecord {
  char mark[8];
  uint32_t state;        // RunState
  uint32_t entry_count;  // 0 to MAX_PACKAGE_ENTRIES
  char folder[MAX_PATH];  // the install folder the run works in, NUL-terminated
  char names[MAX_PACKAGE_ENTRIES][sizeof(PackFileEntry::name)];
  uint8_t steps[MAX_PACKAGE_ENTRIES];       // EntryStep
  uint8_t set_aside[MAX_PACKAGE_ENTRIES];   // 1: the target existed and was to be set aside
};

// The key that holds the record, open for the length of a run.
class RunRecordKey {
 public:
  RunRecordKey() : key_(nullptr) {}
  ~RunRecordKey();
  RunRecordKey(const RunRecordKey&) = delete;
  RunRecordKey& operator=(const RunRecordKey&) = delete;

  bool Open();
  // Reads the record: true with `*present` false when there is none.
  bool Load(RunRecord* record, bool* present);
  // Writes the record and makes it durable.
  bool Save(const RunRecord& record);
  // Removes the record and makes that durable; no record is fine.
  bool Remove();

 private:
  HKEY key_;
};

// A new record for a run of `count` entries into `folder`, state staging.
void StartRecord(RunRecord* record, const char* folder, const PackFileEntry* directory, DWORD count);

// Whether a record read from the registry is one this updater wrote: its
// mark, state, count, folder, names (each one an entry may have) and steps.
bool IsWellFormedRecord(const RunRecord& record);

// Puts the folder back as it was before the run: every step recorded is
// undone, last entry first, where the files show it was taken; then the
// staged files go and the record is removed. False when something could not
// be put back; the record then stays for the next run.
bool RollBack(InstallFolder& folder, RunRecordKey& key, RunRecord& record);

// Finishes a run whose every target is new: the set-aside files go, the
// names join the uninstall list, the record is removed. The record stays
// when a set-aside file cannot be removed (RESULT_OK: the game is updated)
// or when the list cannot be updated (UPDATE_E_UNINSTALL_LIST): the next run
// finishes it.
UpdateResult Commit(InstallFolder& folder, RunRecordKey& key, RunRecord& record);

// Finishes a run that was stopped, if the registry holds its record: in the
// folder the record names, backwards unless every target was new. RESULT_OK
// when nothing is left to finish.
UpdateResult FinishStoppedRun(RunRecordKey& key);

#endif  // PACKAGE_RUN_RECORD_H
