// The packer's platform layer on Windows: files through the wide-character
// calls, names through WideCharToMultiByte and MultiByteToWideChar, text to
// a console as UTF-16.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

#include <vector>

#include "packer/opened_file.h"
#include "packer/platform.h"

namespace packer {

namespace {

const UINT CODE_PAGE_932 = 932;

// UTF-8 to UTF-16; false on invalid UTF-8.
bool Wide(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                   nullptr, 0);
  if (length <= 0) return false;
  wide->assign(length, L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &(*wide)[0],
                             length) == length;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  Wide(utf8, &wide);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string utf8(length > 0 ? length : 0, '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length, nullptr, nullptr);
  }
  return utf8;
}

// The reasons the Linux packer gives (strerror), for the same failures, so
// that both say the same; the system's own text for the rest.
std::string Reason(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_INVALID_NAME:
      return "Invalid argument";
    default:
      break;
  }
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.')) {
    reason.pop_back();
  }
  return Utf8(reason);
}

// The path a handle's file lies at, every link and junction on the way
// resolved; "" when it cannot be had.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length >= path.size()) {
    path.assign(length + 1, L'\0');
    length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return path;
}

// What the handle `file` reports, for JudgeOpened; it lies at its path when
// its final path is the member `name` of the folder whose final path is
// `folder` (in any letter case, as Windows finds names). False when the
// handle tells nothing.
bool ReportOf(HANDLE file, const std::wstring& folder, const std::wstring& name, OpenedFile* opened) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  opened->attributes = info.dwFileAttributes;
  opened->identity.volume = info.dwVolumeSerialNumber;
  opened->identity.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  opened->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  const std::wstring final_path = FinalPath(file);
  std::wstring expected = folder;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  expected += name;
  opened->at_its_path = !folder.empty() && !final_path.empty() &&
                        CompareStringOrdinal(final_path.data(), static_cast<int>(final_path.size()), expected.data(),
                                             static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
  return true;
}

// The final path of the folder `path`, "" when it cannot be opened.
std::wstring FinalFolderPath(const std::wstring& path) {
  HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::wstring();
  const std::wstring final_path = FinalPath(folder);
  CloseHandle(folder);
  return final_path;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The last separator, or the colon of a drive ("C:name").
size_t LastSeparator(const std::string& path) {
  size_t at = path.find_last_of("\\/");
  if (at == std::string::npos && path.size() >= 2 && path[1] == ':') at = 1;
  return at;
}

bool SameFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& other) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) && info.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         info.nFileIndexHigh == other.nFileIndexHigh && info.nFileIndexLow == other.nFileIndexLow;
}

// The temporary files to remove if the console is interrupted, by full
// path; "" marks a free slot. They are opened with delete sharing, so that the
// handler can remove them while they are being written. The lock keeps the
// handler waiting while they change and while a group of renames is under way
// (InterruptionsWait).
std::vector<std::wstring> g_temporaries;
// Each one's handle while it is written: a file deleted while it is open
// stays in its folder until the handle is closed, and would keep a folder
// made for it from being removed.
std::vector<HANDLE> g_temporary_handles;
// The folders made to hold output, in the order made (a parent before what
// it holds), with the handle that holds each; removed, if empty, after the
// temporary files, latest first. Only the last entries are ever dropped.
struct MadeFolder {
  std::wstring path;
  HANDLE handle;
  bool used;
};
std::vector<MadeFolder> g_made_folders;
CRITICAL_SECTION g_lock;
struct LockMade {
  LockMade() { InitializeCriticalSection(&g_lock); }
} g_lock_made;

// Runs on a thread of its own. The process ends here, with the status that
// Windows gives a process ended by Ctrl+C: the default handling would end it
// with status 0 under Wine.
BOOL WINAPI OnConsoleEvent(DWORD) {
  EnterCriticalSection(&g_lock);
  for (size_t i = 0; i < g_temporaries.size(); ++i) {
    if (g_temporaries[i].empty()) continue;
    if (g_temporary_handles[i] != INVALID_HANDLE_VALUE) CloseHandle(g_temporary_handles[i]);
    DeleteFileW(g_temporaries[i].c_str());
  }
  // A folder held without delete sharing cannot be removed: its handle goes
  // first. The process ends here, so nothing uses it again.
  for (size_t i = g_made_folders.size(); i-- > 0;) {
    if (!g_made_folders[i].used) continue;
    CloseHandle(g_made_folders[i].handle);
    RemoveDirectoryW(g_made_folders[i].path.c_str());
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// A name for a new file beside `name`: ".NAME." with a number that differs
// from attempt to attempt and from process to process, and `ending`.
std::string NameBeside(const std::string& name, unsigned attempt, const char* ending) {
  static unsigned counter = 0;
  char suffix[32];
  wsprintfA(suffix, ".%08lx%04x", GetCurrentProcessId() ^ GetTickCount(), (++counter + attempt) & 0xFFFF);
  return "." + name + suffix + ending;
}

// A new temporary file beside `base` in `folder` (a path ending in a
// separator, or ""), made and put in a slot while the handler waits. The
// handle, or INVALID_HANDLE_VALUE with `*code` set.
HANDLE MakeTemporary(const std::string& folder, const std::string& base, int* slot, std::string* name, DWORD* code) {
  InterruptionsWait wait;
  size_t free_slot = 0;
  while (free_slot < g_temporaries.size() && !g_temporaries[free_slot].empty()) ++free_slot;
  if (free_slot == g_temporaries.size()) {
    g_temporaries.push_back(std::wstring());
    g_temporary_handles.push_back(INVALID_HANDLE_VALUE);
  }
  *code = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && *code == ERROR_FILE_EXISTS; ++attempt) {
    const std::string candidate = NameBeside(base, attempt, ".tmp");
    const std::wstring wide = Wide(folder + candidate);
    // Never through a link or junction of that name that someone made first.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      g_temporaries[free_slot] = wide;
      g_temporary_handles[free_slot] = file;
      *slot = static_cast<int>(free_slot);
      *name = candidate;
      return file;
    }
    *code = GetLastError();
  }
  return INVALID_HANDLE_VALUE;
}

void ReleaseSlot(int slot) {
  InterruptionsWait wait;
  g_temporaries[slot].clear();
  g_temporary_handles[slot] = INVALID_HANDLE_VALUE;
}

void (*g_folder_hook)(const std::string&, void*) = nullptr;
void* g_folder_hook_context = nullptr;
int g_moves = 0;
bool (*g_move_hook)(int, void*) = nullptr;
void* g_move_hook_context = nullptr;
void (*g_open_listed_hook)(const std::string&, void*) = nullptr;
void* g_open_listed_hook_context = nullptr;

void ReleaseFolderSlot(int slot) {
  InterruptionsWait wait;
  g_made_folders[slot].used = false;
  while (!g_made_folders.empty() && !g_made_folders.back().used) g_made_folders.pop_back();
}

// The folder part of a path, with its separator ("" when there is none).
std::string FolderOf(const std::string& path) {
  size_t at = LastSeparator(path);
  return at == std::string::npos ? "" : path.substr(0, at + 1);
}

}  // namespace

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
  std::wstring wide;
  if (!Wide(utf8, &wide)) return false;
  if (wide.empty()) {
    cp932->clear();
    return true;
  }
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CODE_PAGE_932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, &used_default);
  if (length <= 0 || used_default) return false;
  std::string converted(length, '\0');
  WideCharToMultiByte(CODE_PAGE_932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      &converted[0], length, nullptr, &used_default);
  // The name must come back unchanged, as with iconv on Linux.
  int back_length = MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, converted.data(), length, nullptr, 0);
  if (used_default || back_length <= 0) return false;
  std::wstring back(back_length, L'\0');
  MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, converted.data(), length, &back[0], back_length);
  if (back != wide) return false;
  *cp932 = converted;
  return true;
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) {
  if (cp932.empty()) {
    utf8->clear();
    return true;
  }
  int length = MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, cp932.data(), static_cast<int>(cp932.size()),
                                   nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CODE_PAGE_932, MB_ERR_INVALID_CHARS, cp932.data(), static_cast<int>(cp932.size()), &wide[0],
                      length);
  *utf8 = Utf8(wide);
  return true;
}

PathKind KindOf(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PATH_MISSING : PATH_OTHER;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PATH_OTHER;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PATH_FOLDER : PATH_FILE;
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
  *error = "cannot make the folder " + path + ": " + Reason(GetLastError());
  return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

std::string BaseName(const std::string& path) {
  size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string FolderOfPath(const std::string& path) {
  size_t at = LastSeparator(path);
  if (at == std::string::npos) return ".";
  // The root of a drive keeps its separator ("C:\"); "C:name" is in "C:".
  if (path[at] == ':' || at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);
  return path.substr(0, at);
}

void SetFolderOpenedHook(void (*hook)(const std::string& path, void* context), void* context) {
  g_folder_hook = hook;
  g_folder_hook_context = context;
}

void SetMoveHook(bool (*hook)(int number, void* context), void* context) {
  g_move_hook = hook;
  g_move_hook_context = context;
  g_moves = 0;
}

void SetOpenListedHook(void (*hook)(const std::string& path, void* context), void* context) {
  g_open_listed_hook = hook;
  g_open_listed_hook_context = context;
}

HeldFolder::HeldFolder()
    : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)), made_(false), made_slot_(-1), parent_(nullptr) {}

HeldFolder::~HeldFolder() {
  InterruptionsWait wait;
  HANDLE folder = reinterpret_cast<HANDLE>(handle_);
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (made_slot_ >= 0) ReleaseFolderSlot(made_slot_);
}

namespace {

// The folder itself, not what a junction or link of that name leads to, held
// without delete sharing: nobody can rename, remove or replace it while the
// handle is open. A handle for attributes alone would not count: only data
// access (here listing and traversal) takes part in sharing checks.
HANDLE OpenFolder(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// `path` opened as a folder; with `make`, made first when it is missing.
HANDLE OpenHeld(const std::string& path, bool make, bool* made, std::string* error) {
  *made = false;
  const std::wstring wide = Wide(path);
  HANDLE folder = OpenFolder(wide);
  if (folder == INVALID_HANDLE_VALUE && make &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
      *made = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      *error = "cannot make the folder " + path + ": " + Reason(GetLastError());
      return INVALID_HANDLE_VALUE;
    }
    folder = OpenFolder(wide);
  }
  if (folder == INVALID_HANDLE_VALUE) {
    *error = "cannot open the folder " + path + ": " + Reason(GetLastError());
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return folder;
    }
    CloseHandle(folder);
    *error = path + " is not a folder";
  }
  // Replaced by something else at once: what was made goes again.
  if (*made) RemoveDirectoryW(wide.c_str());
  *made = false;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool HeldFolder::Open(const std::string& path, bool make, std::string* error) {
  path_ = path;
  InterruptionsWait wait;
  HANDLE folder = OpenHeld(path, make, &made_, error);
  if (folder == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(folder);
  if (made_) {
    g_made_folders.push_back(MadeFolder{Wide(path), folder, true});
    made_slot_ = static_cast<int>(g_made_folders.size() - 1);
  }
  if (g_folder_hook) g_folder_hook(path_, g_folder_hook_context);
  return true;
}

bool HeldFolder::Open(HeldFolder& parent, const std::string& name, bool make, std::string* error) {
  // The parent is held, so the path through it cannot lead elsewhere.
  parent_ = &parent;
  name_ = name;
  return Open(parent.PathOf(name), make, error);
}

bool HeldFolder::CloseAndUnmake() {
  InterruptionsWait wait;
  HANDLE folder = reinterpret_cast<HANDLE>(handle_);
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (made_slot_ >= 0) ReleaseFolderSlot(made_slot_);
  made_slot_ = -1;
  if (!made_) return true;
  made_ = false;
  return RemoveDirectoryW(Wide(path_).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::string HeldFolder::PathOf(const std::string& name) const { return JoinPath(path_, name); }

PathKind HeldFolder::KindOf(const std::string& name) const { return packer::KindOf(PathOf(name)); }

bool HeldFolder::Rename(const std::string& from, const std::string& to, std::string* error) {
  if (MoveFileExW(Wide(PathOf(from)).c_str(), Wide(PathOf(to)).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  *error = "cannot write " + PathOf(to) + ": " + Reason(GetLastError());
  return false;
}

bool HeldFolder::SetAside(const std::string& name, std::string* aside, std::string* error) {
  // Renamed through a handle to the file itself, checked first: MoveFileEx
  // would move a folder as well, and under Wine one by path moves the file
  // that a Linux link of that name leads to (outside the folder) instead of
  // the link.
  const std::wstring wide = Wide(PathOf(name));
  HANDLE file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot write " + PathOf(name) + ": " + Reason(GetLastError());
    return false;
  }
  OpenedFile opened;
  if (!ReportOf(file, FinalPath(reinterpret_cast<HANDLE>(handle_)), Wide(name), &opened) ||
      JudgeOpened(opened, nullptr) != OPENED_AS_SEEN) {
    CloseHandle(file);
    *error = PathOf(name) + " exists and is not a file in the folder (a link or a folder); nothing is replaced " +
             "through it";
    return false;
  }
  // A read-only file set aside could not be removed afterwards; Windows
  // refuses to replace one anyway.
  DWORD code = opened.attributes & FILE_ATTRIBUTE_READONLY ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
       ++attempt) {
    const std::string candidate = NameBeside(name, attempt, ".old");
    const std::wstring to = Wide(PathOf(candidate));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    memcpy(rename->FileName, to.data(), to.size() * sizeof(wchar_t));
    code = SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))
               ? ERROR_SUCCESS
               : GetLastError();
    if (code == ERROR_SUCCESS) *aside = candidate;
  }
  CloseHandle(file);
  if (code != ERROR_SUCCESS) *error = "cannot write " + PathOf(name) + ": " + Reason(code);
  return code == ERROR_SUCCESS;
}

bool HeldFolder::Remove(const std::string& name) { return DeleteFileW(Wide(PathOf(name)).c_str()) != 0; }

bool HeldFolder::RemoveFolder(const std::string& name) { return RemoveDirectoryW(Wide(PathOf(name)).c_str()) != 0; }

bool HeldFolder::MoveTo(const std::string& name, HeldFolder& to, const std::string& to_name, std::string* error) {
  DWORD code = ERROR_SUCCESS;
  // Both folders are held, so the paths through them lead into them.
  if (g_move_hook && !g_move_hook(++g_moves, g_move_hook_context)) {
    code = ERROR_WRITE_FAULT;
  } else if (!MoveFileExW(Wide(PathOf(name)).c_str(), Wide(to.PathOf(to_name)).c_str(), MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
  }
  if (code != ERROR_SUCCESS) *error = "cannot move " + PathOf(name) + " to " + to.PathOf(to_name) + ": " + Reason(code);
  return code == ERROR_SUCCESS;
}

// MOVEFILE_WRITE_THROUGH has made each move last already.
void HeldFolder::Flush() {}

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

InputFile::InputFile() : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)), size_(0) {}

InputFile::~InputFile() {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  if (KindOf(path) == PATH_FOLDER) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot read " + path + ": " + Reason(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  LARGE_INTEGER size;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      !GetFileInformationByHandle(file, &info)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  size_ = static_cast<uint64_t>(size.QuadPart);
  identity_.volume = info.dwVolumeSerialNumber;
  identity_.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

bool InputFile::OpenListed(const std::string& path, uint64_t size, const FileIdentity& identity,
                           std::string* error) {
  path_ = path;
  if (g_open_listed_hook) g_open_listed_hook(path, g_open_listed_hook_context);
  // The link or junction itself, never what it leads to: its attributes say
  // what it is. A folder on the way swapped for a junction leads to another
  // file, which its identity gives away.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED) {
    *error = "cannot read " + path + ": " + Reason(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  // Under Wine a Linux link to a file opens as its target, with the target's
  // identity in the walk too: only its final path, outside the folder, tells.
  FolderItem seen = {BaseName(path), PATH_FILE, size, identity};
  OpenedFile opened;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !ReportOf(file, FinalFolderPath(Wide(FolderOfPath(path))), Wide(BaseName(path)), &opened) ||
      JudgeOpened(opened, &seen) != OPENED_AS_SEEN) {
    *error = path + " is not the file that was listed there: it was replaced (by a link or another file) or " +
             "changed after its folder was read; nothing is read through it; run again when nothing changes " +
             "the folder";
    return false;
  }
  size_ = size;
  identity_ = identity;
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, size_t count, std::string* error) {
  char* into = static_cast<char*>(buffer);
  while (count > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), into, want, &got, &at)) {
      DWORD code = GetLastError();
      *error = "cannot read " + path_ + ": " +
               (code == ERROR_HANDLE_EOF ? std::string("it became shorter while it was read") : Reason(code));
      return false;
    }
    if (got == 0) {
      *error = "cannot read " + path_ + ": it became shorter while it was read";
      return false;
    }
    into += got;
    offset += got;
    count -= got;
  }
  return true;
}

bool InputFile::KeptItsSize(std::string* error) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size) || static_cast<uint64_t>(size.QuadPart) != size_) {
    *error = "cannot read " + path_ + ": it " +
             (static_cast<uint64_t>(size.QuadPart) > size_ ? "grew" : "changed") + " while it was read";
    return false;
  }
  return true;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  HANDLE other = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  info.dwVolumeSerialNumber = static_cast<DWORD>(identity_.volume);
  info.nFileIndexHigh = static_cast<DWORD>(identity_.index >> 32);
  info.nFileIndexLow = static_cast<DWORD>(identity_.index);
  bool same = SameFile(other, info);
  CloseHandle(other);
  return same;
}

OutputFile::OutputFile()
    : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)), folder_(nullptr), slot_(-1) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::CloseHandleOnly() {
  InterruptionsWait wait;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (slot_ >= 0) g_temporary_handles[slot_] = INVALID_HANDLE_VALUE;
}

bool OutputFile::Discard() {
  CloseHandleOnly();
  if (slot_ < 0) return true;
  const std::string temporary = folder_ ? folder_->PathOf(temporary_) : temporary_;
  const bool removed = DeleteFileW(Wide(temporary).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  ReleaseSlot(slot_);
  slot_ = -1;
  return removed;
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  path_ = path;
  const std::string folder = FolderOf(path);
  DWORD code = 0;
  std::string name;
  HANDLE file = MakeTemporary(folder, BaseName(path), &slot_, &name, &code);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot create a temporary file in " + (folder.empty() ? std::string(".") : folder) + ": " +
             Reason(code);
    return false;
  }
  temporary_ = folder + name;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool OutputFile::Create(HeldFolder& folder, const std::string& name, std::string* error) {
  folder_ = &folder;
  name_ = name;
  path_ = folder.PathOf(name);
  DWORD code = 0;
  // The folder is held, so a path through it leads into it.
  HANDLE file = MakeTemporary(JoinPath(folder.path(), ""), name, &slot_, &temporary_, &code);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot create a temporary file in " + folder.path() + ": " + Reason(code);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

bool OutputFile::Write(const void* data, size_t count, std::string* error) {
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), from, want, &written, nullptr) || written == 0) {
      *error = "cannot write " + path_ + ": " + Reason(GetLastError());
      return false;
    }
    from += written;
    count -= written;
  }
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t count, std::string* error) {
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), from, want, &written, &at) || written == 0) {
      *error = "cannot write " + path_ + ": " + Reason(GetLastError());
      return false;
    }
    from += written;
    offset += written;
    count -= written;
  }
  // A write at an offset moves the position there: back to the end.
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), zero, nullptr, FILE_END)) {
    *error = "cannot write " + path_ + ": " + Reason(GetLastError());
    return false;
  }
  return true;
}

bool OutputFile::CopyFrom(InputFile& input, uint64_t offset, uint64_t size, std::string* error) {
  std::vector<char> buffer(size > 0 ? 1 << 20 : 0);
  while (size > 0) {
    size_t want = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    if (!input.ReadAt(offset, buffer.data(), want, error) || !Write(buffer.data(), want, error)) return false;
    offset += want;
    size -= want;
  }
  return true;
}

bool OutputFile::Finish(std::string* error) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file == INVALID_HANDLE_VALUE) return true;
  if (!FlushFileBuffers(file)) {
    *error = "cannot write " + path_ + ": " + Reason(GetLastError());
    return false;
  }
  CloseHandleOnly();
  return true;
}

bool OutputFile::Commit(bool replace, std::string* error) {
  if (!Finish(error)) {
    Discard();
    return false;
  }
  bool moved = MoveFileExW(Wide(temporary_).c_str(), Wide(path_).c_str(),
                           (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH) != 0;
  DWORD code = GetLastError();
  if (moved) {
    ReleaseSlot(slot_);
    slot_ = -1;
  } else {
    Discard();
    *error = (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
                 ? path_ + " exists; give --force to replace it"
                 : "cannot write " + path_ + ": " + Reason(code);
  }
  return moved;
}

bool OutputFile::Place(std::string* error) {
  if (!folder_->Rename(temporary_, name_, error)) return false;
  ReleaseSlot(slot_);
  slot_ = -1;
  return true;
}

InterruptionsWait::InterruptionsWait() { EnterCriticalSection(&g_lock); }

InterruptionsWait::~InterruptionsWait() { LeaveCriticalSection(&g_lock); }

namespace {

void Print(DWORD which, const std::string& text) {
  HANDLE stream = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(stream, &mode)) {
    std::wstring wide = Wide(text);
    WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace

void HandleInterruptions() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void PrintOut(const std::string& text) { Print(STD_OUTPUT_HANDLE, text); }

void PrintError(const std::string& text) { Print(STD_ERROR_HANDLE, text); }

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace packer

// ---- folders walked

namespace packer {

bool ListFolder(const std::string& path, std::vector<FolderItem>* items, std::string* error) {
  items->clear();
  // Read from the folder's handle, which gives each file's identity with its
  // name: a file is later opened only when it is still the one listed here.
  const std::wstring wide = Wide(path);
  HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (folder == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(folder, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD code = folder == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_DIRECTORY;
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    // As the Linux packer says it.
    *error = "cannot read the folder " + path + ": " +
             (code == ERROR_DIRECTORY || KindOf(path) == PATH_FILE ? std::string("Not a directory") : Reason(code));
    return false;
  }
  std::vector<unsigned char> buffer(64 * 1024);
  DWORD code = ERROR_SUCCESS;
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size()))) {
      code = GetLastError();
      break;
    }
    for (size_t at = 0;;) {
      const FILE_ID_BOTH_DIR_INFO* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      const std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A reparse point (link, junction) is reported as what it is, never followed.
        const DWORD attributes = found->FileAttributes;
        FolderItem listed = {Utf8(name), PATH_OTHER, 0, FileIdentity()};
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          listed.kind = attributes & FILE_ATTRIBUTE_DIRECTORY ? PATH_FOLDER : PATH_FILE;
          if (listed.kind == PATH_FILE) listed.size = static_cast<uint64_t>(found->EndOfFile.QuadPart);
          listed.identity.volume = info.dwVolumeSerialNumber;
          listed.identity.index = static_cast<uint64_t>(found->FileId.QuadPart);
        }
        items->push_back(listed);
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
  CloseHandle(folder);
  if (code != ERROR_NO_MORE_FILES) {
    *error = "cannot read the folder " + path + ": " + Reason(code);
    return false;
  }
  return true;
}

}  // namespace packer
