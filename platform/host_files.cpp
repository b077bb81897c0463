/*
 * Routes the program's POSIX file calls either to the real system or, after UseMemory(true), to a
 * file tree held in memory. The in-memory tree is one map from normalised absolute paths to shared
 * nodes, plus a map from made-up descriptors to open nodes that each keep their own position. Each
 * call normalises its path, looks up the node and imitates the matching POSIX call, errno
 * included. Switching memory off sends calls back to the system but keeps the tree, and switching
 * it on again reuses that tree.
 */
#include "platform/host_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace host {
namespace {

// The extended attribute under which the four-byte attribute word is kept on disk; in memory the
// node's own fields hold it instead.
const char kAttributesName[] = "user.standin.attributes";

// A file or folder in memory. Names lead to nodes; an open file holds its
// node, so that a file removed while open keeps its bytes, as on POSIX.
struct Node {
  // Folders are nodes too, found by the same path lookup; a folder's bytes stay empty.
  bool folder = false;
  // Only permission bits; Describe adds the file-type bits.
  mode_t mode = 0;
  // Taken from next_inode, so no two nodes share it; Stat reports it as st_ino under st_dev 1.
  ino_t inode = 0;
  // Tells a word never set from one set to zero: GetAttributes fails until SetAttributes has run.
  bool has_attributes = false;
  uint32_t attributes = 0;
  std::string bytes;
};
typedef std::shared_ptr<Node> NodePointer;

// One per descriptor: two opens of a file share the node but not the position.
struct OpenNode {
  NodePointer node;
  off_t position;
  // Kept so that Read and Write can refuse a descriptor opened without their access.
  int flags;
};

struct Memory {
  bool active = false;
  // Being ordered, every path under "/a/" sorts together right after "/a/", which HasChildren,
  // Rename and ListFolder rely on.
  std::map<std::string, NodePointer> names;  // normalised absolute paths
  std::map<int, OpenNode> open;
  int next_fd = 1 << 20;  // never a real descriptor's number
  ino_t next_inode = 1;
};

Memory& memory() {
  // Made on first use and never freed, so it stays usable while static objects are destroyed.
  static Memory* instance = new Memory();
  return *instance;
}

// Sets errno and returns -1, the POSIX way of failing that every wrapper copies.
int Failed(int error) {
  errno = error;
  return -1;
}

// An absolute path without "", "." and ".." parts; relative paths start at
// the process's current folder.
std::string Normal(const char* path) {
  // Most paths come whole: absolute, no empty, "." or ".." part.
  bool plain = path[0] == '/' && path[1] != '\0';
  for (const char* at = path; plain && *at; ++at) {
    plain = !(at[0] == '/' && (at[1] == '/' || at[1] == '\0' ||
                               (at[1] == '.' && (at[2] == '/' || at[2] == '\0' ||
                                                 (at[2] == '.' && (at[3] == '/' || at[3] == '\0'))))));
  }
  if (plain) return path;
  std::string given = path;
  if (given.empty() || given[0] != '/') {
    char current[4096];
    // If getcwd fails, a relative path is taken from the root.
    given = std::string(getcwd(current, sizeof current) ? current : "/") + "/" + given;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" lets a final part with no slash after it be taken; ".." at the root is dropped, so
  // "/../a" gives "/a".
  while (start <= given.size()) {
    size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    std::string part = given.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Needs a normalised path: "/a" gives "/", and "/a/b" gives "/a".
std::string Parent(const std::string& normal) {
  size_t slash = normal.find_last_of('/');
  return slash == 0 ? "/" : normal.substr(0, slash);
}

NodePointer Find(const std::string& normal) {
  auto found = memory().names.find(normal);
  return found == memory().names.end() ? nullptr : found->second;
}

NodePointer NewNode(bool folder, mode_t mode) {
  NodePointer node = std::make_shared<Node>();
  node->folder = folder;
  node->mode = mode;
  node->inode = memory().next_inode++;
  return node;
}

// Whether the folder that would hold `normal` exists: ENOENT or ENOTDIR when not.
int ParentError(const std::string& normal) {
  // The root has no parent to lack.
  if (normal == "/") return 0;
  NodePointer parent = Find(Parent(normal));
  if (!parent) return ENOENT;
  return parent->folder ? 0 : ENOTDIR;
}

void Describe(const Node& node, struct stat* info) {
  memset(info, 0, sizeof *info);
  info->st_dev = 1;
  info->st_ino = node.inode;
  info->st_mode = (node.folder ? S_IFDIR : S_IFREG) | node.mode;
  info->st_nlink = 1;
  info->st_size = static_cast<off_t>(node.bytes.size());
}

// upper_bound skips the key of the prefix itself: for "/a" it finds the first key after "/a/" and
// checks that it still starts with "/a/".
bool HasChildren(const std::string& normal) {
  const std::string prefix = normal == "/" ? "/" : normal + "/";
  auto next = memory().names.upper_bound(prefix);
  return next != memory().names.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

OpenNode* FindOpen(int fd) {
  auto found = memory().open.find(fd);
  return found == memory().open.end() ? nullptr : &found->second;
}

// The folders above `normal` and itself, made as folders.
void MakeFolders(const std::string& normal) {
  std::string path;
  size_t start = 1;
  while (start <= normal.size()) {
    size_t end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    path += "/" + normal.substr(start, end - start);
    if (!Find(path)) memory().names[path] = NewNode(true, 0777);
    start = end + 1;
  }
}

}  // namespace

void UseMemory(bool in_memory) {
  Memory& m = memory();
  m.active = in_memory;
  // The root is made only once, so switching on again keeps the files made earlier.
  if (!in_memory || Find("/")) return;
  m.names["/"] = NewNode(true, 0777);
  MakeFolders("/tmp");
  char current[4096];
  // The current folder is made too, so that relative paths resolve to a folder that exists.
  if (getcwd(current, sizeof current)) MakeFolders(Normal(current));
}

bool InMemory() { return memory().active; }

int Stat(const char* path, struct stat* info) {
  if (!InMemory()) return stat(path, info);
  NodePointer node = Find(Normal(path));
  if (!node) return Failed(ENOENT);
  Describe(*node, info);
  return 0;
}

// Memory holds no links: the name is the node.
int Lstat(const char* path, struct stat* info) { return InMemory() ? Stat(path, info) : lstat(path, info); }

int Open(const char* path, int flags, mode_t mode) {
  if (!InMemory()) return open(path, flags, mode);
  const std::string normal = Normal(path);
  NodePointer node = Find(normal);
  // As with POSIX, O_CREAT with O_EXCL fails on any name that exists.
  if (node && (flags & O_CREAT) && (flags & O_EXCL)) return Failed(EEXIST);
  if (!node) {
    if (!(flags & O_CREAT)) return Failed(ENOENT);
    if (int error = ParentError(normal)) return Failed(error);
    // The mode is masked to 0777, with no umask applied.
    node = NewNode(false, mode & 0777);
    memory().names[normal] = node;
  }
  const int access = flags & O_ACCMODE;
  // A folder may be opened for reading only.
  if (node->folder && access != O_RDONLY) return Failed(EISDIR);
  // Truncation needs write access; a read-only open leaves the bytes alone.
  if ((flags & O_TRUNC) && access != O_RDONLY) node->bytes.clear();
  const int fd = memory().next_fd++;
  memory().open[fd] = OpenNode{node, 0, flags};
  return fd;
}

ssize_t Read(int fd, void* buffer, size_t count) {
  if (!InMemory()) return read(fd, buffer, count);
  OpenNode* open = FindOpen(fd);
  if (!open) return Failed(EBADF);
  if ((open->flags & O_ACCMODE) == O_WRONLY) return Failed(EBADF);
  const std::string& bytes = open->node->bytes;
  // At or past the end, a read returns 0, like end of file.
  if (open->position >= static_cast<off_t>(bytes.size())) return 0;
  size_t moved = bytes.size() - static_cast<size_t>(open->position);
  if (moved > count) moved = count;
  memcpy(buffer, bytes.data() + open->position, moved);
  open->position += static_cast<off_t>(moved);
  return static_cast<ssize_t>(moved);
}

ssize_t Write(int fd, const void* buffer, size_t count) {
  if (!InMemory()) return write(fd, buffer, count);
  OpenNode* open = FindOpen(fd);
  if (!open) return Failed(EBADF);
  if ((open->flags & O_ACCMODE) == O_RDONLY) return Failed(EBADF);
  std::string& bytes = open->node->bytes;
  const size_t at = static_cast<size_t>(open->position);
  // A write past the end fills the gap with zeros: on a 4-byte file at position 10, writing 2
  // bytes leaves 12 bytes, with bytes 4 to 9 zero.
  if (bytes.size() < at + count) bytes.resize(at + count, '\0');
  memcpy(&bytes[at], buffer, count);
  open->position += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

off_t Seek(int fd, off_t offset, int whence) {
  if (!InMemory()) return lseek(fd, offset, whence);
  OpenNode* open = FindOpen(fd);
  if (!open) return Failed(EBADF);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? open->position
                                                            : static_cast<off_t>(open->node->bytes.size());
  // A position past the end is allowed, as with lseek; one before the start is not.
  if (base + offset < 0) return Failed(EINVAL);
  open->position = base + offset;
  return open->position;
}

int Fstat(int fd, struct stat* info) {
  if (!InMemory()) return fstat(fd, info);
  OpenNode* open = FindOpen(fd);
  if (!open) return Failed(EBADF);
  Describe(*open->node, info);
  return 0;
}

int Close(int fd) {
  if (!InMemory()) return close(fd);
  // Removing the entry drops this descriptor's hold on the node; an unlinked node goes once no
  // descriptor holds it.
  return memory().open.erase(fd) ? 0 : Failed(EBADF);
}

int Fdatasync(int fd) {
  if (!InMemory()) return fdatasync(fd);
  // Memory has nothing to flush, so only the descriptor is checked.
  return FindOpen(fd) ? 0 : Failed(EBADF);
}

int Rename(const char* from, const char* to) {
  if (!InMemory()) return rename(from, to);
  const std::string source = Normal(from), target = Normal(to);
  NodePointer node = Find(source);
  if (!node) return Failed(ENOENT);
  if (int error = ParentError(target)) return Failed(error);
  // The same path succeeds only once the source and the target's parent are found.
  if (source == target) return 0;
  NodePointer existing = Find(target);
  if (existing) {
    // The same type rules as rename(2): a file cannot replace a folder or a folder a file, and a
    // folder replaces only an empty one.
    if (existing->folder && !node->folder) return Failed(EISDIR);
    if (!existing->folder && node->folder) return Failed(ENOTDIR);
    if (existing->folder && HasChildren(target)) return Failed(ENOTEMPTY);
  }
  // A folder cannot move into itself: "/a" to "/a/b" fails.
  if (node->folder && target.compare(0, source.size() + 1, source + "/") == 0) return Failed(EINVAL);
  // A folder takes everything under it along.
  std::map<std::string, NodePointer> moved;
  const std::string prefix = source + "/";
  for (auto it = memory().names.lower_bound(prefix);
       it != memory().names.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    // Each path under the source takes the target's start: moving "/a" to "/b" turns "/a/x" into
    // "/b/x".
    moved[target + it->first.substr(source.size())] = it->second;
    it = memory().names.erase(it);
  }
  memory().names.erase(source);
  memory().names[target] = node;
  for (const auto& entry : moved) memory().names[entry.first] = entry.second;
  return 0;
}

int Unlink(const char* path) {
  if (!InMemory()) return unlink(path);
  const std::string normal = Normal(path);
  NodePointer node = Find(normal);
  if (!node) return Failed(ENOENT);
  if (node->folder) return Failed(EISDIR);
  // Only the name goes; any descriptor still open keeps the node and its bytes.
  memory().names.erase(normal);
  return 0;
}

int Mkdir(const char* path, mode_t mode) {
  if (!InMemory()) return mkdir(path, mode);
  const std::string normal = Normal(path);
  if (Find(normal)) return Failed(EEXIST);
  if (int error = ParentError(normal)) return Failed(error);
  memory().names[normal] = NewNode(true, mode & 0777);
  return 0;
}

int Rmdir(const char* path) {
  if (!InMemory()) return rmdir(path);
  const std::string normal = Normal(path);
  NodePointer node = Find(normal);
  if (!node) return Failed(ENOENT);
  if (!node->folder) return Failed(ENOTDIR);
  if (HasChildren(normal)) return Failed(ENOTEMPTY);
  memory().names.erase(normal);
  return 0;
}

int Chmod(const char* path, mode_t mode) {
  if (!InMemory()) return chmod(path, mode);
  NodePointer node = Find(Normal(path));
  if (!node) return Failed(ENOENT);
  // Keeps 07777, the special bits included, where Open and Mkdir keep 0777.
  node->mode = mode & 07777;
  return 0;
}

bool GetAttributes(const char* path, uint32_t* attributes) {
  // On disk this succeeds only when exactly four bytes come back.
  if (!InMemory()) return getxattr(path, kAttributesName, attributes, sizeof *attributes) == sizeof *attributes;
  NodePointer node = Find(Normal(path));
  if (!node || !node->has_attributes) return false;
  *attributes = node->attributes;
  return true;
}

// A descriptor of 0 or more is used in place of the path; in memory, an unknown descriptor fails.
bool SetAttributes(int fd, const char* path, uint32_t attributes) {
  if (!InMemory()) {
    return (fd >= 0 ? fsetxattr(fd, kAttributesName, &attributes, sizeof attributes, 0)
                    : setxattr(path, kAttributesName, &attributes, sizeof attributes, 0)) == 0;
  }
  NodePointer node;
  if (fd >= 0) {
    OpenNode* open = FindOpen(fd);
    if (open) node = open->node;
  } else {
    node = Find(Normal(path));
  }
  if (!node) return false;
  node->has_attributes = true;
  node->attributes = attributes;
  return true;
}

int FreeSpace(const char* path, uint64_t* available, uint64_t* total, uint64_t* free_bytes) {
  if (InMemory()) {
    if (!Find(Normal(path))) return Failed(ENOENT);
    *available = *total = *free_bytes = uint64_t{1} << 40;
    return 0;
  }
  struct statvfs info;
  // On disk each figure is a block count times the fragment size.
  if (statvfs(path, &info) != 0) return -1;
  *available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  *free_bytes = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  *total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return 0;
}

bool SameBytes(const std::string& a, const std::string& b) {
  // memcmp rather than a C-string compare, so bytes after a NUL count too.
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Contains(const std::string& text, const std::string& needle) {
  // memmem and strstr run in linear time, where a search byte by byte slows
  // to a crawl on the fuzzers' lists of one repeated line; strstr, where
  // neither holds a NUL, is several times faster than memmem.
  if (needle.empty()) return true;
  // strstr stops at the first NUL, so either string holding one needs memmem.
  if (memchr(text.data(), '\0', text.size()) || memchr(needle.data(), '\0', needle.size())) {
    return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
  }
  return strstr(text.c_str(), needle.c_str()) != nullptr;
}

bool ListFolder(const char* path, std::vector<std::string>* names) {
  names->clear();
  if (!InMemory()) {
    // On disk the names come in readdir order; in memory they come in path order.
    DIR* dir = opendir(path);
    if (!dir) return false;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    closedir(dir);
    return true;
  }
  const std::string normal = Normal(path);
  NodePointer node = Find(normal);
  if (!node || !node->folder) return false;
  const std::string prefix = normal == "/" ? "/" : normal + "/";
  for (auto it = memory().names.upper_bound(prefix);
       it != memory().names.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    // Only direct children: under "/a", "/a/b" is listed and "/a/b/c" is not.
    if (it->first.find('/', prefix.size()) == std::string::npos) names->push_back(it->first.substr(prefix.size()));
  }
  return true;
}

}  // namespace host
