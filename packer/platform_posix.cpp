// The packer's platform layer on Linux and other POSIX systems: files through
// descriptors, names through iconv.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "packer/platform.h"

namespace packer {

namespace {

// Converts with iconv; false on any invalid, incomplete or unmappable input.
bool Convert(const char* to, const char* from, const std::string& input, std::string* output) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(input.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* out = &result[0];
  size_t out_left = result.size();
  bool ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0 &&
            iconv(converter, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!ok) return false;
  result.resize(result.size() - out_left);
  *output = result;
  return true;
}

std::string Reason(int code) { return strerror(code); }

// The temporary files to remove if the packer is interrupted, each a name
// relative to a folder's descriptor (AT_FDCWD for a path); a slot's `used`
// is false when it is free. They change only while the signals wait
// (InterruptionsWait), so that the handler never sees them half-changed.
struct Temporary {
  bool used;
  int folder;
  std::string name;
};
std::vector<Temporary> g_temporaries;
size_t g_temporaries_in_use = 0;
// The folders made to hold output, in the order made (a parent before what
// it holds); removed, if empty, after the temporary files, latest first.
// Only the last entries are ever dropped, so that the order holds.
std::vector<Temporary> g_made_folders;
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
int g_wait_depth = 0;
sigset_t g_mask_before_wait;

void RemoveTemporariesAndDie(int signal_number) {
  for (const Temporary& temporary : g_temporaries) {
    if (temporary.used) unlinkat(temporary.folder, temporary.name.c_str(), 0);
  }
  for (size_t i = g_made_folders.size(); i-- > 0;) {
    if (g_made_folders[i].used) unlinkat(g_made_folders[i].folder, g_made_folders[i].name.c_str(), AT_REMOVEDIR);
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The handler is in place only while there are files for it to remove.
void WatchSignals(bool on) {
  if (on) {
    struct sigaction cleanup = {};
    cleanup.sa_handler = RemoveTemporariesAndDie;
    for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &cleanup, &g_previous[i]);
  } else {
    for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &g_previous[i], nullptr);
  }
}

// While the signals wait: the slot taken, a free one or a new one.
int TakeSlot(int folder, const std::string& name) {
  size_t slot = 0;
  while (slot < g_temporaries.size() && g_temporaries[slot].used) ++slot;
  if (slot == g_temporaries.size()) g_temporaries.push_back(Temporary());
  g_temporaries[slot].folder = folder;
  g_temporaries[slot].name = name;
  g_temporaries[slot].used = true;
  if (g_temporaries_in_use++ == 0) WatchSignals(true);
  return static_cast<int>(slot);
}

void ReleaseSlot(int slot) {
  InterruptionsWait wait;
  g_temporaries[slot].used = false;
  if (--g_temporaries_in_use == 0) WatchSignals(false);
}

// While the signals wait: the folder `name` in `at`, just made.
int TakeFolderSlot(int at, const std::string& name) {
  g_made_folders.push_back(Temporary{true, at, name});
  if (g_temporaries_in_use++ == 0) WatchSignals(true);
  return static_cast<int>(g_made_folders.size() - 1);
}

void ReleaseFolderSlot(int slot) {
  InterruptionsWait wait;
  g_made_folders[slot].used = false;
  while (!g_made_folders.empty() && !g_made_folders.back().used) g_made_folders.pop_back();
  if (--g_temporaries_in_use == 0) WatchSignals(false);
}

int g_moves = 0;
bool (*g_move_hook)(int, void*) = nullptr;
void* g_move_hook_context = nullptr;
void (*g_open_listed_hook)(const std::string&, void*) = nullptr;
void* g_open_listed_hook_context = nullptr;

// A name for a new file beside `name`: ".NAME.XXXXXX" and `ending`, with six
// letters or digits that differ from call to call and from process to process.
std::string NameBeside(const std::string& name, const char* ending) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t value = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                    static_cast<uint64_t>(getpid()) << 40) +
                   ++counter * 0x9E3779B97F4A7C15ull;
  value ^= value >> 29;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 32;
  std::string suffix;
  for (int i = 0; i < 6; ++i, value /= 62) suffix.push_back(LETTERS[value % 62]);
  return "." + name + "." + suffix + ending;
}

// A new temporary file beside `base` in the folder `at` (`prefix`: the folder
// part of a path relative to it), made and put in a slot while the signals
// wait, so that no interruption can leave it behind. 0 with its descriptor in
// `fd`, or the error.
int MakeTemporary(int at, const std::string& prefix, const std::string& base, int* fd, int* slot,
                  std::string* name) {
  InterruptionsWait wait;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + NameBeside(base, "");
    *fd = openat(at, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd >= 0) {
      *slot = TakeSlot(at, candidate);
      *name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Renames within one folder, never over an existing name: 0 or the error.
int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a new link fails on an existing name.
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  unlinkat(folder, from.c_str(), 0);
  return 0;
}

void (*g_folder_hook)(const std::string&, void*) = nullptr;
void* g_folder_hook_context = nullptr;

// The folder part of a path, with its separator ("" when there is none).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
  std::string converted;
  std::string back;
  if (!Convert("CP932", "UTF-8", utf8, &converted)) return false;
  if (!Convert("UTF-8", "CP932", converted, &back) || back != utf8) return false;
  *cp932 = converted;
  return true;
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) { return Convert("UTF-8", "CP932", cp932, utf8); }

PathKind KindOf(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? PATH_MISSING : PATH_OTHER;
  if (S_ISREG(info.st_mode)) return PATH_FILE;
  if (S_ISDIR(info.st_mode)) return PATH_FOLDER;
  return PATH_OTHER;
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  *error = "cannot make the folder " + path + ": " + Reason(errno);
  return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

HeldFolder::HeldFolder() : handle_(-1), made_(false), made_slot_(-1), parent_(nullptr) {}

HeldFolder::~HeldFolder() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (made_slot_ >= 0) ReleaseFolderSlot(made_slot_);
}

namespace {

// The folder `name` relative to `at`, never through a link (O_NOFOLLOW refuses
// one as the last part; the parts before it are held folders or the maker's
// own path); with `make`, made first when it is missing.
int OpenFolderAt(int at, const std::string& name, const std::string& path, bool make, bool* made,
                 std::string* error) {
  *made = false;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(at, name.c_str(), 0777) == 0) {
      *made = true;
    } else if (errno != EEXIST) {
      *error = "cannot make the folder " + path + ": " + Reason(errno);
      return -1;
    }
    fd = openat(at, name.c_str(), flags);
  }
  if (fd >= 0) return fd;
  const int code = errno;
  // Replaced by something else at once: what was made goes again.
  if (*made) unlinkat(at, name.c_str(), AT_REMOVEDIR);
  *made = false;
  *error = code == ENOTDIR || code == ELOOP ? path + " is not a folder"
                                            : "cannot open the folder " + path + ": " + Reason(code);
  return -1;
}

}  // namespace

bool HeldFolder::Open(const std::string& path, bool make, std::string* error) {
  path_ = path;
  // A final "/" would make the system follow a link of that name, whatever
  // O_NOFOLLOW says: "out/" must be refused as "out" is.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  InterruptionsWait wait;
  int fd = OpenFolderAt(AT_FDCWD, name, path, make, &made_, error);
  if (fd < 0) return false;
  handle_ = fd;
  if (made_) made_slot_ = TakeFolderSlot(AT_FDCWD, name);
  if (g_folder_hook) g_folder_hook(path_, g_folder_hook_context);
  return true;
}

bool HeldFolder::Open(HeldFolder& parent, const std::string& name, bool make, std::string* error) {
  parent_ = &parent;
  name_ = name;
  path_ = parent.PathOf(name);
  InterruptionsWait wait;
  int fd = OpenFolderAt(static_cast<int>(parent.handle_), name, path_, make, &made_, error);
  if (fd < 0) return false;
  handle_ = fd;
  if (made_) made_slot_ = TakeFolderSlot(static_cast<int>(parent.handle_), name);
  if (g_folder_hook) g_folder_hook(path_, g_folder_hook_context);
  return true;
}

bool HeldFolder::CloseAndUnmake() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (!made_) return true;
  made_ = false;
  InterruptionsWait wait;
  const int at = parent_ ? static_cast<int>(parent_->handle_) : AT_FDCWD;
  const bool removed = unlinkat(at, (parent_ ? name_ : path_).c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
  if (made_slot_ >= 0) ReleaseFolderSlot(made_slot_);
  made_slot_ = -1;
  return removed;
}

std::string HeldFolder::PathOf(const std::string& name) const { return JoinPath(path_, name); }

PathKind HeldFolder::KindOf(const std::string& name) const {
  struct stat info;
  if (fstatat(static_cast<int>(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? PATH_MISSING : PATH_OTHER;
  }
  if (S_ISREG(info.st_mode)) return PATH_FILE;
  if (S_ISDIR(info.st_mode)) return PATH_FOLDER;
  return PATH_OTHER;
}

bool HeldFolder::Rename(const std::string& from, const std::string& to, std::string* error) {
  const int code = RenameNoReplace(static_cast<int>(handle_), from, to);
  if (code != 0) *error = "cannot write " + PathOf(to) + ": " + Reason(code);
  return code == 0;
}

bool HeldFolder::SetAside(const std::string& name, std::string* aside, std::string* error) {
  if (KindOf(name) != PATH_FILE) {
    *error = PathOf(name) + " exists and is not a file";
    return false;
  }
  int code = EEXIST;
  for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
    const std::string candidate = NameBeside(name, ".old");
    code = RenameNoReplace(static_cast<int>(handle_), name, candidate);
    if (code == 0) *aside = candidate;
  }
  if (code != 0) *error = "cannot write " + PathOf(name) + ": " + Reason(code);
  return code == 0;
}

bool HeldFolder::Remove(const std::string& name) {
  return unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0;
}

bool HeldFolder::RemoveFolder(const std::string& name) {
  return unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::MoveTo(const std::string& name, HeldFolder& to, const std::string& to_name, std::string* error) {
  int code = 0;
  if (g_move_hook && !g_move_hook(++g_moves, g_move_hook_context)) {
    code = EIO;
  } else if (renameat2(static_cast<int>(handle_), name.c_str(), static_cast<int>(to.handle_), to_name.c_str(),
                       RENAME_NOREPLACE) != 0) {
    code = errno;
    // A file system without RENAME_NOREPLACE: a new link fails on an existing name.
    if ((code == EINVAL || code == ENOSYS) &&
        linkat(static_cast<int>(handle_), name.c_str(), static_cast<int>(to.handle_), to_name.c_str(), 0) == 0) {
      unlinkat(static_cast<int>(handle_), name.c_str(), 0);
      code = 0;
    } else if (code == EINVAL || code == ENOSYS) {
      code = errno;
    }
  }
  if (code != 0) *error = "cannot move " + PathOf(name) + " to " + to.PathOf(to_name) + ": " + Reason(code);
  return code == 0;
}

void HeldFolder::Flush() { fsync(static_cast<int>(handle_)); }

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

InputFile::InputFile() : handle_(-1), size_(0) {}

InputFile::~InputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

namespace {

// Opens `path` for reading with the extra `flags`: the descriptor, its
// status in `info`, or -1 with errno set.
int OpenForReading(const std::string& path, int flags, struct stat* info) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer: the packer would
  // hang before it could tell that the input is no file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) return -1;
  if (fstat(fd, info) != 0 || (S_ISREG(info->st_mode) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    const int code = errno;
    close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

}  // namespace

bool InputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  struct stat info;
  int fd = OpenForReading(path, 0, &info);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  handle_ = fd;
  if (!S_ISREG(info.st_mode)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  identity_.volume = static_cast<uint64_t>(info.st_dev);
  identity_.index = static_cast<uint64_t>(info.st_ino);
  // The whole file is read from start to end.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool InputFile::OpenListed(const std::string& path, uint64_t size, const FileIdentity& identity,
                           std::string* error) {
  path_ = path;
  if (g_open_listed_hook) g_open_listed_hook(path, g_open_listed_hook_context);
  struct stat info;
  // O_NOFOLLOW refuses a link as the last part; a folder on the way swapped
  // for a link leads to another file, which its identity gives away.
  int fd = OpenForReading(path, O_NOFOLLOW, &info);
  if (fd < 0 && errno != ELOOP) {
    *error = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  handle_ = fd;
  if (fd < 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_dev) != identity.volume ||
      static_cast<uint64_t>(info.st_ino) != identity.index || static_cast<uint64_t>(info.st_size) != size) {
    *error = path + " is not the file that was listed there: it was replaced (by a link or another file) or " +
             "changed after its folder was read; nothing is read through it; run again when nothing changes " +
             "the folder";
    return false;
  }
  size_ = size;
  identity_ = identity;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* buffer, size_t count, std::string* error) {
  char* into = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t got = pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + path_ + ": " + Reason(errno);
      return false;
    }
    if (got == 0) {
      *error = "cannot read " + path_ + ": it became shorter while it was read";
      return false;
    }
    into += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool InputFile::KeptItsSize(std::string* error) {
  struct stat info;
  if (fstat(static_cast<int>(handle_), &info) != 0 || static_cast<uint64_t>(info.st_size) != size_) {
    *error = "cannot read " + path_ + ": it " +
             (static_cast<uint64_t>(info.st_size) > size_ ? "grew" : "changed") + " while it was read";
    return false;
  }
  return true;
}

bool InputFile::IsSameFileAs(const std::string& path) const {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_dev) == identity_.volume &&
         static_cast<uint64_t>(info.st_ino) == identity_.index;
}

OutputFile::OutputFile() : handle_(-1), folder_(nullptr), slot_(-1) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  if (slot_ < 0) return true;
  InterruptionsWait wait;
  const bool removed = unlinkat(g_temporaries[slot_].folder, temporary_.c_str(), 0) == 0 || errno == ENOENT;
  ReleaseSlot(slot_);
  slot_ = -1;
  return removed;
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  path_ = path;
  const std::string folder = FolderOf(path);
  int fd = -1;
  const int code = MakeTemporary(AT_FDCWD, folder, BaseName(path), &fd, &slot_, &temporary_);
  if (code != 0) {
    *error = code == ENAMETOOLONG ? "the output path " + path + " is too long"
                                  : "cannot create a temporary file in " +
                                        (folder.empty() ? std::string(".") : folder) + ": " + Reason(code);
    return false;
  }
  handle_ = fd;
  return true;
}

bool OutputFile::Create(HeldFolder& folder, const std::string& name, std::string* error) {
  folder_ = &folder;
  name_ = name;
  path_ = folder.PathOf(name);
  int fd = -1;
  const int code = MakeTemporary(static_cast<int>(folder.handle_), "", name, &fd, &slot_, &temporary_);
  if (code != 0) {
    *error = "cannot create a temporary file in " + folder.path() + ": " + Reason(code);
    return false;
  }
  handle_ = fd;
  return true;
}

bool OutputFile::Write(const void* data, size_t count, std::string* error) {
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = write(static_cast<int>(handle_), from, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = "cannot write " + path_ + ": " + Reason(written < 0 ? errno : ENOSPC);
      return false;
    }
    from += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t count, std::string* error) {
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = pwrite(static_cast<int>(handle_), from, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = "cannot write " + path_ + ": " + Reason(written < 0 ? errno : ENOSPC);
      return false;
    }
    from += written;
    offset += static_cast<uint64_t>(written);
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::CopyFrom(InputFile& input, uint64_t offset, uint64_t size, std::string* error) {
  // In the kernel where it can (copy_file_range); through a buffer where it
  // cannot (another file system, an older kernel).
  off_t from = static_cast<off_t>(offset);
  while (size > 0) {
    size_t want = size < (1u << 30) ? static_cast<size_t>(size) : (1u << 30);
    ssize_t copied = copy_file_range(static_cast<int>(input.handle_), &from, static_cast<int>(handle_), nullptr,
                                     want, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    if (copied < 0) {
      *error = (errno == EBADF || errno == EIO ? "cannot read " + input.path() : "cannot write " + path_) + ": " +
               Reason(errno);
      return false;
    }
    if (copied == 0) {
      *error = "cannot read " + input.path() + ": it became shorter while it was read";
      return false;
    }
    size -= static_cast<uint64_t>(copied);
  }
  std::vector<char> buffer(size > 0 ? 1 << 20 : 0);
  offset = static_cast<uint64_t>(from);
  while (size > 0) {
    size_t want = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
    if (!input.ReadAt(offset, buffer.data(), want, error) || !Write(buffer.data(), want, error)) return false;
    offset += want;
    size -= want;
  }
  return true;
}

bool OutputFile::Finish(std::string* error) {
  if (handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  // The temporary file was made private; the output gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
    *error = "cannot write " + path_ + ": " + Reason(errno);
    return false;
  }
  handle_ = -1;
  if (close(fd) != 0) {
    *error = "cannot write " + path_ + ": " + Reason(errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(bool replace, std::string* error) {
  if (!Finish(error)) {
    Discard();
    return false;
  }
  // Without `replace` the name must still be free: link fails on an existing one.
  int renamed = replace ? rename(temporary_.c_str(), path_.c_str()) : link(temporary_.c_str(), path_.c_str());
  int code = errno;
  if (renamed == 0 && replace) {
    ReleaseSlot(slot_);
    slot_ = -1;
  }
  Discard();
  if (renamed != 0) {
    *error = code == EEXIST ? path_ + " exists; give --force to replace it"
                            : "cannot write " + path_ + ": " + Reason(code);
  }
  return renamed == 0;
}

bool OutputFile::Place(std::string* error) {
  if (!folder_->Rename(temporary_, name_, error)) return false;
  ReleaseSlot(slot_);
  slot_ = -1;
  return true;
}

InterruptionsWait::InterruptionsWait() {
  if (g_wait_depth++ > 0) return;
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&signals, signal_number);
  sigprocmask(SIG_BLOCK, &signals, &g_mask_before_wait);
}

InterruptionsWait::~InterruptionsWait() {
  if (--g_wait_depth == 0) sigprocmask(SIG_SETMASK, &g_mask_before_wait, nullptr);
}

// Each signal's default action already ends the packer with the signal's
// status; OutputFile removes its temporary files first.
void HandleInterruptions() {}

void PrintOut(const std::string& text) { fputs(text.c_str(), stdout); }

void PrintError(const std::string& text) { fputs(text.c_str(), stderr); }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace packer

// ---- folders walked

#include <dirent.h>

namespace packer {

bool ListFolder(const std::string& path, std::vector<FolderItem>* items, std::string* error) {
  items->clear();
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    *error = "cannot read the folder " + path + ": " + Reason(errno);
    return false;
  }
  errno = 0;
  while (struct dirent* item = readdir(folder)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // lstat: a link is reported as what it is, never followed.
    struct stat info;
    const std::string full = JoinPath(path, name);
    FolderItem listed = {name, PATH_OTHER, 0, FileIdentity()};
    if (lstat(full.c_str(), &info) == 0) {
      listed.kind = S_ISREG(info.st_mode) ? PATH_FILE : S_ISDIR(info.st_mode) ? PATH_FOLDER : PATH_OTHER;
      listed.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
      listed.identity.volume = static_cast<uint64_t>(info.st_dev);
      listed.identity.index = static_cast<uint64_t>(info.st_ino);
    } else if (errno == ENOENT) {
      errno = 0;
      continue;  // gone since it was listed
    }
    items->push_back(listed);
    errno = 0;
  }
  const int code = errno;
  closedir(folder);
  if (code != 0) {
    *error = "cannot read the folder " + path + ": " + Reason(code);
    return false;
  }
  return true;
}

}  // namespace packer
