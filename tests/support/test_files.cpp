#include "tests/support/test_files.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <iconv.h>

#include "platform/standin_controls.h"
#endif

namespace {


// Read-only entries could stop remove_all, so each entry under the root first gets owner write
// permission. The permission pass ends at the first error, but removal is still tried. A missing
// root returns at once.
void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::path root(NativePath(path));
  if (!std::filesystem::exists(root, error)) return;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::remove_all(root, error);
}

}  // namespace

std::string FullPath(const std::string& path) {
#ifdef _WIN32
  char full[MAX_PATH] = {};
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  // A result of 0 means failure, and one of MAX_PATH or more is the size needed, so either case
  // returns the path as given.
  return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
#else
  // A path already on Z: comes back unchanged. With current folder /home/t, "scratch\x" becomes
  // "Z:/home/t/scratch\x" and then "Z:\home\t\scratch\x".
  if (path.size() >= 3 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' && path[2] == '\\') return path;
  std::string full = "Z:";
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
    full += std::filesystem::current_path().string() + "/";
  }
  full += path;
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  return full;
#endif
}

std::string NativePath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  // Where the stand-in keeps the file: Z: is the host's root, names in UTF-8.
  return standin::HostPathOf(path.c_str());
#endif
}

std::string AnsiGenericPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring wide = path.generic_wstring();
  // This first call, with no buffer, only asks for the byte length. Zero, from failure or empty
  // input, gives an empty string.
  int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string bytes(length > 0 ? length : 0, '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], length, nullptr,
                        nullptr);
  }
  return bytes;
#else
  // The host holds names in UTF-8; the stand-in's ANSI calls take code page 932.
  std::string bytes;
  const std::string utf8 = path.generic_string();
  iconv_t converter = iconv_open("CP932", "UTF-8");
  bytes.assign(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* out = &bytes[0];
  size_t out_left = bytes.size();
  // Conversion counts only when iconv reports no error and has consumed all input. Otherwise the
  // UTF-8 text is returned as it is.
  bool ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0;
  iconv_close(converter);
  if (!ok) return utf8;
  // out_left is the unused tail, so this keeps only the bytes written.
  bytes.resize(bytes.size() - out_left);
  return bytes;
#endif
}

std::string ReadFileBytes(const std::string& path, bool* exists) {
  std::string bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (exists) *exists = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char block[65536];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // Each call writes at most 16 MiB (1 << 24). A short or failed write ends the loop and makes
    // the result false.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 24));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  CloseHandle(file);
  return ok;
}

bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD FileAttributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

void MakeWritable(const std::string& path) { SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL); }

ScratchDir::ScratchDir(const std::string& name, const std::string& parent)
    : path_(FullPath(parent + "\\" + name)) {
  // Failure is ignored here, since the parent may already exist.
  CreateDirectoryA(parent.c_str(), nullptr);
  // Clears what an earlier run left, so the folder starts empty.
  RemoveTree(path_);
  if (!CreateDirectoryA(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot create " << path_;
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::string PatternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The seed is spread by a multiplier before one linear congruential step per byte. Only the
  // state's top byte is kept, because the low bits of this generator repeat quickly.
  uint32_t state = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string List(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // {"a"} gives "a", a line feed and a NUL, three bytes in all. An empty list gives the NUL alone.
  return text + std::string(1, '\0');
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at byte " << first;
}
