// Test-only controls of the host stand-in for the Win32 calls. Tests include
// this header; product code never does, and the Windows build has no such file
// in its include path for product targets.
#ifndef PLATFORM_STANDIN_CONTROLS_H
#define PLATFORM_STANDIN_CONTROLS_H

#ifdef _WIN32
#error "standin_controls.h belongs to the host stand-in only"
#endif

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/win32.h"

namespace standin {

// Every platform call the stand-in counts and can be told to fail. The ANSI and
// wide forms of one call (CreateFileA and CreateFileW, GetModuleFileNameA and
// GetModuleFileNameW) are one kind.
enum Call {
  CALL_CREATE_FILE,
  CALL_READ_FILE,
  CALL_WRITE_FILE,
  CALL_SET_FILE_POINTER,
  CALL_GET_FILE_SIZE,
  CALL_CLOSE_HANDLE,
  CALL_SET_FILE_ATTRIBUTES,
  CALL_GET_MODULE_FILE_NAME,
  CALL_CREATE_MUTEX,
  CALL_REG_OPEN_KEY,
  CALL_REG_QUERY_VALUE,
  CALL_MESSAGE_BOX,  // MessageBoxA and MessageBoxW alike
  CALL_MULTI_BYTE_TO_WIDE_CHAR,
  CALL_FLUSH_FILE_BUFFERS,
  CALL_MOVE_FILE,
  CALL_DELETE_FILE,
  CALL_GET_FILE_ATTRIBUTES,
  CALL_GET_DISK_FREE_SPACE,
  CALL_FIND_FILE,  // FindFirstFileA and FindNextFileA
  CALL_REG_SET_VALUE,
  CALL_REG_DELETE_VALUE,
  CALL_REG_FLUSH_KEY,
  CALL_GET_FILE_INFORMATION,
  CALL_SLEEP,  // never fails; counted so that a stop can fall on it
  CALL_CREATE_THREAD,
  CALL_COUNT_OF_KINDS
};

// Puts the stand-in back to its start state: closes every handle it still
// holds, forgets mutexes, registry contents, message box script and record,
// injected failures and call counters; the module file name becomes unset.
void Reset();
// Forgets the call counters, pending injections and a pending stop only; the
// files' attributes and everything else stay.
void ResetCallCounts();

// How many times `call` was made since the last Reset.
unsigned CallCount(Call call);

// Number of file handles currently open (a leak shows up here); a search of
// FindFirstFileA counts as one until FindClose.
unsigned OpenFileCount();

// Failure injection. The `nth` call (1-based, counted from now) of `call`
// fails the way the call reports failure (INVALID_HANDLE_VALUE, FALSE,
// INVALID_FILE_SIZE, ...). For ReadFile and WriteFile a `short_count` other
// than UINT32_MAX makes that call succeed but transfer at most `short_count`
// bytes instead; `fail_after_short` makes it report failure after moving them.
// Several injections may be pending at once. An injected failure of an open,
// a rename or a removal reports ERROR_WRITE_FAULT, a fault that waiting does
// not cure; a file held for a while is HoldElsewhere's.
void InjectFailure(Call call, unsigned nth);
void InjectShortTransfer(Call call, unsigned nth, DWORD short_count, bool fail_after_short);

// Stops the process dead, as a power cut would, at the `nth` counted platform
// call of any kind from now (before that call does anything): _exit with
// kCrashExitCode, no destructor, no flush, no close.
const int kCrashExitCode = 86;
void CrashAtCall(unsigned nth);
// Platform calls of every kind counted since the last Reset.
unsigned TotalCallCount();

// Runs `hook` just before the `nth` call of `call` from now does anything, as
// another program acting at that moment would. The hook works on the host's
// files directly; platform calls it makes are neither counted nor hooked.
void SetCallHook(Call call, unsigned nth, void (*hook)(void* context), void* context);

// Other programs holding files. Sleep does not wait here: it moves a clock
// that only it advances, and a hold ends when that clock passes its end.
// Every file the program creates from now on is opened by "another program"
// (a virus scanner) without sharing for `milliseconds` after it is made;
// UINT32_MAX holds it for good, 0 turns this off.
void HoldFreshFiles(DWORD milliseconds);
// The file at this ANSI path, as it is now, held the same way.
void HoldElsewhere(const char* ansi_path, DWORD milliseconds);
// Milliseconds that Sleep has been asked for since the last Reset.
uint64_t SleptMilliseconds();

// GetModuleFileNameA and GetModuleFileNameW report this path, given in UTF-8
// as the system holds it: the wide form exactly, the ANSI form in code page
// 932 with '?' for every character that code page lacks (as Windows does), so
// that a folder named in another script cannot be opened by its ANSI name.
// Both are truncated to the caller's capacity as Windows does: capacity-1
// units, a NUL, and the capacity as result. After Reset it is the test
// program's own path; null makes the calls fail, writing nothing, returning 0.
void SetModuleFileName(const char* utf8_path);

// Files from now on in this process's memory (true), which fuzzers use for
// speed, or on the disk (false, the start). What the memory holds outlasts
// Reset; tests reach it through platform/host_files.h.
void UseMemoryFileSystem(bool memory);

// The system's ANSI code page, as IsDBCSLeadByte reads bytes: 932 after
// Reset; any other value stands for a code page of single bytes (1252). Names
// are still held as code page 932 text.
void SetAnsiCodePage(UINT code_page);

// FlushFileBuffers reaches the disk (fdatasync) unless told otherwise; fuzzers
// turn it off for speed.
void SetFlushReachesDisk(bool reaches);
// GetDiskFreeSpaceExA reports this many bytes free to the caller instead of
// the host's figure; UINT64_MAX goes back to the host's.
void SetFreeDiskSpace(uint64_t bytes);

// File names: ANSI names are code page 932 and wide names UTF-16; the host
// holds both as UTF-8, as Wine does, so the two forms of a name meet in one
// file. A host symbolic link is a reparse point: GetFileAttributesA reports
// FILE_ATTRIBUTE_REPARSE_POINT for it, CREATE_NEW and MoveFileExA never pass
// through it, DeleteFileA removes the link itself, while opens and
// SetFileAttributesA follow it, as on Windows; an open with
// FILE_FLAG_OPEN_REPARSE_POINT opens the link itself. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS. Names are found without regard to the letter
// case of A-Z, as Windows finds them: "DATA.ARC" opens "data.arc".
// The host form of an ANSI path (Z: is the host's root); empty when the name
// cannot be converted.
std::string HostPathOf(const char* ansi_path);

// Registry: a value under HKEY_LOCAL_MACHINE\key_path. Replaces an existing one.
void SetRegistryValue(const char* key_path, const char* value_name, DWORD type, const void* data, DWORD size);
// A key with no values.
void AddRegistryKey(const char* key_path);
// Number of registry keys currently open (RegCloseKey balances RegOpenKeyExA
// and RegCreateKeyExA).
unsigned OpenRegistryKeyCount();
// The data of a value, when it exists.
bool GetRegistryValue(const char* key_path, const char* value_name, std::string* data);
// Removes a value, if there.
void DeleteRegistryValue(const char* key_path, const char* value_name);
// The registry kept in a host file from now on, as a system keeps its own:
// read from it before each registry call and written to it after each change,
// so that a run stopped dead in a child process leaves what it wrote for the
// next run, in another. Empty: in memory only (the start). The file's
// contents are loaded at once when it exists; Reset forgets the setting.
void KeepRegistryIn(const std::string& host_path);

// Mutexes: pretends another process holds a mutex of this name, so that
// CreateMutexA of it reports ERROR_ALREADY_EXISTS.
void HoldMutexElsewhere(const char* name);
// Whether a mutex of this name exists now (held by us or "elsewhere").
bool MutexExists(const char* name);
// Number of mutex handles the program holds open.
unsigned OpenMutexCount();

// Message boxes: each MessageBoxA or MessageBoxW call is recorded, then
// answered with the next scripted answer (0, "cannot be shown", when the
// script is used up). The text and caption of a MessageBoxW are recorded in
// code page 932, converted back from what the box was given.
struct MessageBoxRecord {
  bool had_owner;
  bool wide;  // MessageBoxW
  char text[512];
  char caption[128];
  UINT style;
  unsigned open_mutexes;  // mutex handles the program held while the box was up
};
void ScriptMessageBoxAnswers(const int* answers, size_t count);
size_t MessageBoxCount();
const MessageBoxRecord& MessageBoxAt(size_t index);
// Called while a box is "open", before its answer is returned; may be null.
void SetMessageBoxHook(void (*hook)(const MessageBoxRecord& box, void* context), void* context);

}  // namespace standin

#endif  // PLATFORM_STANDIN_CONTROLS_H
