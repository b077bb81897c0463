// ApplyUpdate on arbitrary packages. The running executable is a stand-in
// program followed by the input; the install folder lies in a sandbox folder
// of its own. Every run is compared with a model of the install worked out on
// the input bytes alone: the result, every file of the install folder (bytes
// and attributes), the uninstall list, nothing else in the sandbox, and no
// handle left open.
//
// ApplyUpdate is given the folder as a Windows path: "Z:" and the host path
// with "\" for "/" (the stand-in's Z: is the host's root, as under Wine).
//
// Input: one control byte, then the bytes that follow the stand-in program.
//   bit 0     the install folder's path is long: a 14-byte name just fits
//             within 260 bytes, a 15-byte one does not
//   bits 1-3  the uninstall list before the run (kListPresets)
//   bit 4     the uninstall list is read-only
//   bit 5     a read-only, hidden "a.arc" is in the install folder already
//   bits 6-7  the stand-in program: 65,536 zero bytes (0), 65,520 (2),
//             1,000 (3); or (1) 65,535 zero bytes and the input's next byte,
//             which ends the program and, by its low 4 bits, writes the
//             folder another way (FolderText): not a full path, a full path
//             the stand-in cannot reach, or another full path to it; by its
//             bit 4, the package is checked: the input's last four bytes are
//             no part of it, a check block is written over the program's last
//             92 bytes for the package as given, and then those four bytes
//             damage the file (fuzz::Damage: a position from the block's
//             start and the bits flipped there)
#include <iconv.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/standin_controls.h"
#include "platform/win32.h"
#include "tests/fuzz/check_block.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/list_model.h"
#include "uninstall/uninstall_list.h"

namespace {

const char kListName[] = "uninst.lst";
const char kOldArchive[] = "a.arc";
const std::string kOldArchiveBytes = "bytes of the installed a.arc";

// The list presets: the installer's format and the malformed files the
// updater must survive. A null text means the folder has no list.
struct ListPreset {
  const char* bytes;
  size_t size;
};
const ListPreset kListPresets[8] = {
    {"old.arc\nb\n\0", 11},  // the installer's format
    {"\0", 1},               // a list without lines
    {"", 0},                 // an empty file
    {"no-nul.arc\n", 11},    // no closing NUL
    {"a\0b\0", 4},           // a NUL before the last byte
    {"tail.arc\0", 9},       // the last line has no line feed
    {nullptr, 0},            // no list at all
    {"x\r\nold.arc\r\n\0", 13},
};

const size_t kPrefixSizes[4] = {PACKAGE_OFFSET, PACKAGE_OFFSET - 1, PACKAGE_OFFSET - 16, 1000};
// The program whose last byte, taken from the input, picks the folder's form.
const int kFormPrefix = 1;

// What a way of writing the install folder leads to.
enum FolderKind {
  FOLDER_FULL,         // a full path to the folder: the install as usual
  FOLDER_NOT_FULL,     // refused before anything is read or written
  FOLDER_UNREACHABLE,  // a full path, but nothing under it opens in the stand-in
};

// "/tmp/x/folder" with "\" for "/".
std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The ways of writing the folder: a text put before its host path, taken
// whole ("/tmp/x/folder") or without its first "/" ("tmp/x/folder"), or
// either of those with "\" for "/" ("\tmp\x\folder", "tmp\x\folder").
enum PathShape { HOST_PATH, HOST_RELATIVE, ROOTED, RELATIVE };
struct FolderForm {
  const char* lead;
  PathShape shape;
  FolderKind kind;
};
// Some forms that are not full paths would still lead the stand-in to the
// folder (a path rooted without a drive is on Z:), so a write through them
// would show in the sandbox.
const FolderForm kFolderForms[16] = {
    {"", ROOTED, FOLDER_NOT_FULL},         // rooted without a drive; the stand-in reaches it
    {"", HOST_PATH, FOLDER_NOT_FULL},      // rooted with "/"; the stand-in reaches it
    {"\\", HOST_PATH, FOLDER_NOT_FULL},    // "\/tmp/...": not two backslashes; reaches it
    {"Z:", RELATIVE, FOLDER_NOT_FULL},     // relative to Z:'s current folder
    {"Z:", HOST_PATH, FOLDER_NOT_FULL},    // "Z:/tmp/...": a drive without ":\"
    {"", RELATIVE, FOLDER_NOT_FULL},       // relative to the current folder
    {"@:", ROOTED, FOLDER_NOT_FULL},       // the byte before 'A' as a drive letter
    {"[:", ROOTED, FOLDER_NOT_FULL},       // the byte after 'Z'
    {"`:", ROOTED, FOLDER_NOT_FULL},       // the byte before 'a'
    {"{:", ROOTED, FOLDER_NOT_FULL},       // the byte after 'z'
    {"/", HOST_PATH, FOLDER_NOT_FULL},     // "//tmp/...": slashes do not start a UNC name
    {"z:", ROOTED, FOLDER_FULL},           // a lower-case drive letter
    {"Z:\\", HOST_RELATIVE, FOLDER_FULL},  // "Z:\tmp/x/folder": "/" inside is a separator
    {"A:", ROOTED, FOLDER_UNREACHABLE},    // a drive the stand-in lacks
    {"y:", ROOTED, FOLDER_UNREACHABLE},    // another, in lower case
    {"\\", ROOTED, FOLDER_UNREACHABLE},    // "\\tmp\x\...": a UNC name
};
// How the fuzzer gives the folder unless the input picks a form.
const FolderForm kUsualForm = {"Z:", ROOTED, FOLDER_FULL};

// The folder at host path `host` ("/tmp/x/folder") written as `form` says.
std::string FolderText(const FolderForm& form, const std::string& host) {
  const std::string rooted = Backslashed(host);
  switch (form.shape) {
    case HOST_PATH:
      return form.lead + host;
    case HOST_RELATIVE:
      return form.lead + host.substr(1);
    case ROOTED:
      return form.lead + rooted;
    default:
      return form.lead + rooted.substr(1);
  }
}

struct FileState {
  std::string bytes;
  bool read_only;
  bool hidden;
  std::string ansi_name;  // the name as the updater writes it; empty: the key
};
// Keyed by the name as the host holds it (UTF-8): two byte spellings of one
// character (EE EF and FA 40 are both U+2170) name one file, as on Windows.
typedef std::map<std::string, FileState> Folder;

struct Expected {
  UpdateResult result;
  Folder folder;
  bool entry_wrote_list;  // an entry is itself named "uninst.lst"
};

uint32_t U32At(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Names are code page 932 text: a lead byte and the byte after it make one
// character, whatever that second byte is on its own.
bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool IsTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

bool IsSeparator(unsigned char byte) { return byte == '\\' || byte == '/'; }

// Whether one character (a byte, or a lead and a trail byte) is one that code
// page 932 defines; Windows writes the others under a substitute. glibc's
// iconv agrees with MultiByteToWideChar(932, MB_ERR_INVALID_CHARS) on every
// code but 80, which it refuses and Windows reads as U+0080.
bool IsDefinedCharacter(const std::string& character) {
  if (character == "\x80") return true;
  static const iconv_t converter = iconv_open("UTF-16LE", "CP932");
  FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1), "no CP932 converter in iconv");
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(character.data());
  size_t in_left = character.size();
  char out[8];
  char* at = out;
  size_t out_left = sizeof out;
  return iconv(converter, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1) && in_left == 0;
}

// The name as the host holds it: the stand-in keeps names in UTF-8, as Wine
// does. The name has passed the model's checks, so every character converts.
std::string HostName(const std::string& cp932) {
  static const iconv_t converter = iconv_open("UTF-8", "CP932");
  std::string host;
  for (size_t i = 0; i < cp932.size(); ++i) {
    const bool pair = IsLeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size();
    std::string character = cp932.substr(i, pair ? 2 : 1);
    if (pair) ++i;
    if (character == "\x80") {
      host += "\xC2\x80";
      continue;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = &character[0];
    size_t in_left = character.size();
    char out[8];
    char* at = out;
    size_t out_left = sizeof out;
    FUZZ_CHECK(iconv(converter, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1),
               "a name the model accepted does not convert");
    host.append(out, sizeof out - out_left);
  }
  return host;
}

// The names Windows keeps for devices, in lower case.
const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};

// Whether a part of a name ("con", "Com3.arc", "aux .txt") names a device:
// what comes before its first dot, without trailing spaces, in any case.
bool NamesDevice(const std::string& part) {
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The names of the updater's own files while it runs, in the install folder:
// its journal, the list's new copy, each entry's staged and set-aside file.
// An entry may not take one of them, in any letter case, nor lie in a folder
// of such a name.
bool NamesOwnFile(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "~ou.jnl" || name == "~ou.lst") return true;
  return name.size() == 8 && name.compare(0, 3, "~ou") == 0 && strchr("0123456789abcdef", name[3]) &&
         name[3] != '\0' && (name.compare(4, 4, ".new") == 0 || name.compare(4, 4, ".old") == 0);
}

// Reads a directory record's 16-byte name field. False when the updater must
// refuse the name, and with it the whole package; otherwise `parts` gets the
// name split at its separators (one part: a file right in the folder).
bool ReadName(const std::string& field, std::vector<std::string>* parts) {
  const size_t end = field.find('\0');
  if (end == std::string::npos || end == 0) return false;
  const std::string name = field.substr(0, end);
  if (IsSeparator(static_cast<unsigned char>(name[0]))) return false;
  parts->assign(1, std::string());
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(byte)) {
      if (i + 1 == name.size() || !IsTrailByte(static_cast<unsigned char>(name[i + 1]))) return false;
      if (!IsDefinedCharacter(name.substr(i, 2))) return false;
      parts->back() += name.substr(i, 2);
      ++i;
    } else if (IsSeparator(byte)) {
      parts->push_back(std::string());
    } else if (byte < 0x20 || strchr(":<>\"|?*", byte) != nullptr || !IsDefinedCharacter(name.substr(i, 1))) {
      return false;
    } else {
      parts->back() += static_cast<char>(byte);
    }
  }
  // A trail byte is 0x40 or more, so a '.' or ' ' byte below is a character.
  for (const std::string& part : *parts) {
    if (part.empty() || part.find_first_not_of(". ") == std::string::npos) return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    if (NamesDevice(part)) return false;
  }
  // The run's own files lie in the install folder itself: neither the entry
  // nor the folder it lies in there may take one of their names.
  if (NamesOwnFile((*parts)[0])) return false;
  return true;
}

// Windows finds a name in any letter case of A-Z: names that differ only
// there are one file, which bears the name it was last written under.
std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

Folder::iterator FindFolded(Folder& folder, const std::string& name) {
  for (auto it = folder.begin(); it != folder.end(); ++it) {
    if (Folded(it->first) == Folded(name)) return it;
  }
  return folder.end();
}

// Whether the file carries a check block: its mark and its own value match.
bool CarriesCheckBlock(const std::string& exe) {
  return exe.size() >= fuzz::kPackageAt && exe.compare(fuzz::kBlockAt, 16, fuzz::kBlockMark, 16) == 0 &&
         fuzz::Crc32(exe.substr(fuzz::kBlockAt, 88)) == fuzz::Load32(exe, fuzz::kBlockAt + 88);
}

// The install, from the executable's bytes, the folder as given to
// ApplyUpdate and the folder's files before the run. A package with a check
// block must match it: its count and its header and records (but their
// reserved bytes) before anything is written, each entry's data as it is
// staged, after the names are known to fit and before any is swapped in.
Expected Model(const std::string& exe, const std::string& folder_text, FolderKind kind,
               const Folder& before) {
  Expected expected = {UPDATE_E_BROKEN_PACKAGE, before, false};
  if (kind == FOLDER_NOT_FULL) {
    expected.result = UPDATE_E_CANNOT_WRITE;
    return expected;
  }
  const uint64_t size = exe.size();
  if (size < PACKAGE_OFFSET + 16) return expected;
  const uint32_t count = U32At(exe, PACKAGE_OFFSET + 12);
  const bool checked = CarriesCheckBlock(exe);
  if (checked && count != fuzz::Load32(exe, fuzz::kBlockAt + 16)) return expected;
  if (count > MAX_PACKAGE_ENTRIES) {
    expected.result = UPDATE_E_TOO_MANY_ENTRIES;
    return expected;
  }
  const uint64_t data_start = PACKAGE_OFFSET + 16 + 32ull * count;
  if (size < data_start) return expected;
  if (checked) {
    std::string head = exe.substr(PACKAGE_OFFSET, 16);
    for (uint32_t i = 0; i < count; ++i) head += exe.substr(PACKAGE_OFFSET + 16 + 32 * i, 24);
    if (fuzz::Crc32(head) != fuzz::Load32(exe, fuzz::kBlockAt + 20)) return expected;
  }
  // Every name is read before anything is written.
  std::vector<std::vector<std::string>> parts(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadName(exe.substr(PACKAGE_OFFSET + 16 + 32 * i, 16), &parts[i])) return expected;
  }
  // Every entry must lie within the file, starting where a seek reaches
  // (below 2^31), before anything is read or written.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = PACKAGE_OFFSET + 16 + 32 * i;
    const uint64_t start = data_start + U32At(exe, record + 16);
    if (start >= 0x80000000ull || start + U32At(exe, record + 20) > size) return expected;
  }
  // All or nothing: an entry that cannot be written leaves the folder as it
  // was. No folder is ever created and the sandbox has no subfolders, so a
  // name with a folder part cannot be written; neither can a path over 260
  // bytes, nor anything in a folder the stand-in cannot reach.
  std::vector<std::string> names;
  // The folder itself is held before anything is written; one that cannot
  // be opened refuses even a package of no entries.
  if (kind == FOLDER_UNREACHABLE) {
    expected.result = UPDATE_E_CANNOT_WRITE;
    return expected;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = exe.substr(PACKAGE_OFFSET + 16 + 32 * i, 16);
    name.resize(name.find('\0'));
    if (kind == FOLDER_UNREACHABLE || folder_text.size() + 1 + name.size() + 1 > MAX_PATH) {
      expected.result = UPDATE_E_CANNOT_WRITE;
      return expected;
    }
    names.push_back(name);
  }
  // Every folder on an entry's way is held before anything is staged: a
  // subfolder that is not there stops the run before damaged data are read.
  for (uint32_t i = 0; i < count; ++i) {
    if (parts[i].size() > 1) {
      expected.result = UPDATE_E_CANNOT_WRITE;
      return expected;
    }
  }
  // Each entry's data are held to its value as it is staged.
  for (uint32_t i = 0; checked && i < count; ++i) {
    const size_t record = PACKAGE_OFFSET + 16 + 32 * i;
    const std::string bytes = exe.substr(data_start + U32At(exe, record + 16), U32At(exe, record + 20));
    if (fuzz::Crc32(bytes) != fuzz::Load32(exe, fuzz::kBlockAt + 24 + 4 * i)) return expected;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = PACKAGE_OFFSET + 16 + 32 * i;
    auto same = FindFolded(expected.folder, HostName(names[i]));
    if (same != expected.folder.end()) expected.folder.erase(same);
    expected.folder[HostName(names[i])] = FileState{
        exe.substr(data_start + U32At(exe, record + 16), U32At(exe, record + 20)), false, false, names[i]};
    if (Folded(names[i]) == kListName) expected.entry_wrote_list = true;
  }
  expected.result = UPDATE_E_UNINSTALL_LIST;
  auto list = FindFolded(expected.folder, kListName);
  std::string updated;
  if (kind == FOLDER_FULL && list != expected.folder.end() && !list->second.read_only &&
      ModelListUpdate(list->second.bytes, names, UNINSTALL_LIST_CAPACITY, &updated)) {
    list->second.bytes = updated;
    expected.result = RESULT_OK;
  }
  return expected;
}

struct Sandbox {
  std::string exe;
  std::string root;
  std::string folders[2];  // short, long: host paths
};

const Sandbox& GetSandbox() {
  static Sandbox sandbox;
  if (sandbox.exe.empty()) {
    fuzz::ChooseFileSystem();
    const std::string& work = fuzz::WorkRoot("package_fuzzer");
    sandbox.exe = work + "/updater.exe";
    sandbox.root = work + "/sandbox";
    fuzz::MakeFolder(sandbox.root);
    sandbox.folders[0] = sandbox.root + "/folder";
    // 244 bytes with "Z:": with a backslash, a 14-byte name and the NUL, 260.
    const size_t long_length = MAX_PATH - 1 - 14 - 1 - 2;
    sandbox.folders[1] = sandbox.root + "/" + std::string(long_length - sandbox.root.size() - 1, 'L');
    for (const std::string& folder : sandbox.folders) fuzz::MakeFolder(folder);
    const size_t given = FolderText(kUsualForm, sandbox.folders[1]).size();
    FUZZ_CHECK(given == MAX_PATH - 1 - 14 - 1, "the long folder is given as %zu bytes", given);
  }
  return sandbox;
}

void Place(const std::string& folder, const std::string& name, const FileState& file) {
  std::string path = folder + "/" + name;
  FUZZ_CHECK(fuzz::WriteWhole(path, file.bytes), "cannot prepare %s", path.c_str());
  DWORD attributes =
      (file.read_only ? FILE_ATTRIBUTE_READONLY : 0) | (file.hidden ? FILE_ATTRIBUTE_HIDDEN : 0);
  if (attributes) SetFileAttributesA(path.c_str(), attributes);
}

bool IsUpdateResult(UpdateResult result) {
  return result == RESULT_OK || result == UPDATE_E_BROKEN_PACKAGE || result == UPDATE_E_TOO_MANY_ENTRIES ||
         result == UPDATE_E_CANNOT_WRITE || result == UPDATE_E_UNINSTALL_LIST;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& sandbox = GetSandbox();
  const uint8_t control = size > 0 ? data[0] : 0;
  const std::string body(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  const int chosen = control & 1;
  const std::string& folder = sandbox.folders[chosen];
  const ListPreset& preset = kListPresets[(control >> 1) & 7];
  const int program = control >> 6;
  const bool checked = program == kFormPrefix && body.size() >= 5 && (body[0] & 0x10);
  std::string exe = std::string(kPrefixSizes[program], '\0') + (checked ? body.substr(0, body.size() - 4) : body);
  if (checked) {
    fuzz::WriteCheckBlock(&exe);
    fuzz::Damage(&exe, body.substr(body.size() - 4));
  }
  const FolderForm& form =
      program != kFormPrefix ? kUsualForm : kFolderForms[body.empty() ? 0 : body[0] & 15];
  const std::string folder_text = FolderText(form, folder);
  const FolderKind kind = form.kind;

  Folder before;
  if (preset.bytes)
    before[kListName] = FileState{std::string(preset.bytes, preset.size), (control & 0x10) != 0, false, ""};
  if (control & 0x20) before[kOldArchive] = FileState{kOldArchiveBytes, true, true, ""};
  const Expected expected = Model(exe, folder_text, kind, before);

  for (const std::string& each : sandbox.folders) fuzz::EmptyFolder(each);
  standin::Reset();
  standin::SetFlushReachesDisk(false);  // the bytes are read back all the same
  standin::SetModuleFileName(sandbox.exe.c_str());
  FUZZ_CHECK(fuzz::WriteWhole(sandbox.exe, exe), "cannot write %s", sandbox.exe.c_str());
  for (const auto& file : before) Place(folder, file.first, file.second);

  const UpdateResult result = ApplyUpdate(folder_text.c_str());

  FUZZ_CHECK(IsUpdateResult(result), "result 0x%08x", static_cast<unsigned>(result));
  FUZZ_CHECK(result == expected.result, "result 0x%08x, expected 0x%08x", static_cast<unsigned>(result),
             static_cast<unsigned>(expected.result));
  FUZZ_CHECK(standin::OpenFileCount() == 0, "%u files left open", standin::OpenFileCount());

  // Nothing but the two install folders in the sandbox, nothing in the other one.
  const std::map<std::string, bool> top = fuzz::ListFolder(sandbox.root);
  FUZZ_CHECK(top.size() == 2, "%zu entries in the sandbox", top.size());
  for (const auto& entry : top) {
    FUZZ_CHECK(!entry.second && (sandbox.root + "/" + entry.first == sandbox.folders[0] ||
                                 sandbox.root + "/" + entry.first == sandbox.folders[1]),
               "stray %s in the sandbox", entry.first.c_str());
  }
  FUZZ_CHECK(fuzz::ListFolder(sandbox.folders[1 - chosen]).empty(), "the other folder was written");

  // The install folder holds exactly the expected files, byte for byte.
  const std::map<std::string, bool> files = fuzz::ListFolder(folder);
  FUZZ_CHECK(files.size() == expected.folder.size(), "%zu files where %zu were expected", files.size(),
             expected.folder.size());
  for (const auto& file : expected.folder) {
    const std::string path = folder + "/" + file.first;
    auto found = files.find(file.first);
    FUZZ_CHECK(found != files.end() && found->second, "%s missing", file.first.c_str());
    const std::string bytes = fuzz::ReadWhole(path);
    FUZZ_CHECK(host::SameBytes(bytes, file.second.bytes), "%s holds %zu bytes, not the %zu expected", file.first.c_str(),
               bytes.size(), file.second.bytes.size());
    const std::string& ansi = file.second.ansi_name.empty() ? file.first : file.second.ansi_name;
    const DWORD attributes = GetFileAttributesA((folder + "/" + ansi).c_str());
    FUZZ_CHECK(((attributes & FILE_ATTRIBUTE_READONLY) != 0) == file.second.read_only &&
                   ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) == file.second.hidden,
               "%s has attributes 0x%x", file.first.c_str(), static_cast<unsigned>(attributes));
  }
  // Said once more without the model: unless an entry is itself named
  // "uninst.lst", the list changes only on success (a failed list update
  // leaves its bytes); and a failed install leaves the folder as it was.
  auto list = before.find(kListName);
  if (list != before.end() && result != RESULT_OK && !expected.entry_wrote_list) {
    FUZZ_CHECK(host::SameBytes(fuzz::ReadWhole(folder + "/" + kListName), list->second.bytes), "the list changed");
  }
  if (result != RESULT_OK && result != UPDATE_E_UNINSTALL_LIST) {
    FUZZ_CHECK(files.size() == before.size(), "a failed install left %zu files, not %zu", files.size(),
               before.size());
  }
  return 0;
}
