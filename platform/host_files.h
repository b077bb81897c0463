// The host's file calls as the stand-in makes them: the real POSIX calls, or,
// for fuzzers, the same calls on a file system held in this process's memory,
// which spares the kernel a create, a rename and a removal per input. Both
// keep POSIX's results and errno. Internal to the stand-in and its controls.
#ifndef PLATFORM_HOST_FILES_H
#define PLATFORM_HOST_FILES_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// From now on the calls below work in memory (true) or on the disk (false).
// The memory holds only what was made there; it starts with the folders of
// the process's current folder and /tmp.
void UseMemory(bool memory);
bool InMemory();

int Stat(const char* path, struct stat* info);
int Lstat(const char* path, struct stat* info);
int Open(const char* path, int flags, mode_t mode);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);
off_t Seek(int fd, off_t offset, int whence);
int Fstat(int fd, struct stat* info);
int Close(int fd);
int Fdatasync(int fd);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Mkdir(const char* path, mode_t mode);
int Rmdir(const char* path);
int Chmod(const char* path, mode_t mode);
// The stand-in's own attribute bits of a file (an extended attribute on the
// disk): false when none are stored.
bool GetAttributes(const char* path, uint32_t* attributes);
bool SetAttributes(int fd, const char* path, uint32_t attributes);
// Free bytes for an unprivileged writer, and all bytes.
int FreeSpace(const char* path, uint64_t* available, uint64_t* total, uint64_t* free_bytes);
// Whether two byte strings are equal, compared here, where the compiler
// inserts no trace of the comparison for the fuzzer: a std::string compare of
// a mebibyte list, traced, costs it more than the update it checks.
bool SameBytes(const std::string& a, const std::string& b);

// Whether `needle` occurs in `text`, searched here for the same reason, in
// linear time.
bool Contains(const std::string& text, const std::string& needle);

// The names in a folder, without "." and "..".
bool ListFolder(const char* path, std::vector<std::string>* names);

}  // namespace host

#endif  // PLATFORM_HOST_FILES_H
