// Host stand-in for the Win32 calls the updater makes, on top of POSIX. It is
// a test vehicle, written from what our code expects of each call: share modes
// among the handles of this process, the read-only attribute as a file without
// write permission (checked here, so that it holds for root too), signed
// 32-bit seeks, named mutexes and registry values kept in memory, and message
// boxes answered from a script. Handle values are never reused, so a call on a
// closed handle fails as it does on Windows.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codepage/code_page_932.h"
#include "platform/host_files.h"
#include "platform/standin_controls.h"
#include "platform/win32.h"

namespace {

struct OpenFile {
  int fd;
  DWORD access;
  DWORD share;
  dev_t device;
  ino_t inode;
  std::string path;  // the host path it was opened by
};

// A file that another program holds open without sharing, until the clock
// of Sleep reaches `until`.
struct Hold {
  dev_t device;
  ino_t inode;
  uint64_t until;
};

struct CallHook {
  standin::Call call;
  unsigned remaining;
  void (*hook)(void*);
  void* context;
};

struct RegistryValue {
  DWORD type;
  std::string data;
};

struct Injection {
  standin::Call call;
  unsigned remaining;  // calls of that kind still to pass before it strikes
  DWORD short_count;   // UINT32_MAX: plain failure
  bool fail_after_short;
};

typedef std::pair<dev_t, ino_t> FileId;

std::string OwnExecutablePath();

struct State {
  uintptr_t next_handle = 0x1000;
  std::map<uintptr_t, OpenFile> files;
  std::map<uintptr_t, std::vector<WIN32_FIND_DATAA>> searches;  // what is left to report
  std::map<uintptr_t, std::string> mutex_handles;  // handle -> name ("" unnamed)
  std::map<uintptr_t, std::thread> threads;         // joined when waited on or closed
  std::map<std::string, unsigned> mutex_holders;   // name -> handles open here
  std::vector<std::string> mutexes_elsewhere;
  std::map<std::string, std::map<std::string, RegistryValue>> registry;  // lower-case key path
  std::map<uintptr_t, std::string> open_keys;
  std::map<FileId, DWORD> attributes;  // besides read-only, which lives in the mode bits
  std::vector<Injection> injections;
  unsigned counts[standin::CALL_COUNT_OF_KINDS] = {};
  unsigned total_calls = 0;
  unsigned crash_at = 0;  // 0: never
  bool flush_reaches_disk = true;
  uint64_t free_space = UINT64_MAX;
  UINT ansi_code_page = 932;
  bool module_name_set = true;
  std::string module_name = OwnExecutablePath();
  std::vector<int> answers;
  size_t next_answer = 0;
  std::vector<standin::MessageBoxRecord> boxes;
  void (*box_hook)(const standin::MessageBoxRecord&, void*) = nullptr;
  void* box_hook_context = nullptr;
  std::vector<CallHook> call_hooks;
  bool in_hook = false;
  std::vector<Hold> holds;
  DWORD hold_fresh_files = 0;
  uint64_t slept = 0;
  std::string registry_file;  // empty: the registry lives in memory only
};

// Read once: Reset, which fuzzers call per input, starts from it again.
std::string OwnExecutablePath() {
  static const std::string path = [] {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return std::string(self, length > 0 ? static_cast<size_t>(length) : 0);
  }();
  return path;
}

State& state() {
  static State* instance = new State();  // never destroyed: calls may come during exit
  return *instance;
}

thread_local DWORD last_error = 0;

HANDLE NewHandle() { return reinterpret_cast<HANDLE>(state().next_handle += 4); }

uintptr_t Key(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

// Counts the call and says which pending injection, if any, strikes now.
const Injection* Strike(standin::Call call) {
  State& s = state();
  // What a hook does stands for another program: not counted, not struck.
  if (s.in_hook) return nullptr;
  s.counts[call]++;
  if (++s.total_calls == s.crash_at) _exit(standin::kCrashExitCode);
  for (size_t i = 0; i < s.call_hooks.size();) {
    CallHook& due = s.call_hooks[i];
    if (due.call != call || --due.remaining != 0) {
      ++i;
      continue;
    }
    const CallHook hook = due;
    s.call_hooks.erase(s.call_hooks.begin() + static_cast<long>(i));
    s.in_hook = true;
    hook.hook(hook.context);
    s.in_hook = false;
  }
  // Every pending injection counts every call of its kind from when it was
  // made; the first one due strikes.
  static Injection struck;
  bool strikes = false;
  for (size_t i = 0; i < s.injections.size();) {
    Injection& injection = s.injections[i];
    if (injection.call != call || --injection.remaining != 0) {
      ++i;
      continue;
    }
    if (!strikes) struck = injection;
    strikes = true;
    s.injections.erase(s.injections.begin() + static_cast<long>(i));
  }
  return strikes ? &struck : nullptr;
}

// Converts between byte encodings with iconv; false on any invalid input.
// The converters are kept open: a path is converted on every call.
bool Recode(const char* to, const char* from, const std::string& input, std::string* output) {
  static std::map<std::pair<std::string, std::string>, iconv_t>* converters =
      new std::map<std::pair<std::string, std::string>, iconv_t>();
  iconv_t& converter = (*converters)[std::make_pair(std::string(to), std::string(from))];
  if (converter == nullptr) converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  output->assign(input.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* out = &(*output)[0];
  size_t out_left = output->size();
  bool ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  output->resize(ok ? output->size() - out_left : 0);
  return ok;
}

// Code page 932 bytes as the UTF-8 that the host's names hold. Windows reads
// the byte 80 as U+0080, which iconv refuses.
bool CodePage932ToUtf8(const std::string& bytes, std::string* utf8) {
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    *utf8 = bytes;
    return true;
  }
  utf8->clear();
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    const unsigned char byte = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    // A lead byte takes the next byte with it, a trail byte 80 included.
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      ++i;
      continue;
    }
    if (i < bytes.size() && byte != 0x80) continue;
    std::string piece;
    if (!Recode("UTF-8", "CP932", bytes.substr(start, i - start), &piece)) return false;
    *utf8 += piece;
    if (i < bytes.size()) *utf8 += "\xC2\x80";
    start = i + 1;
  }
  return true;
}

std::string WideToUtf16Bytes(LPCWSTR wide) {
  std::string utf16;
  for (; wide && *wide; ++wide) {
    utf16.push_back(static_cast<char>(*wide & 0xFF));
    utf16.push_back(static_cast<char>(*wide >> 8));
  }
  return utf16;
}

// Maps a Windows path, already in UTF-8, to the host's, or refuses it as
// Windows would (false, with the last-error value set). Z: is the host's
// root, as under Wine, and a path rooted without a drive is on Z: too; other
// drives and UNC names do not exist here. The characters Windows refuses in
// names are refused, and the last part loses its trailing dots and spaces, as
// Windows drops them.
bool MapPath(const std::string& given, std::string* path) {
  size_t start = 0;
  bool drive = given.size() >= 2 && given[1] == ':' &&
               ((given[0] >= 'A' && given[0] <= 'Z') || (given[0] >= 'a' && given[0] <= 'z'));
  if (drive) {
    if ((given[0] != 'Z' && given[0] != 'z') || given.size() < 3 || given[2] != '\\') {
      last_error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    start = 2;
  } else if (given.compare(0, 2, "\\\\") == 0 || given.compare(0, 2, "//") == 0) {
    last_error = ERROR_BAD_NETPATH;
    return false;
  }
  path->clear();
  size_t last_part = 0;
  for (size_t i = start; i < given.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(given[i]);
    if (byte < 0x20 || strchr("<>\"|?*:", byte) != nullptr) {
      last_error = ERROR_INVALID_NAME;
      return false;
    }
    if (byte == '\\' || byte == '/') {
      path->push_back('/');
      last_part = path->size();
    } else {
      path->push_back(static_cast<char>(byte));
    }
  }
  size_t end = path->size();
  while (end > last_part && ((*path)[end - 1] == '.' || (*path)[end - 1] == ' ')) --end;
  if (end > last_part && path->find_first_not_of('.', last_part) != std::string::npos) path->resize(end);
  if (path->empty()) {
    last_error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return true;
}

std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Windows finds a name in any letter case; the host's names are exact. Each
// part that is not there as written is looked up in its folder without
// regard to the case of A-Z; a part found in neither way ends the search and
// the rest stays as written (it names something new, or nothing).
void ResolveLetterCase(std::string* path) {
  struct stat info;
  if (host::Lstat(path->c_str(), &info) == 0) return;
  std::string resolved;
  size_t start = 0;
  if (!path->empty() && (*path)[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (start < path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    const std::string part = path->substr(start, end - start);
    std::string candidate = resolved + part;
    if (!part.empty() && part != "." && part != ".." && host::Lstat(candidate.c_str(), &info) != 0) {
      std::vector<std::string> names;
      bool found = false;
      if (host::ListFolder(resolved.empty() ? "." : resolved.c_str(), &names)) {
        const std::string wanted = Lower(part.c_str());
        for (const std::string& name : names) {
          if (Lower(name.c_str()) != wanted) continue;
          candidate = resolved + name;
          found = true;
          break;
        }
      }
      if (!found) {
        *path = candidate + path->substr(end);
        return;
      }
    }
    resolved = candidate;
    if (end < path->size()) resolved += '/';
    start = end + 1;
  }
  *path = resolved;
}

// An ANSI (code page 932) name: a trail byte 5C is half of a character, never
// a separator, since the name is converted whole before it is split.
bool HostPath(const char* name, std::string* path) {
  std::string utf8;
  if (!CodePage932ToUtf8(name ? name : "", &utf8)) {
    last_error = ERROR_INVALID_NAME;
    return false;
  }
  if (!MapPath(utf8, path)) return false;
  ResolveLetterCase(path);
  return true;
}

bool HostPathWide(LPCWSTR name, std::string* path) {
  std::string utf8;
  if (!Recode("UTF-8", "UTF-16LE", WideToUtf16Bytes(name), &utf8)) {
    last_error = ERROR_INVALID_NAME;
    return false;
  }
  if (!MapPath(utf8, path)) return false;
  ResolveLetterCase(path);
  return true;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    default:
      return ERROR_WRITE_FAULT;
  }
}

BOOL Fail(DWORD error) {
  last_error = error;
  return FALSE;
}

bool IsReadOnly(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// The attributes kept besides read-only live with the file, in an extended
// attribute as Wine keeps them, so that they outlast the process: a test
// stops a run dead in a child process and looks at the folder afterwards. A
// file system without extended attributes keeps them in this process only.
DWORD StoredAttributes(const std::string& path, const struct stat& info) {
  uint32_t stored = 0;
  if (host::GetAttributes(path.c_str(), &stored)) return stored;
  auto found = state().attributes.find(FileId(info.st_dev, info.st_ino));
  // A file we never saw is an archive.
  return found == state().attributes.end() ? FILE_ATTRIBUTE_ARCHIVE : found->second;
}

void StoreAttributes(int fd, const std::string& path, const struct stat& info, DWORD attributes) {
  if (!host::SetAttributes(fd, path.c_str(), attributes)) state().attributes[FileId(info.st_dev, info.st_ino)] = attributes;
}

// Whether another program holds the file now.
bool HeldElsewhere(const struct stat& info) {
  for (const Hold& hold : state().holds) {
    if (hold.device == info.st_dev && hold.inode == info.st_ino && hold.until > state().slept) return true;
  }
  return false;
}

// Windows' rule: every holder must share what the newcomer asks for, and the
// newcomer must share what every holder has.
bool ShareConflict(const struct stat& info, DWORD access, DWORD share) {
  if (HeldElsewhere(info)) return true;
  for (const auto& entry : state().files) {
    const OpenFile& other = entry.second;
    if (other.device != info.st_dev || other.inode != info.st_ino) continue;
    if ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) return true;
    if ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

OpenFile* FindFile(HANDLE handle) {
  auto found = state().files.find(Key(handle));
  return found == state().files.end() ? nullptr : &found->second;
}

template <typename Transfer>
BOOL TransferBytes(standin::Call call, HANDLE handle, DWORD needed_access, DWORD count, LPDWORD transferred,
                   Transfer transfer) {
  const Injection* injection = Strike(call);
  if (transferred) *transferred = 0;
  OpenFile* file = FindFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & needed_access)) return Fail(ERROR_ACCESS_DENIED);
  bool fail_at_end = false;
  if (injection) {
    if (injection->short_count == UINT32_MAX) return Fail(ERROR_WRITE_FAULT);
    if (injection->short_count < count) count = injection->short_count;
    fail_at_end = injection->fail_after_short;
  }
  DWORD done = 0;
  while (done < count) {
    ssize_t moved = transfer(file->fd, done, count - done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (transferred) *transferred = done;
      return Fail(ErrorFromErrno(errno));
    }
    if (moved == 0) break;  // end of file
    done += static_cast<DWORD>(moved);
  }
  if (transferred) *transferred = done;
  if (fail_at_end) return Fail(ERROR_WRITE_FAULT);
  last_error = 0;
  return TRUE;
}

// A UTF-8 name in code page 932, each character that code page lacks as
// '?', as Windows gives the ANSI form of a name it holds in UTF-16.
std::string Utf8ToAnsi(const std::string& utf8) {
  std::string ansi;
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 1;
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    std::string bytes;
    std::string character = utf8.substr(i, length);
    if (character == "\xC2\x80") bytes = "\x80";
    else if (!Recode("CP932", "UTF-8", character, &bytes)) bytes = "?";
    ansi += bytes;
    i += length;
  }
  return ansi;
}

// A UTF-16 text as code page 932 bytes, for the record of a box.
std::string WideToCodePage932(LPCWSTR wide) {
  std::string bytes;
  return Recode("CP932", "UTF-16LE", WideToUtf16Bytes(wide), &bytes) ? bytes : "<not code page 932>";
}

int RecordBox(HWND owner, const std::string& text, const std::string& caption, UINT style, bool wide) {
  State& s = state();
  standin::MessageBoxRecord box = {};
  box.had_owner = owner != nullptr;
  box.wide = wide;
  strncpy(box.text, text.c_str(), sizeof box.text - 1);
  strncpy(box.caption, caption.c_str(), sizeof box.caption - 1);
  box.style = style;
  box.open_mutexes = static_cast<unsigned>(s.mutex_handles.size());
  bool injected = Strike(standin::CALL_MESSAGE_BOX) != nullptr;
  s.boxes.push_back(box);
  if (s.box_hook) s.box_hook(box, s.box_hook_context);
  if (injected || s.next_answer >= s.answers.size()) return 0;
  return s.answers[s.next_answer++];
}

// Windows' rule for opening: every holder must share what the newcomer asks
// for, and the newcomer must share what every holder has. CREATE_NEW never
// passes through an existing name, a link included.
HANDLE OpenHostFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (disposition != OPEN_EXISTING && disposition != CREATE_ALWAYS && disposition != CREATE_NEW) {
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  // A link opened as itself: the handle tells what it is, and leads nowhere.
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) && disposition == OPEN_EXISTING && !(access & GENERIC_WRITE) &&
      host::Lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    int fd = host::Open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      last_error = ErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
    if (ShareConflict(info, access, share)) {
      host::Close(fd);
      last_error = ERROR_SHARING_VIOLATION;
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = NewHandle();
    state().files[Key(handle)] = OpenFile{fd, access, share, info.st_dev, info.st_ino, path};
    last_error = 0;
    return handle;
  }
  bool exists = host::Stat(path.c_str(), &info) == 0;
  if (disposition == CREATE_NEW && (exists || host::Lstat(path.c_str(), &info) == 0)) {
    last_error = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
  }
  if (!exists && disposition == OPEN_EXISTING) {
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  // A folder opens for reading, and only when the caller says it may be one.
  const bool folder = exists && S_ISDIR(info.st_mode);
  if (folder && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING || (access & GENERIC_WRITE))) {
    last_error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  if (exists) {
    if ((access & GENERIC_WRITE) && IsReadOnly(info)) {
      last_error = ERROR_ACCESS_DENIED;
      return INVALID_HANDLE_VALUE;
    }
    // Windows refuses to replace a hidden or system file unless the new
    // attributes carry those bits again (Wine does not enforce this).
    if (disposition == CREATE_ALWAYS) {
      DWORD kept = StoredAttributes(path, info) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      if ((kept & flags) != kept) {
        last_error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
      }
    }
    if (ShareConflict(info, access, share)) {
      last_error = ERROR_SHARING_VIOLATION;
      return INVALID_HANDLE_VALUE;
    }
  }
  int mode = (access & GENERIC_READ) && (access & GENERIC_WRITE) ? O_RDWR
             : (access & GENERIC_WRITE)                          ? O_WRONLY
                                                                 : O_RDONLY;
  if (disposition == CREATE_ALWAYS) mode |= O_CREAT | O_TRUNC;
  if (disposition == CREATE_NEW) mode |= O_CREAT | O_EXCL | O_NOFOLLOW;
  if (folder) mode = O_RDONLY | O_DIRECTORY;
  int fd = host::Open(path.c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0 || host::Fstat(fd, &info) != 0) {
    last_error = ErrorFromErrno(errno);
    if (fd >= 0) host::Close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING) {
    DWORD given = flags & 0xFFFF & ~FILE_ATTRIBUTE_NORMAL;
    StoreAttributes(fd, path, info, given | FILE_ATTRIBUTE_ARCHIVE);
  }
  if (disposition != OPEN_EXISTING && state().hold_fresh_files) {
    const DWORD hold = state().hold_fresh_files;
    state().holds.push_back(
        Hold{info.st_dev, info.st_ino, hold == UINT32_MAX ? UINT64_MAX : state().slept + hold});
  }
  HANDLE handle = NewHandle();
  state().files[Key(handle)] = OpenFile{fd, access, share, info.st_dev, info.st_ino, path};
  last_error = exists && disposition == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS : 0;
  return handle;
}

// The attributes of the file at a host path, as GetFileAttributesA reports them.
DWORD AttributesOf(const std::string& path) {
  struct stat info;
  if (host::Lstat(path.c_str(), &info) != 0) {
    last_error = errno == ENOTDIR || errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(info.st_mode)) {
    // A link to a folder is a folder too, as a junction is.
    struct stat target;
    bool folder = host::Stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = StoredAttributes(path, info);
  if (IsReadOnly(info)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// '*' any run of characters, '?' exactly one; both texts in one letter case.
bool WildcardMatches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return WildcardMatches(pattern + 1, name) || (*name && WildcardMatches(pattern, name + 1));
  return *name && (*pattern == '?' || *pattern == *name) && WildcardMatches(pattern + 1, name + 1);
}

// Whether a handle's share mode binds others: as on Windows, only a handle
// with access to the contents (reading, writing, listing, deleting) does.
bool SharesBind(const OpenFile& file) {
  return (file.access & (GENERIC_READ | GENERIC_WRITE | FILE_LIST_DIRECTORY | 0x2u | 0x4u | FILE_TRAVERSE | DELETE)) != 0;
}

// Whether a handle of ours holds this file without letting it be renamed or
// removed.
bool HeldWithoutDeleteSharing(const struct stat& info) {
  if (HeldElsewhere(info)) return true;
  for (const auto& entry : state().files) {
    const OpenFile& other = entry.second;
    if (other.device == info.st_dev && other.inode == info.st_ino && SharesBind(other) &&
        !(other.share & FILE_SHARE_DELETE)) {
      return true;
    }
  }
  return false;
}

// The two forms of CreateFile: an injected failure, no name, or a name the
// platform refuses (mapping it set the error) opens nothing.
HANDLE CreateOnHost(bool injected, bool named, bool mapped, const std::string& path, DWORD access, DWORD share,
                    DWORD disposition, DWORD flags) {
  if (injected || !named) {
    last_error = injected ? ERROR_WRITE_FAULT : ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  return mapped ? OpenHostFile(path, access, share, disposition, flags) : INVALID_HANDLE_VALUE;
}

// The registry in a host file, for runs in several processes: a list of
// keys, each with its values, every string preceded by its length.
void PutText(std::string* out, const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  out->append(reinterpret_cast<const char*>(&size), sizeof size);
  out->append(text);
}

bool TakeText(const std::string& in, size_t* at, std::string* text) {
  uint32_t size = 0;
  if (in.size() - *at < sizeof size) return false;
  memcpy(&size, in.data() + *at, sizeof size);
  *at += sizeof size;
  if (in.size() - *at < size) return false;
  text->assign(in, *at, size);
  *at += size;
  return true;
}

void LoadRegistry() {
  State& s = state();
  if (s.registry_file.empty()) return;
  FILE* file = fopen(s.registry_file.c_str(), "rb");
  if (!file) return;
  std::string in;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) in.append(buffer, got);
  fclose(file);
  s.registry.clear();
  size_t at = 0;
  std::string key, name, type, data;
  while (at < in.size() && TakeText(in, &at, &key)) {
    auto& values = s.registry[key];
    while (TakeText(in, &at, &name) && name != std::string(1, '\0') && TakeText(in, &at, &type) &&
           TakeText(in, &at, &data) && type.size() == sizeof(DWORD)) {
      DWORD value_type;
      memcpy(&value_type, type.data(), sizeof value_type);
      values[name] = RegistryValue{value_type, data};
    }
  }
}

void SaveRegistry() {
  State& s = state();
  if (s.registry_file.empty()) return;
  std::string out;
  for (const auto& key : s.registry) {
    PutText(&out, key.first);
    for (const auto& value : key.second) {
      PutText(&out, value.first);
      PutText(&out, std::string(reinterpret_cast<const char*>(&value.second.type), sizeof(DWORD)));
      PutText(&out, value.second.data);
    }
    PutText(&out, std::string(1, '\0'));
  }
  const std::string temporary = s.registry_file + ".new";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) return;
  const bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
  if (fclose(file) == 0 && written) rename(temporary.c_str(), s.registry_file.c_str());
}

}  // namespace

extern "C" {

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  std::string path;
  const bool injected = Strike(standin::CALL_CREATE_FILE) != nullptr;
  const bool mapped = !injected && name && HostPath(name, &path);
  return CreateOnHost(injected, name != nullptr, mapped, path, access, share, disposition, flags);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  std::string path;
  const bool injected = Strike(standin::CALL_CREATE_FILE) != nullptr;
  const bool mapped = !injected && name && HostPathWide(name, &path);
  return CreateOnHost(injected, name != nullptr, mapped, path, access, share, disposition, flags);
}

BOOL FlushFileBuffers(HANDLE handle) {
  bool injected = Strike(standin::CALL_FLUSH_FILE_BUFFERS) != nullptr;
  OpenFile* file = FindFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (injected) return Fail(ERROR_WRITE_FAULT);
  if (state().flush_reaches_disk && host::Fdatasync(file->fd) != 0) return Fail(ErrorFromErrno(errno));
  last_error = 0;
  return TRUE;
}

// A rename within the host's file system; it moves a link, never what the
// link leads to. Windows refuses to move a file that somebody holds open
// without FILE_SHARE_DELETE, and to replace a read-only file or a folder.
BOOL MoveFileExA(LPCSTR existing, LPCSTR new_name, DWORD flags) {
  if (Strike(standin::CALL_MOVE_FILE)) return Fail(ERROR_WRITE_FAULT);
  std::string from, to;
  if (!existing || !new_name || !HostPath(existing, &from) || !HostPath(new_name, &to)) return FALSE;
  struct stat source, target;
  if (host::Lstat(from.c_str(), &source) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (HeldWithoutDeleteSharing(source)) return Fail(ERROR_SHARING_VIOLATION);
  if (host::Lstat(to.c_str(), &target) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || (!S_ISLNK(target.st_mode) && IsReadOnly(target))) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    if (HeldWithoutDeleteSharing(target)) return Fail(ERROR_SHARING_VIOLATION);
  } else if (errno != ENOENT) {
    return Fail(ERROR_PATH_NOT_FOUND);
  } else {
    // The folder it goes to must exist.
    std::string parent = to.substr(0, to.find_last_of('/') + 1);
    struct stat folder;
    if (!parent.empty() && (host::Stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))) {
      return Fail(ERROR_PATH_NOT_FOUND);
    }
  }
  if (host::Rename(from.c_str(), to.c_str()) != 0) {
    return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrorFromErrno(errno));
  }
  if (S_ISLNK(source.st_mode)) {
    // A link carries no attributes of its own here.
  }
  last_error = 0;
  return TRUE;
}

// A folder's names that match the pattern's last part ('*' any run of
// characters, '?' one, letters in any case), as code page 932. Links are
// reported with FILE_ATTRIBUTE_REPARSE_POINT, as GetFileAttributesA does.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
  if (Strike(standin::CALL_FIND_FILE)) {
    last_error = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  const std::string given = pattern ? pattern : "";
  size_t separator = given.find_last_of('\\');
  std::string folder;
  if (separator == std::string::npos || !HostPath(given.substr(0, separator).c_str(), &folder)) {
    if (separator == std::string::npos) last_error = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  std::vector<std::string> names;
  if (!host::ListFolder(folder.c_str(), &names)) {
    last_error = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  const std::string wanted = Lower(given.substr(separator + 1).c_str());
  std::vector<WIN32_FIND_DATAA> matches;
  for (const std::string& host_name : names) {
    const std::string ansi = Utf8ToAnsi(host_name);
    if (!WildcardMatches(wanted.c_str(), Lower(ansi.c_str()).c_str()) || ansi.size() >= MAX_PATH) continue;
    WIN32_FIND_DATAA data = {};
    data.dwFileAttributes = AttributesOf(folder + "/" + host_name);
    memcpy(data.cFileName, ansi.c_str(), ansi.size() + 1);
    matches.push_back(data);
  }
  if (matches.empty()) {
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *found = matches.front();
  matches.erase(matches.begin());
  HANDLE handle = NewHandle();
  state().searches[Key(handle)] = matches;
  last_error = 0;
  return handle;
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found) {
  const bool injected = Strike(standin::CALL_FIND_FILE) != nullptr;
  auto open = state().searches.find(Key(search));
  if (open == state().searches.end()) return Fail(ERROR_INVALID_HANDLE);
  if (injected) return Fail(ERROR_ACCESS_DENIED);
  if (open->second.empty()) return Fail(ERROR_NO_MORE_FILES);
  *found = open->second.front();
  open->second.erase(open->second.begin());
  last_error = 0;
  return TRUE;
}

BOOL FindClose(HANDLE search) { return state().searches.erase(Key(search)) ? TRUE : Fail(ERROR_INVALID_HANDLE); }

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER available_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
  if (Strike(standin::CALL_GET_DISK_FREE_SPACE)) return Fail(ERROR_ACCESS_DENIED);
  std::string path;
  if (!directory || !HostPath(directory, &path)) return FALSE;
  uint64_t available = 0, all = 0, free_bytes = 0;
  if (host::FreeSpace(path.c_str(), &available, &all, &free_bytes) != 0) return Fail(ErrorFromErrno(errno));
  if (state().free_space != UINT64_MAX) available = free_bytes = state().free_space;
  if (available_to_caller) available_to_caller->QuadPart = available;
  if (total) total->QuadPart = all;
  if (total_free) total_free->QuadPart = free_bytes;
  last_error = 0;
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED) {
  return TransferBytes(
      standin::CALL_READ_FILE, file, GENERIC_READ, count, transferred,
      [buffer](int fd, DWORD done, DWORD left) { return host::Read(fd, static_cast<char*>(buffer) + done, left); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED) {
  return TransferBytes(standin::CALL_WRITE_FILE, file, GENERIC_WRITE, count, transferred,
                       [buffer](int fd, DWORD done, DWORD left) {
                         return host::Write(fd, static_cast<const char*>(buffer) + done, left);
                       });
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distance_high, DWORD method) {
  bool injected = Strike(standin::CALL_SET_FILE_POINTER) != nullptr;
  OpenFile* file = FindFile(handle);
  if (!file || injected) {
    last_error = file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move =
      distance_high
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                 static_cast<uint32_t>(distance))
          : static_cast<int64_t>(distance);
  int64_t base = 0;
  if (method == FILE_CURRENT) base = host::Seek(file->fd, 0, SEEK_CUR);
  if (method == FILE_END) {
    struct stat info;
    base = host::Fstat(file->fd, &info) == 0 ? info.st_size : -1;
  }
  int64_t target = base + move;
  if (base < 0 || target < 0) {
    last_error = ERROR_NEGATIVE_SEEK;
    return INVALID_SET_FILE_POINTER;
  }
  if (host::Seek(file->fd, target, SEEK_SET) < 0) {
    last_error = ErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(target >> 32);
  last_error = 0;
  return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE handle, LPDWORD size_high) {
  bool injected = Strike(standin::CALL_GET_FILE_SIZE) != nullptr;
  OpenFile* file = FindFile(handle);
  struct stat info;
  if (!file || injected || host::Fstat(file->fd, &info) != 0) {
    last_error = file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return INVALID_FILE_SIZE;
  }
  if (size_high) *size_high = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
  last_error = 0;
  return static_cast<DWORD>(info.st_size);
}

BOOL CloseHandle(HANDLE object) {
  Strike(standin::CALL_CLOSE_HANDLE);
  State& s = state();
  auto file = s.files.find(Key(object));
  if (file != s.files.end()) {
    host::Close(file->second.fd);
    s.files.erase(file);
    return TRUE;
  }
  auto thread = s.threads.find(Key(object));
  if (thread != s.threads.end()) {
    // Closing the handle does not end the thread; here it is waited for, so
    // that no thread outlives a test.
    if (thread->second.joinable()) thread->second.join();
    s.threads.erase(thread);
    return TRUE;
  }
  auto mutex = s.mutex_handles.find(Key(object));
  if (mutex != s.mutex_handles.end()) {
    if (!mutex->second.empty() && --s.mutex_holders[mutex->second] == 0) {
      s.mutex_holders.erase(mutex->second);
    }
    s.mutex_handles.erase(mutex);
    return TRUE;
  }
  return Fail(ERROR_INVALID_HANDLE);
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  const bool injected = Strike(standin::CALL_GET_FILE_INFORMATION) != nullptr;
  OpenFile* file = FindFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  struct stat info;
  if (injected || !information || host::Fstat(file->fd, &info) != 0) return Fail(ERROR_ACCESS_DENIED);
  memset(information, 0, sizeof *information);
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    const bool folder = host::Stat(file->path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    information->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  } else if (S_ISDIR(info.st_mode)) {
    information->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    DWORD attributes = StoredAttributes(file->path, info) | (IsReadOnly(info) ? FILE_ATTRIBUTE_READONLY : 0);
    information->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  }
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
  information->nFileSizeLow = static_cast<DWORD>(info.st_size);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_ino) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.st_ino);
  last_error = 0;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  Strike(standin::CALL_SLEEP);
  state().slept += milliseconds;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    LPDWORD) {
  if (Strike(standin::CALL_CREATE_THREAD)) {
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  HANDLE handle = NewHandle();
  state().threads.emplace(Key(handle), std::thread([start, parameter] { start(parameter); }));
  return handle;
}

DWORD WaitForSingleObject(HANDLE object, DWORD) {
  auto thread = state().threads.find(Key(object));
  if (thread == state().threads.end()) {
    last_error = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  if (thread->second.joinable()) thread->second.join();
  return WAIT_OBJECT_0;
}

DWORD GetFileAttributesA(LPCSTR name) {
  bool injected = Strike(standin::CALL_GET_FILE_ATTRIBUTES) != nullptr;
  std::string path;
  if (!HostPath(name, &path)) return INVALID_FILE_ATTRIBUTES;
  if (injected) {
    last_error = ERROR_ACCESS_DENIED;
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(path);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (Strike(standin::CALL_SET_FILE_ATTRIBUTES)) return Fail(ERROR_ACCESS_DENIED);
  struct stat info;
  std::string path;
  if (!HostPath(name, &path)) return FALSE;
  if (host::Stat(path.c_str(), &info) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
  // The extended attribute is written while the file is writable, which an
  // unprivileged user needs.
  const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (read_only && !S_ISDIR(info.st_mode)) StoreAttributes(-1, path, info, kept);
  if (host::Chmod(path.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno));
  if (!read_only && !S_ISDIR(info.st_mode)) StoreAttributes(-1, path, info, kept);
  last_error = 0;
  return TRUE;
}

// Removes the name; a link is removed itself, never what it leads to.
BOOL DeleteFileA(LPCSTR name) {
  if (Strike(standin::CALL_DELETE_FILE)) return Fail(ERROR_WRITE_FAULT);
  struct stat info;
  std::string path;
  if (!HostPath(name, &path)) return FALSE;
  if (host::Lstat(path.c_str(), &info) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(info.st_mode) || (!S_ISLNK(info.st_mode) && IsReadOnly(info))) return Fail(ERROR_ACCESS_DENIED);
  if (HeldWithoutDeleteSharing(info)) return Fail(ERROR_SHARING_VIOLATION);
  if (host::Unlink(path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  if (info.st_nlink <= 1) state().attributes.erase(FileId(info.st_dev, info.st_ino));
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  std::string path;
  if (!HostPath(name, &path)) return FALSE;
  if (host::Mkdir(path.c_str(), 0777) != 0) {
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  std::string path;
  if (!HostPath(name, &path)) return FALSE;
  if (host::Rmdir(path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD capacity) {
  State& s = state();
  bool injected = Strike(standin::CALL_GET_MODULE_FILE_NAME) != nullptr;
  if (module || injected || !s.module_name_set || capacity == 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::string name = Utf8ToAnsi(s.module_name);
  size_t length = name.size();
  if (length < capacity) {
    memcpy(buffer, name.c_str(), length + 1);
    last_error = 0;
    return static_cast<DWORD>(length);
  }
  memcpy(buffer, name.data(), capacity - 1);
  buffer[capacity - 1] = '\0';
  last_error = ERROR_INSUFFICIENT_BUFFER;
  return capacity;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity) {
  State& s = state();
  bool injected = Strike(standin::CALL_GET_MODULE_FILE_NAME) != nullptr;
  std::string utf16;
  if (module || injected || !s.module_name_set || capacity == 0 ||
      !Recode("UTF-16LE", "UTF-8", s.module_name, &utf16)) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  size_t length = utf16.size() / 2;
  size_t copied = length < capacity ? length : capacity - 1;
  for (size_t i = 0; i < copied; ++i) {
    buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(utf16[2 * i]) |
                                   static_cast<unsigned char>(utf16[2 * i + 1]) << 8);
  }
  buffer[copied] = 0;
  last_error = length < capacity ? 0 : ERROR_INSUFFICIENT_BUFFER;
  return length < capacity ? static_cast<DWORD>(length) : capacity;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  State& s = state();
  if (Strike(standin::CALL_CREATE_MUTEX)) {
    last_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::string key = name ? name : "";
  bool existed = false;
  if (!key.empty()) {
    for (const std::string& other : s.mutexes_elsewhere) existed = existed || other == key;
    existed = existed || s.mutex_holders.count(key) != 0;
    s.mutex_holders[key]++;
  }
  HANDLE handle = NewHandle();
  s.mutex_handles[Key(handle)] = key;
  last_error = existed ? ERROR_ALREADY_EXISTS : 0;
  return handle;
}

DWORD GetLastError(void) { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

LSTATUS RegOpenKeyExA(HKEY root, LPCSTR path, DWORD, REGSAM, PHKEY result) {
  State& s = state();
  if (Strike(standin::CALL_REG_OPEN_KEY)) return ERROR_ACCESS_DENIED;
  if (root != HKEY_LOCAL_MACHINE || !path || !result) return ERROR_INVALID_PARAMETER;
  LoadRegistry();
  std::string key = Lower(path);
  if (s.registry.find(key) == s.registry.end()) return ERROR_FILE_NOT_FOUND;
  HANDLE handle = NewHandle();
  s.open_keys[Key(handle)] = key;
  *result = handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  State& s = state();
  if (Strike(standin::CALL_REG_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto open = s.open_keys.find(Key(key));
  if (open == s.open_keys.end()) return ERROR_INVALID_HANDLE;
  if (reserved) return ERROR_INVALID_PARAMETER;
  LoadRegistry();
  auto& values = s.registry[open->second];
  auto found = values.find(Lower(value_name ? value_name : ""));
  if (found == values.end()) return ERROR_FILE_NOT_FOUND;
  const RegistryValue& value = found->second;
  if (type) *type = value.type;
  DWORD size = static_cast<DWORD>(value.data.size());
  if (!data_size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (data && *data_size < size) {
    *data_size = size;
    return ERROR_MORE_DATA;
  }
  if (data) memcpy(data, value.data.data(), size);
  *data_size = size;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  return state().open_keys.erase(Key(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Opens the key, made first when it is not there; the stand-in keeps no
// class, options or security of a key.
LSTATUS RegCreateKeyExA(HKEY root, LPCSTR path, DWORD reserved, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  State& s = state();
  if (Strike(standin::CALL_REG_OPEN_KEY)) return ERROR_ACCESS_DENIED;
  if (root != HKEY_LOCAL_MACHINE || !path || !result || reserved) return ERROR_INVALID_PARAMETER;
  LoadRegistry();
  const std::string key = Lower(path);
  const bool existed = s.registry.count(key) != 0;
  s.registry[key];
  if (!existed) SaveRegistry();
  if (disposition) *disposition = existed ? 2 : 1;  // opened, created
  HANDLE handle = NewHandle();
  s.open_keys[Key(handle)] = key;
  *result = handle;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  State& s = state();
  if (Strike(standin::CALL_REG_SET_VALUE)) return ERROR_ACCESS_DENIED;
  auto open = s.open_keys.find(Key(key));
  if (open == s.open_keys.end()) return ERROR_INVALID_HANDLE;
  if (reserved || (!data && size)) return ERROR_INVALID_PARAMETER;
  LoadRegistry();
  s.registry[open->second][Lower(value_name ? value_name : "")] =
      RegistryValue{type, std::string(reinterpret_cast<const char*>(data), size)};
  SaveRegistry();
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name) {
  State& s = state();
  if (Strike(standin::CALL_REG_DELETE_VALUE)) return ERROR_ACCESS_DENIED;
  auto open = s.open_keys.find(Key(key));
  if (open == s.open_keys.end()) return ERROR_INVALID_HANDLE;
  LoadRegistry();
  if (!s.registry[open->second].erase(Lower(value_name ? value_name : ""))) return ERROR_FILE_NOT_FOUND;
  SaveRegistry();
  return ERROR_SUCCESS;
}

// Every change is already in the file; only an injected failure fails.
LSTATUS RegFlushKey(HKEY key) {
  State& s = state();
  if (Strike(standin::CALL_REG_FLUSH_KEY)) return ERROR_WRITE_FAULT;
  return s.open_keys.count(Key(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
  return RecordBox(owner, text ? text : "", caption ? caption : "", style, false);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return RecordBox(owner, WideToCodePage932(text), WideToCodePage932(caption), style, true);
}

}  // extern "C"

namespace {

// Code page 932 bytes as UTF-16, read as Windows splits them into characters.
// A code that the code page does not define (the shared table says which) is
// refused when `strict`; otherwise it becomes what Wine 8 puts in its place:
// U+F8F0-U+F8F3 for A0 and FD-FF, "・" (U+30FB) for a lead byte together with
// the byte after it unless that is a NUL. iconv converts the defined
// characters as Windows does, but for 80, which it refuses: U+0080.
bool CodePage932ToUtf16(const std::string& bytes, bool strict, std::u16string* wide) {
  wide->clear();
  std::string run;  // defined characters not yet converted
  auto flush = [&run, wide]() {
    std::string utf16;
    if (!Recode("UTF-16LE", "CP932", run, &utf16)) return false;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
      wide->push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                            static_cast<unsigned char>(utf16[i + 1]) << 8));
    }
    run.clear();
    return true;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    const unsigned char next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    char16_t unit;
    if (IsCodePage932LeadByte(byte)) {
      if (i + 1 < bytes.size() && IsCodePage932DefinedPair(byte, next)) {
        run.append(bytes, i++, 2);
        continue;
      }
      if (strict) return false;
      if (next != 0) ++i;
      unit = 0x30FB;
    } else if (byte == 0x80) {
      unit = 0x0080;
    } else if (IsCodePage932DefinedByte(byte)) {
      run.push_back(static_cast<char>(byte));
      continue;
    } else {
      if (strict) return false;
      unit = static_cast<char16_t>(byte == 0xA0 ? 0xF8F0 : 0xF8F1 + (byte - 0xFD));
    }
    if (!flush()) return false;
    wide->push_back(unit);
  }
  return flush();
}

}  // namespace

extern "C" {

BOOL IsDBCSLeadByte(BYTE byte) {
  return state().ansi_code_page == 932 && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

// Code page 932 only, the one the updater converts from; with or without
// MB_ERR_INVALID_CHARS, no other flag. A byte count of -1 takes the NUL as well.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count, LPWSTR wide, int wide_count) {
  if (Strike(standin::CALL_MULTI_BYTE_TO_WIDE_CHAR)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (code_page != 932 || (flags & ~MB_ERR_INVALID_CHARS) != 0 || !bytes || wide_count < 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string input = byte_count < 0 ? std::string(bytes, strlen(bytes) + 1) : std::string(bytes, byte_count);
  std::u16string utf16;
  if (!CodePage932ToUtf16(input, (flags & MB_ERR_INVALID_CHARS) != 0, &utf16)) {
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  }
  int units = static_cast<int>(utf16.size());
  if (wide_count == 0) return units;
  if (units > wide_count) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (int i = 0; i < units; ++i) wide[i] = utf16[i];
  last_error = 0;
  return units;
}

}  // extern "C"

namespace standin {

void Reset() {
  State& s = state();
  for (auto& entry : s.files) host::Close(entry.second.fd);
  for (auto& entry : s.threads) {
    if (entry.second.joinable()) entry.second.join();
  }
  s = State();
  last_error = 0;
}

void ResetCallCounts() {
  State& s = state();
  for (unsigned& count : s.counts) count = 0;
  s.total_calls = 0;
  s.crash_at = 0;
  s.injections.clear();
  s.call_hooks.clear();
}

unsigned CallCount(Call call) { return state().counts[call]; }

unsigned OpenFileCount() { return static_cast<unsigned>(state().files.size() + state().searches.size()); }

void InjectFailure(Call call, unsigned nth) { InjectShortTransfer(call, nth, UINT32_MAX, true); }

void InjectShortTransfer(Call call, unsigned nth, DWORD short_count, bool fail_after_short) {
  if (nth == 0) return;
  state().injections.push_back(Injection{call, nth, short_count, fail_after_short});
}

void SetModuleFileName(const char* utf8_path) {
  State& s = state();
  s.module_name_set = utf8_path != nullptr;
  s.module_name = utf8_path ? utf8_path : "";
}

void CrashAtCall(unsigned nth) { state().crash_at = nth ? state().total_calls + nth : 0; }

unsigned TotalCallCount() { return state().total_calls; }

void SetFlushReachesDisk(bool reaches) { state().flush_reaches_disk = reaches; }

void SetFreeDiskSpace(uint64_t bytes) { state().free_space = bytes; }

void SetAnsiCodePage(UINT code_page) { state().ansi_code_page = code_page; }

void UseMemoryFileSystem(bool memory) { host::UseMemory(memory); }

std::string HostPathOf(const char* ansi_path) {
  std::string path;
  return HostPath(ansi_path, &path) ? path : std::string();
}

void AddRegistryKey(const char* key_path) {
  LoadRegistry();
  state().registry[Lower(key_path)];
  SaveRegistry();
}

void SetRegistryValue(const char* key_path, const char* value_name, DWORD type, const void* data,
                      DWORD size) {
  LoadRegistry();
  state().registry[Lower(key_path)][Lower(value_name)] =
      RegistryValue{type, std::string(static_cast<const char*>(data), size)};
  SaveRegistry();
}

bool GetRegistryValue(const char* key_path, const char* value_name, std::string* data) {
  LoadRegistry();
  auto key = state().registry.find(Lower(key_path));
  if (key == state().registry.end()) return false;
  auto value = key->second.find(Lower(value_name));
  if (value == key->second.end()) return false;
  *data = value->second.data;
  return true;
}

void DeleteRegistryValue(const char* key_path, const char* value_name) {
  LoadRegistry();
  auto key = state().registry.find(Lower(key_path));
  if (key != state().registry.end()) key->second.erase(Lower(value_name));
  SaveRegistry();
}

void KeepRegistryIn(const std::string& host_path) {
  state().registry_file = host_path;
  if (access(host_path.c_str(), F_OK) == 0) {
    LoadRegistry();
  } else {
    SaveRegistry();
  }
}

void SetCallHook(Call call, unsigned nth, void (*hook)(void*), void* context) {
  if (nth == 0 || !hook) return;
  state().call_hooks.push_back(CallHook{call, nth, hook, context});
}

void HoldFreshFiles(DWORD milliseconds) { state().hold_fresh_files = milliseconds; }

void HoldElsewhere(const char* ansi_path, DWORD milliseconds) {
  std::string path;
  struct stat info;
  if (!HostPath(ansi_path, &path) || host::Stat(path.c_str(), &info) != 0) return;
  state().holds.push_back(Hold{info.st_dev, info.st_ino,
                               milliseconds == UINT32_MAX ? UINT64_MAX : state().slept + milliseconds});
}

uint64_t SleptMilliseconds() { return state().slept; }

unsigned OpenRegistryKeyCount() { return static_cast<unsigned>(state().open_keys.size()); }

void HoldMutexElsewhere(const char* name) { state().mutexes_elsewhere.push_back(name); }

bool MutexExists(const char* name) {
  State& s = state();
  for (const std::string& other : s.mutexes_elsewhere) {
    if (other == name) return true;
  }
  return s.mutex_holders.count(name) != 0;
}

unsigned OpenMutexCount() { return static_cast<unsigned>(state().mutex_handles.size()); }

void ScriptMessageBoxAnswers(const int* answers, size_t count) {
  state().answers.assign(answers, answers + count);
  state().next_answer = 0;
}

size_t MessageBoxCount() { return state().boxes.size(); }

const MessageBoxRecord& MessageBoxAt(size_t index) { return state().boxes.at(index); }

void SetMessageBoxHook(void (*hook)(const MessageBoxRecord&, void*), void* context) {
  state().box_hook = hook;
  state().box_hook_context = context;
}

}  // namespace standin
