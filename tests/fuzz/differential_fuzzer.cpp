// The two readings of a package held together: for any bytes appended to a
// program, the packer's verdict (check: does the updater install it) and
// ApplyUpdate's result on the host stand-in must agree, and what `extract`
// writes must be what the updater writes.
//
// The updater installs into a folder that holds every subfolder the entries
// name, so that only the package decides; a package in which a name is also
// a folder of another ("a" and "a\b") cannot install there, and the packer
// must say so too. The updater's side lives in the stand-in's memory; the
// packer reads and extracts through its own platform layer, on a host file
// system (tmpfs where there is one).
//
// Input: one control byte, then the bytes that follow the program.
//   bits 0-1  the program: 65,536 zero bytes (0, 3), 65,535 (1) or 65,552 (2),
//             so that the header is cut or shifted
//   bit 2     checked: the input's last four bytes are no part of the file;
//             a check block is written over the 92 bytes before offset
//             65,536 for what lies there, and then those four bytes damage
//             the file (fuzz::Damage)
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "package/package.h"
#include "packer/check.h"
#include "packer/extract.h"
#include "packer/platform.h"
#include "platform/host_files.h"
#include "platform/standin_controls.h"
#include "platform/win32.h"
#include "tests/fuzz/check_block.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const size_t kPrefixSizes[4] = {PACKAGE_OFFSET, PACKAGE_OFFSET - 1, PACKAGE_OFFSET + 16, PACKAGE_OFFSET};

struct Sandbox {
  std::string memory_root;  // the updater's side, in the stand-in's memory
  std::string disk_root;    // the packer's side, on the disk
};

const Sandbox& GetSandbox() {
  static Sandbox sandbox;
  if (sandbox.memory_root.empty()) {
    host::UseMemory(true);
    sandbox.memory_root = fuzz::WorkRoot("differential_fuzzer");
    // A folder in memory (tmpfs) where the host has one: the packer's writes
    // and its flushes then cost no disk time, through the same system calls.
    char pattern[] = "/dev/shm/differential_fuzzer_disk.XXXXXX";
    char fallback[] = "/tmp/differential_fuzzer_disk.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) made = mkdtemp(fallback);
    FUZZ_CHECK(made != nullptr, "cannot make a folder on the disk");
    sandbox.disk_root = made;
    atexit([] {
      host::UseMemory(false);
      fuzz::EmptyFolder(sandbox.disk_root);
      host::Rmdir(sandbox.disk_root.c_str());
    });
  }
  return sandbox;
}

// The names of a directory as stored, up to each field's NUL.
std::vector<std::string> Names(const std::string& exe, uint32_t count) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    std::string field = exe.substr(PACKAGE_DIRECTORY_OFFSET + 32 * i, 16);
    names.push_back(field.substr(0, field.find('\0')));
  }
  return names;
}

// The folder parts of a name whose check passed ("a\b\c" gives "a", "a\b").
std::vector<std::string> FolderParts(const std::string& name) {
  std::vector<std::string> folders;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      ++i;
    } else if (byte == '\\' || byte == '/') {
      folders.push_back(name.substr(0, i));
    }
  }
  return folders;
}

// "/" and "\" alike, as the platform takes them.
std::string Separated(std::string name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      ++i;
    } else if (byte == '/') {
      name[i] = '\\';
    }
  }
  return name;
}

// A name as Windows, and the stand-in, find it: A-Z in any letter case (a
// trail byte is never in that range once the name is read as characters,
// and none of the names here holds one there that matters: "/" and "\" are
// told apart by Separated).
std::string Folded(std::string name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      name[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return name;
}

// Whether a name is also a folder of another, in any letter case.
bool NameIsAFolderOfAnother(const std::vector<std::string>& names) {
  std::set<std::string> folders;
  for (const std::string& name : names) {
    for (const std::string& folder : FolderParts(name)) folders.insert(Folded(Separated(folder)));
  }
  for (const std::string& name : names) {
    if (folders.count(Folded(Separated(name)))) return true;
  }
  return false;
}

// Every install holds its uninstall list as a file: a name that lies in a
// folder of that name cannot be written there.
bool LiesInAFolderNamedLikeTheList(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::vector<std::string> folders = FolderParts(name);
    if (!folders.empty() && Folded(folders[0]) == UNINSTALL_LIST_NAME) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& sandbox = GetSandbox();
  const uint8_t control = size > 0 ? data[0] : 0;
  const std::string body(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  const bool checked = (control & 4) && body.size() >= 4;
  std::string exe = std::string(kPrefixSizes[control & 3], '\0') + (checked ? body.substr(0, body.size() - 4) : body);
  if (checked) {
    fuzz::WriteCheckBlock(&exe);
    fuzz::Damage(&exe, body.substr(body.size() - 4));
  }

  // The packer's verdict.
  const std::string disk_exe = sandbox.disk_root + "/updater.exe";
  host::UseMemory(false);
  FUZZ_CHECK(fuzz::WriteWhole(disk_exe, exe), "cannot write %s", disk_exe.c_str());
  packer::InputFile file;
  std::string error;
  FUZZ_CHECK(file.Open(disk_exe, &error), "%s", error.c_str());
  const packer::CheckReport report = packer::CheckPackedFile(file);

  // The updater's install into a folder with every subfolder the names need.
  host::UseMemory(true);
  const std::string folder = sandbox.memory_root + "/folder";
  fuzz::EmptyFolder(sandbox.memory_root);
  fuzz::MakeFolder(folder);
  std::string windows_folder = "Z:" + folder;
  for (char& c : windows_folder) c = c == '/' ? '\\' : c;
  std::vector<std::string> names;
  if (report.installs) names = Names(exe, report.entry_count);
  for (const std::string& name : names) {
    for (const std::string& part : FolderParts(name)) {
      if (Folded(part) != UNINSTALL_LIST_NAME) CreateDirectoryA((windows_folder + "\\" + part).c_str(), nullptr);
    }
  }
  FUZZ_CHECK(fuzz::WriteWhole(sandbox.memory_root + "/updater.exe", exe), "cannot write the updater");
  FUZZ_CHECK(fuzz::WriteWhole(folder + "/uninst.lst", std::string(1, '\0')), "cannot write the list");
  standin::Reset();
  standin::SetFlushReachesDisk(false);
  standin::SetModuleFileName((sandbox.memory_root + "/updater.exe").c_str());
  const UpdateResult result = ApplyUpdate(windows_folder.c_str());
  FUZZ_CHECK(standin::OpenFileCount() == 0, "%u files left open", standin::OpenFileCount());

  // The verdicts agree: the packer's "installs" is the updater's writing
  // every entry (an entry named "uninst.lst" may then spoil the list, which
  // the packer refuses to pack), unless a name is also another's folder, or
  // lies in a folder named like the list, which no folder can hold; the
  // packer's own rules refuse both.
  const bool installed = result == RESULT_OK || result == UPDATE_E_UNINSTALL_LIST;
  const bool folder_of_another = NameIsAFolderOfAnother(names), in_list_folder = LiesInAFolderNamedLikeTheList(names);
  FUZZ_CHECK(!(folder_of_another || in_list_folder) || !report.problems.empty(),
             "check finds no problem with a name no install can hold");
  const bool packer_says = report.installs && !folder_of_another && !in_list_folder;
  FUZZ_CHECK(installed == packer_says, "the updater answers 0x%08x, the packer %s (fault %d)",
             static_cast<unsigned>(result), report.installs ? "installs" : "refuses",
             static_cast<int>(report.updater.fault));
  FUZZ_CHECK((result == UPDATE_E_TOO_MANY_ENTRIES) == (report.updater.fault == PACKAGE_TOO_MANY_ENTRIES),
             "the updater answers 0x%08x, the packer's fault is %d", static_cast<unsigned>(result),
             static_cast<int>(report.updater.fault));
  // Damage the packer sees is damage the updater refuses, as a damaged package.
  FUZZ_CHECK((report.updater.fault != PACKAGE_HEAD_DAMAGED && report.updater.fault != PACKAGE_ENTRY_DAMAGED) ||
                 result == UPDATE_E_BROKEN_PACKAGE,
             "the packer finds damage (fault %d), the updater answers 0x%08x", static_cast<int>(report.updater.fault),
             static_cast<unsigned>(result));
  if (!installed) return 0;

  // What extract writes is what the updater wrote, name by name (the later
  // of two records of one name, in any letter case, wins in both, or extract
  // refuses them).
  host::UseMemory(false);
  const std::string extracted = sandbox.disk_root + "/extracted";
  fuzz::EmptyFolder(extracted);
  host::Rmdir(extracted.c_str());
  std::vector<std::string> written;
  const bool extract_done = packer::Extract(file, extracted, false, &written, &error);
  std::map<std::string, std::string> from_extract;
  if (extract_done) {
    for (size_t i = 0; i < written.size(); ++i) {
      auto same = from_extract.begin();
      while (same != from_extract.end() && Folded(Separated(same->first)) != Folded(Separated(names[i]))) ++same;
      if (same != from_extract.end()) from_extract.erase(same);
      from_extract[names[i]] = fuzz::ReadWhole(written[i]);
    }
  }
  fuzz::EmptyFolder(extracted);
  host::Rmdir(extracted.c_str());
  host::UseMemory(true);
  if (!extract_done) return 0;
  for (const auto& entry : from_extract) {
    // The list is extended after the entries are written: an entry of its
    // name is not what the folder ends with.
    if (Folded(entry.first) == UNINSTALL_LIST_NAME) continue;
    const std::string path = windows_folder + "\\" + entry.first;
    std::string updater_bytes;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FUZZ_CHECK(handle != INVALID_HANDLE_VALUE, "the updater did not write %s", entry.first.c_str());
    char block[4096];
    DWORD got = 0;
    while (ReadFile(handle, block, sizeof block, &got, nullptr) && got > 0) updater_bytes.append(block, got);
    CloseHandle(handle);
    FUZZ_CHECK(host::SameBytes(updater_bytes, entry.second), "%s: the updater wrote %zu bytes, extract %zu",
               entry.first.c_str(), updater_bytes.size(), entry.second.size());
  }
  return 0;
}
