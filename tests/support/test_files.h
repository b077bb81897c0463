// File helpers shared by the tests of both builds. They go through the same
// Win32 calls as the product, so on Windows they exercise the real platform.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

// The full form of a path, as the install routine must be given a folder: on
// Windows what GetFullPathNameA makes of it; on the host a path on the
// stand-in's Z: drive, which is the host's root, as under Wine.
std::string FullPath(const std::string& path);
// A path as the host's own file calls (std::filesystem) take it.
std::string NativePath(const std::string& path);
// A std::filesystem path as the bytes the platform's ANSI calls use (code
// page 932 on Windows, where std::filesystem would give UTF-8), with "/" as
// the separator.
std::string AnsiGenericPath(const std::filesystem::path& path);

// The whole content of a file; `*exists` (when given) says whether it opened.
std::string ReadFileBytes(const std::string& path, bool* exists = nullptr);
// Creates or replaces a file with exactly these bytes; false when that failed.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
DWORD FileAttributes(const std::string& path);
// Makes a file plain again (not read-only), so that it can be removed.
void MakeWritable(const std::string& path);

// A fresh, empty folder for one test under the working folder's "scratch"
// folder (or under `parent`, such as another drive's root "T:"), named by its
// full path, emptied again when the object goes out of scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name, const std::string& parent = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder, joined with a backslash as the product joins paths.
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// A string of `size` bytes that differ from position to position, seeded so
// that two fixtures of the same size differ too.
std::string PatternBytes(size_t size, unsigned seed);

// An uninstall list holding these lines, each ended by a line feed, then its NUL.
std::string List(const std::vector<std::string>& lines);

// Equal bytes, or where they first differ (fixtures are too long to print).
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

#endif  // TESTS_SUPPORT_TEST_FILES_H
