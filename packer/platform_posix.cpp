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

// The temporary output, removed if the packer is interrupted.
char g_temporary_path[4096];
volatile sig_atomic_t g_temporary_active = 0;
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void RemoveTemporaryAndDie(int signal_number) {
  if (g_temporary_active) unlink(g_temporary_path);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void WatchSignals(bool on) {
  if (on) {
    struct sigaction cleanup = {};
    cleanup.sa_handler = RemoveTemporaryAndDie;
    for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &cleanup, &g_previous[i]);
  } else {
    for (int i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &g_previous[i], nullptr);
  }
}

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

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

InputFile::InputFile() : handle_(-1), size_(0), identity_{0, 0} {}

InputFile::~InputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  // Without O_NONBLOCK, opening a FIFO waits for a writer: the packer would
  // hang before it could tell that the input is no file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  handle_ = fd;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    *error = "cannot read " + path + ": " + Reason(errno);
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  identity_[0] = static_cast<uint64_t>(info.st_dev);
  identity_[1] = static_cast<uint64_t>(info.st_ino);
  // The whole file is read from start to end.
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
  return stat(path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_dev) == identity_[0] &&
         static_cast<uint64_t>(info.st_ino) == identity_[1];
}

OutputFile::OutputFile() : handle_(-1) {}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlink(temporary_.c_str());
  g_temporary_active = 0;
  WatchSignals(false);
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  path_ = path;
  const std::string folder = FolderOf(path);
  temporary_ = (folder.empty() ? std::string() : folder) + "." + BaseName(path) + ".XXXXXX";
  if (temporary_.size() >= sizeof g_temporary_path) {
    *error = "the output path " + path + " is too long";
    return false;
  }
  memcpy(g_temporary_path, temporary_.c_str(), temporary_.size() + 1);
  WatchSignals(true);
  // The signals wait while the file is made and marked for removal: one that
  // came in between would leave it behind.
  sigset_t cleanup_signals, previous;
  sigemptyset(&cleanup_signals);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&cleanup_signals, signal_number);
  sigprocmask(SIG_BLOCK, &cleanup_signals, &previous);
  int fd = mkstemp(g_temporary_path);
  if (fd >= 0) g_temporary_active = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + (folder.empty() ? std::string(".") : folder) + ": " +
             Reason(errno);
    WatchSignals(false);
    return false;
  }
  temporary_ = g_temporary_path;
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

bool OutputFile::Commit(bool replace, std::string* error) {
  const int fd = static_cast<int>(handle_);
  // mkstemp made the file private; the output gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) {
    *error = "cannot write " + path_ + ": " + Reason(errno);
    return false;
  }
  if (close(fd) != 0) {
    handle_ = -1;
    unlink(temporary_.c_str());
    *error = "cannot write " + path_ + ": " + Reason(errno);
    return false;
  }
  handle_ = -1;
  // Without `replace` the name must still be free: link fails on an existing one.
  int renamed = replace ? rename(temporary_.c_str(), path_.c_str()) : link(temporary_.c_str(), path_.c_str());
  int code = errno;
  if (!replace && renamed == 0) unlink(temporary_.c_str());
  if (renamed != 0) {
    unlink(temporary_.c_str());
    *error = code == EEXIST ? path_ + " exists; give --force to replace it"
                            : "cannot write " + path_ + ": " + Reason(code);
  }
  g_temporary_active = 0;
  WatchSignals(false);
  return renamed == 0;
}

// Each signal's default action already ends the packer with the signal's
// status; OutputFile removes its temporary file first.
void HandleInterruptions() {}

void PrintOut(const std::string& text) { fputs(text.c_str(), stdout); }

void PrintError(const std::string& text) { fputs(text.c_str(), stderr); }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace packer

// ---- folders walked, and files put in place together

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
    FolderItem listed = {name, PATH_OTHER, 0};
    if (lstat(full.c_str(), &info) == 0) {
      listed.kind = S_ISREG(info.st_mode) ? PATH_FILE : S_ISDIR(info.st_mode) ? PATH_FOLDER : PATH_OTHER;
      listed.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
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

namespace {

// The temporary files of the one OutputSet, for the signal handler: changed
// only while the signals wait, so that the handler never sees it half-changed.
std::vector<std::string> g_set_temporaries;
const int SET_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_set_previous[3];
bool g_set_watching = false;

void RemoveSetAndDie(int signal_number) {
  for (const std::string& temporary : g_set_temporaries) unlink(temporary.c_str());
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// The signals wait while the object lives; one that came meanwhile is
// handled when it goes.
class SignalsWait {
 public:
  SignalsWait() {
    sigset_t waiting;
    sigemptyset(&waiting);
    for (int signal_number : SET_SIGNALS) sigaddset(&waiting, signal_number);
    sigprocmask(SIG_BLOCK, &waiting, &previous_);
  }
  ~SignalsWait() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

void WatchSetSignals(bool on) {
  if (on == g_set_watching) return;
  g_set_watching = on;
  for (int i = 0; i < 3; ++i) {
    if (on) {
      struct sigaction cleanup = {};
      cleanup.sa_handler = RemoveSetAndDie;
      sigaction(SET_SIGNALS[i], &cleanup, &g_set_previous[i]);
    } else {
      sigaction(SET_SIGNALS[i], &g_set_previous[i], nullptr);
    }
  }
}

}  // namespace

OutputSet::OutputSet() : handle_(-1) {}

OutputSet::~OutputSet() { Discard(); }

void OutputSet::Discard() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  SignalsWait wait;
  for (const std::string& temporary : g_set_temporaries) unlink(temporary.c_str());
  g_set_temporaries.clear();
  paths_.clear();
  WatchSetSignals(false);
}

bool OutputSet::Finish(std::string* error) {
  if (handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // mkstemp made the file private; the output gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  const bool written = fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  const int code = errno;
  if (close(fd) != 0 || !written) {
    *error = "cannot write " + paths_.back() + ": " + Reason(written ? errno : code);
    return false;
  }
  return true;
}

bool OutputSet::Start(const std::string& path, std::string* error) {
  if (!Finish(error)) return false;
  const std::string folder = FolderOf(path);
  std::string pattern = folder + "." + BaseName(path) + ".XXXXXX";
  SignalsWait wait;
  WatchSetSignals(true);
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + (folder.empty() ? std::string(".") : folder) + ": " +
             Reason(errno);
    return false;
  }
  g_set_temporaries.push_back(pattern);
  paths_.push_back(path);
  handle_ = fd;
  return true;
}

bool OutputSet::Write(const void* data, size_t count, std::string* error) {
  const char* from = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = write(static_cast<int>(handle_), from, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = "cannot write " + paths_.back() + ": " + Reason(written < 0 ? errno : ENOSPC);
      return false;
    }
    from += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputSet::Commit(std::string* error) {
  if (!Finish(error)) return false;
  // The renames are not interrupted: a signal waits until the series is in
  // place or gone.
  SignalsWait wait;
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (rename(g_set_temporaries[i].c_str(), paths_[i].c_str()) != 0) {
      *error = "cannot write " + paths_[i] + ": " + Reason(errno);
      for (size_t j = 0; j < i; ++j) unlink(paths_[j].c_str());
      return false;  // Discard removes the rest
    }
  }
  g_set_temporaries.clear();
  paths_.clear();
  WatchSetSignals(false);
  return true;
}

}  // namespace packer
