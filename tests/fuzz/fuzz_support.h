// Host file helpers for the fuzzers. They use the stand-in's host file calls
// (platform/host_files.h: on the disk, or in memory where the fuzzer asks
// for it), not its Win32 calls, so that setting up and inspecting a folder is
// not counted among, or disturbed by, the calls under test.
#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host_files.h"

// A violated property: say which, and stop so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                                      \
      fprintf(stderr, "\n");                                                             \
      abort();                                                                           \
    }                                                                                    \
  } while (0)

namespace fuzz {

inline bool WriteWhole(const std::string& path, const std::string& bytes) {
  int fd = host::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t moved = host::Write(fd, bytes.data() + done, bytes.size() - done);
    if (moved <= 0) break;
    done += static_cast<size_t>(moved);
  }
  host::Close(fd);
  return done == bytes.size();
}

inline std::string ReadWhole(const std::string& path) {
  std::string bytes;
  int fd = host::Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return bytes;
  struct stat info;
  if (host::Fstat(fd, &info) == 0) bytes.reserve(static_cast<size_t>(info.st_size));
  char block[65536];
  ssize_t got;
  while ((got = host::Read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
  host::Close(fd);
  return bytes;
}

// Entries of a folder: name -> whether it is a regular file.
inline std::map<std::string, bool> ListFolder(const std::string& path) {
  std::map<std::string, bool> entries;
  std::vector<std::string> names;
  if (!host::ListFolder(path.c_str(), &names)) return entries;
  for (const std::string& name : names) {
    struct stat info;
    entries[name] = host::Lstat((path + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  return entries;
}

// Removes everything inside `path`, folders included, keeping `path` itself.
inline void EmptyFolder(const std::string& path) {
  for (const auto& entry : ListFolder(path)) {
    std::string inner = path + "/" + entry.first;
    if (entry.second) {
      host::Unlink(inner.c_str());
    } else {
      host::Chmod(inner.c_str(), 0700);
      EmptyFolder(inner);
      if (host::Rmdir(inner.c_str()) != 0) host::Unlink(inner.c_str());
    }
  }
}

inline bool MakeFolder(const std::string& path) { return host::Mkdir(path.c_str(), 0700) == 0; }

// The fuzzers' files live in memory, which is many times faster than the
// disk; UPDATER_FUZZ_ON_DISK=1 puts them on the disk, to run the same inputs
// against the host's own file system.
inline void ChooseFileSystem() {
  // Inputs move buffers of up to a few mebibytes; glibc would map and unmap
  // each anew (a page fault for every page of every input). Kept in the heap,
  // they are reused. AddressSanitizer's allocator ignores this.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const char* on_disk = getenv("UPDATER_FUZZ_ON_DISK");
  host::UseMemory(!(on_disk && on_disk[0] == '1'));
}

// A private folder under /tmp, removed when the process exits normally; in
// memory when the files are.
inline const std::string& WorkRoot(const char* tag) {
  static std::string root;
  if (root.empty()) {
    if (host::InMemory()) {
      root = std::string("/tmp/") + tag;
      MakeFolder(root);
      return root;
    }
    std::string pattern = std::string("/tmp/") + tag + ".XXXXXX";
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", pattern.c_str());
    if (!mkdtemp(buffer)) {
      perror("mkdtemp");
      abort();
    }
    root = buffer;
    atexit([] {
      EmptyFolder(root);
      host::Rmdir(root.c_str());
    });
  }
  return root;
}

}  // namespace fuzz

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H
