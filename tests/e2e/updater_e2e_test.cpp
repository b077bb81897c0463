// The real updater, packed with a test package, run as a process of its own
// under Wine: its message boxes are read and answered from outside as a user
// would, and afterwards its full exit code, the install folder and the
// uninstall list are checked.
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package.h"
#include "tests/e2e/e2e_options.h"
#include "tests/e2e/updater_driver.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"

namespace {

const char kGameMutex[] = "Lumereth for Orvale is executing.";
const char kUpdaterMutex[] = "Updater for Orvale is executing.";

// Exit codes as the process reports them: 32 bits, unsigned.
const DWORD kOk = 0;
const DWORD kNotInstalled = 0xFFFFFFFF;
const DWORD kGameRunning = 0xFFFFFFFE;
const DWORD kDeclined = 0xFFFFFFFD;
const DWORD kAlreadyRunning = 0xFFFFFFFC;
const DWORD kBrokenPackage = 0x80000001;
const DWORD kTooManyEntries = 0x80000002;
const DWORD kCannotWrite = 0x80000003;
const DWORD kUninstallList = 0x80000004;

// What the user reads, as UTF-16: independent of the code page 932 bytes the
// updater stores, so that a wrong byte shows as a wrong character.
const wchar_t kCaption[] = L"Orvale";
const wchar_t kQuestion[] = L"アップデートを行いますか？";
const wchar_t kCompleted[] = L"アップデートが完了しました";
const wchar_t kBroken[] = L"アップデートプログラムが破損している可能性があります";
const wchar_t kCannotUpdate[] = L"何らかの要因によりアップデートが行えません";
const wchar_t kListFailed[] = L"アンインストレーションファイルの更新に失敗しました";
const wchar_t kNotInstalledText[] = L"ゲームがインストールされていないのでアップデートを行えません";
const wchar_t kGameRunningText[] =
    L"ゲーム、ランチャー、アンインストーラーのいずれかが実行中なのでアップデートを行えません";

// "データ.arc" in code page 932: the name as the package stores it.
const char kJapaneseName[] = "\x83\x66\x81\x5b\x83\x5e.arc";



std::string Hex(DWORD value) {
  char text[16];
  const char digits[] = "0123456789ABCDEF";
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 8; ++i) text[2 + i] = digits[(value >> (28 - 4 * i)) & 0xF];
  return std::string(text, 10);
}

// ---- the install folder as files on disk

// The attributes that an update which fails must leave as they were; a link
// stays a link.
const DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;

struct FileState {
  std::string bytes;
  DWORD attributes = 0;  // among kKeptAttributes
};
// Every file and folder under the install folder; folders end in a backslash.
// A link to a folder is listed with FILE_ATTRIBUTE_REPARSE_POINT and not
// entered: what lies behind it is not the install folder's.
typedef std::map<std::string, FileState> Tree;

void ReadTree(const std::string& folder, const std::string& prefix, Tree* tree) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const DWORD attributes = found.dwFileAttributes & kKeptAttributes;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*tree)[prefix + name + "\\"] = FileState{std::string(), attributes};
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ReadTree(folder + "\\" + name, prefix + name + "\\", tree);
      }
    } else {
      (*tree)[prefix + name] = FileState{ReadFileBytes(folder + "\\" + name), attributes};
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

Tree TreeOf(const std::string& folder) {
  Tree tree;
  ReadTree(folder, "", &tree);
  return tree;
}

void ExpectTree(const Tree& actual, const Tree& expected) {
  for (const auto& file : expected) {
    auto it = actual.find(file.first);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing afterwards: " << file.first;
      continue;
    }
    EXPECT_TRUE(SameBytes(it->second.bytes, file.second.bytes)) << file.first;
    EXPECT_EQ(Hex(it->second.attributes), Hex(file.second.attributes)) << "attributes of " << file.first;
  }
  for (const auto& file : actual) {
    if (expected.count(file.first)) continue;
    // The updater's own names: staged, set-aside and journal files, the
    // list's temporary file.
    if (file.first.compare(0, 3, "~ou") == 0) {
      ADD_FAILURE() << "a file of the updater's own left behind: " << file.first;
    } else {
      ADD_FAILURE() << "unexpected afterwards: " << file.first;
    }
  }
}

// ---- one scenario

enum Registry {
  REGISTRY_FOLDER,         // REG_SZ: the install folder
  REGISTRY_NO_KEY,         // no Software\Tobarin\Orvale
  REGISTRY_NO_VALUE,       // the key without "InstalledFolder"
  REGISTRY_EXPAND_FOLDER,  // REG_EXPAND_SZ: the install folder
  REGISTRY_261_BYTES,      // REG_SZ: 260 characters and the NUL
  REGISTRY_260_BYTES,      // REG_SZ: 259 characters and the NUL, the longest accepted
  REGISTRY_EMPTY,          // REG_SZ: the NUL alone
  REGISTRY_TEXT,           // REG_SZ: Scenario::registry_text
};

struct Entry {
  std::string name;
  std::string bytes;
};

struct FileSpec {
  std::string name;  // ends in a backslash: a folder
  std::string bytes = std::string();
  // FILE_ATTRIBUTE_READONLY, or HIDDEN and SYSTEM. A Wine prefix keeps hidden
  // and system in an extended attribute, which a file without write
  // permission (Wine's read-only) cannot take: never all three on one file.
  DWORD attributes = 0;
  // Not empty: the folder `name` is a symbolic link to this path, relative to
  // the folder that holds it. Made from Linux: a link to a folder is the one
  // kind that Wine 8 shows as a reparse point (see MakeLinuxLink).
  std::string link = std::string();
};

// Where a scenario runs: the Japanese locale (ANSI code page 932) of the
// main suite, the en_US one (code page 1252) of AnotherDisplayLanguage, or both.
enum Languages { JAPANESE_ONLY, EVERY_LANGUAGE, OTHER_LANGUAGE_ONLY };

struct Scenario {
  const char* title;
  Registry registry = REGISTRY_FOLDER;
  std::string registry_text;      // for REGISTRY_TEXT
  Languages languages = JAPANESE_ONLY;
  std::string start_in;           // the updater's current folder; empty: the driver's
  const std::string* image = nullptr;  // the program to pack; null: the updater as built
  bool plant_dll = false;  // the planted uxtheme.dll beside the program and in its current folder
  bool appended = true;  // false: the updater as built, nothing appended
  size_t cut = 0;        // the packed updater loses this many bytes at its end, as a download cut short
  // The package carries its check block, as the packer writes it; then, with
  // `flip`, these bits are flipped at `flip_at` (from the package's start),
  // as a download, a copy or a disk may damage it.
  bool checked = false;
  size_t flip_at = 0;
  uint32_t flip = 0;
  // Not empty: the program lies in this subfolder of its site, named in UTF-16.
  std::wstring program_folder;
  // Not empty: the install folder lies on this drive ("T:") instead of beside the program.
  std::string drive;
  std::vector<Entry> package;
  std::vector<FileSpec> before;   // the install folder, uninst.lst included
  std::vector<FileSpec> outside;  // a folder "outside" beside it, which must stay as it is
  std::string held_open;          // a file the driver holds open without sharing
  bool game_running = false;
  std::string arguments;
  int answer = 0;                    // IDYES or IDNO: the question comes; 0: it does not
  const wchar_t* outcome = nullptr;  // the outcome box's text, null for none
  DWORD exit_code = kOk;
  size_t written = 0;      // the first `written` entries stand in the folder afterwards
  std::string list_after;  // uninst.lst afterwards; empty: as before (or still missing)
  // Refused before the first write: the install folder sees no change at all
  // while the updater runs, not even one undone before it ends.
  bool untouched = false;
};

const std::string kOld1 = PatternBytes(3000, 11);
const std::string kOld3 = PatternBytes(777, 13);
const std::string kReadme = PatternBytes(300, 14);
const std::vector<std::string> kListLines = {"orvale.exe", "data1.arc", "readme.txt"};

std::vector<Entry> FullPackage() {
  return {{"data1.arc", PatternBytes(4501, 1)},
          {"data2.arc", PatternBytes(96135, 2)},
          {"data3.arc", PatternBytes(1233746, 3)},
          {kJapaneseName, PatternBytes(2048, 4)}};
}

std::vector<FileSpec> InstalledGame() {
  return {
      {"data1.arc", kOld1}, {"data3.arc", kOld3}, {"readme.txt", kReadme}, {"uninst.lst", List(kListLines)}};
}

std::vector<FileSpec> With(std::vector<FileSpec> files, const FileSpec& file) {
  for (FileSpec& existing : files) {
    if (existing.name == file.name) {
      existing = file;
      return files;
    }
  }
  files.push_back(file);
  return files;
}

std::vector<FileSpec> Without(std::vector<FileSpec> files, const std::string& name) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].name == name) files.erase(files.begin() + i);
  }
  return files;
}

const std::string kListAfterFull =
    List({"orvale.exe", "data1.arc", "readme.txt", "data2.arc", "data3.arc", kJapaneseName});

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  Scenario s;

  s = Scenario();
  s.title = "a full update: files replaced and added, the list extended";
  s.package = FullPackage();
  s.before = InstalledGame();
  s.answer = IDYES;
  s.outcome = kCompleted;
  s.written = 4;
  s.list_after = kListAfterFull;
  s.languages = EVERY_LANGUAGE;
  all.push_back(s);
  s.languages = JAPANESE_ONLY;

  // The updater reads its own file by its UTF-16 path: downloads folders and
  // user names hold letters that the ANSI code page lacks.
  s.title = "the updater in a folder whose name code page 932 cannot spell (Zoë) installs";
  s.program_folder = L"Zo\u00EB";
  all.push_back(s);
  s.title = "the updater in a folder whose name code page 1252 cannot spell (ゲーム) installs";
  s.program_folder = L"\u30B2\u30FC\u30E0";
  s.languages = OTHER_LANGUAGE_ONLY;
  all.push_back(s);
  s.program_folder.clear();
  s.languages = JAPANESE_ONLY;

  s.title = "arguments on the command line change nothing";
  s.arguments = "/S /D=Z:\\elsewhere --yes -silent";
  all.push_back(s);

  s.title = "read-only, hidden and system targets are replaced";
  s.arguments.clear();
  s.before = With(With(InstalledGame(), {"data1.arc", kOld1, FILE_ATTRIBUTE_READONLY}),
                  {"data3.arc", kOld3, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  all.push_back(s);

  s = Scenario();
  s.title = "nothing appended: the package is broken";
  s.appended = false;
  s.before = InstalledGame();
  s.answer = IDYES;
  s.outcome = kBroken;
  s.exit_code = kBrokenPackage;
  all.push_back(s);

  s.title = "17 entries: too many, the same text";
  s.appended = true;
  for (int i = 0; i < 17; ++i)
    s.package.push_back({"e" + std::to_string(i) + ".arc", PatternBytes(10, 20 + i)});
  s.outcome = kBroken;
  s.exit_code = kTooManyEntries;
  all.push_back(s);

  s.title = "a download cut short inside the last entry: damaged, nothing written";
  s.package = FullPackage();
  s.cut = 1000;
  s.exit_code = kBrokenPackage;
  s.untouched = true;
  all.push_back(s);
  s.cut = 0;

  // A checked package with one damage: a damaged header or directory is
  // refused before the first write; damaged data as they are read, before
  // the first swap, the entries staged before them removed again.
  // Records at 16 + 32 i; data from 144: data1 4,501 bytes, data2 96,135, data3.
  s.checked = true;
  struct Damage {
    const char* title;
    size_t at;
    uint32_t flip;
    bool untouched;
  };
  const Damage damages[] = {
      {"checked, a bit of a name flipped (\"d`ta2.arc\"): damaged, nothing written", 16 + 32 + 1, 0x01, true},
      {"checked, a bit of a size flipped: damaged, nothing written", 16 + 64 + 20, 0x01, true},
      {"checked, a bit in the middle of data2.arc flipped: damaged, all put back", 144 + 4501 + 48000, 0x10, false},
      {"checked, a burst across data1.arc and data2.arc: damaged, all put back", 144 + 4501 - 2, 0xFFFFFF, false},
      {"checked, the last bit of data3.arc flipped: damaged, all put back", 144 + 4501 + 96135 + 1233746 - 1, 0x80,
       false},
  };
  for (const Damage& d : damages) {
    s.title = d.title;
    s.flip_at = d.at;
    s.flip = d.flip;
    s.untouched = d.untouched;
    all.push_back(s);
  }
  s.checked = false;
  s.flip = 0;

  s = Scenario();
  s.title = "a target in a missing subfolder cannot be written; the entry before it is put back";
  s.package = {{"new1.arc", PatternBytes(500, 5)}, {"nosub\\x.arc", PatternBytes(600, 6)}, {"new2.arc", "z"}};
  s.before = InstalledGame();
  s.answer = IDYES;
  s.outcome = kCannotUpdate;
  s.exit_code = kCannotWrite;
  s.written = 0;
  all.push_back(s);

  s.title = "a target held open without sharing cannot be written; nothing changes";
  s.package = {{"new1.arc", PatternBytes(500, 5)}, {"data1.arc", PatternBytes(600, 6)}, {"new2.arc", "z"}};
  s.held_open = "data1.arc";
  all.push_back(s);

  // The last swap fails after two targets with attributes of their own were
  // set aside and replaced: both come back under their names, attributes and all.
  s.title = "the last of three targets held open: the read-only and the hidden system file before it come back";
  s.package = {{"data1.arc", PatternBytes(500, 5)}, {"data3.arc", PatternBytes(600, 6)},
               {"readme.txt", PatternBytes(700, 7)}};
  s.before = With(With(InstalledGame(), {"data1.arc", kOld1, FILE_ATTRIBUTE_READONLY}),
                  {"data3.arc", kOld3, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  s.held_open = "readme.txt";
  all.push_back(s);
  s.held_open.clear();

  s.title = "a target that is a folder holding a file: nothing changes";
  s.package = {{"data1.arc", PatternBytes(500, 5)}, {"data2.arc", PatternBytes(600, 6)}};
  s.before = InstalledGame();
  s.before.push_back({"data2.arc\\"});
  s.before.push_back({"data2.arc\\inner.arc", PatternBytes(400, 15)});
  all.push_back(s);

  // Links that lead out of the install folder: a player's data moved to
  // another drive and linked back. Nothing is written through them.
  s.title = "a target that is a link to a folder elsewhere: nothing changes here or there";
  s.before = InstalledGame();
  s.before.push_back({"data2.arc\\", "", 0, "..\\outside"});
  s.outside = {{"inner.arc", PatternBytes(400, 15)}};
  all.push_back(s);

  s.title = "a subfolder that is a link to a folder elsewhere: the file behind it keeps its bytes";
  s.package = {{"data1.arc", PatternBytes(500, 5)}, {"data\\x.arc", PatternBytes(600, 6)}};
  s.before = InstalledGame();
  s.before.push_back({"data\\", "", 0, "..\\outside"});
  s.outside = {{"x.arc", PatternBytes(400, 15)}};
  all.push_back(s);
  s.outside.clear();

  // A journal of the kind updaters kept in the folder, planted by a standard
  // user who can write it: a run "swapping" sub\victim.dll (sub a link out
  // of the folder), the game's program, a save game and the list, with
  // set-aside files holding a payload. The elevated updater reads no state
  // from the folder: a file under its own names stops the run, and nothing
  // here or outside changes.
  {
    std::string journal = std::string("OrvUpd1") + '\0' + std::string("\x02\0\0\0\x04\0\0\0", 8);
    for (const char* name : {"sub\\victim.dll", "save\\slot1.sav", "uninst.lst", "orvale.exe"}) {
      journal += name + std::string(16 - strlen(name), '\0');
    }
    journal.resize(8 + 8 + 16 * 16, '\0');
    for (const char* journal_name : {"~ou.jnl", "~OU.JNL"}) {
      s.title = journal_name[1] == 'o' ? "a planted journal, payloads and a linked folder: refused, nothing changes"
                                       : "the same journal named in capitals: refused, nothing changes";
      s.package = FullPackage();
      s.before = InstalledGame();
      s.before.push_back({"orvale.exe", PatternBytes(900, 16)});
      s.before.push_back({"save\\"});
      s.before.push_back({"save\\slot1.sav", "my progress"});
      s.before.push_back({"sub\\", "", 0, "..\\outside"});
      s.before.push_back({journal_name, journal});
      for (const char* payload : {"~ou0.old", "~ou1.old", "~ou2.old", "~ou3.old"}) {
        s.before.push_back({payload, "payload"});
      }
      s.outside = {{"victim.dll", "a system file"}};
      s.untouched = true;
      all.push_back(s);
    }
    s.outside.clear();
    s.untouched = false;
  }

  // Under code page 1252 the second byte of "ソ" (83 5C) is a backslash:
  // the name leads into a folder "ƒ" that is not there. The entry before
  // it, which replaced a file, is put back.
  s.title = "ソ.arc on a system of code page 1252: nothing written";
  s.package = {{"data1.arc", PatternBytes(500, 5)}, {"\x83\x5c.arc", PatternBytes(600, 6)}};
  s.before = InstalledGame();
  s.languages = OTHER_LANGUAGE_ONLY;
  all.push_back(s);
  // Even where that folder "ƒ" exists: the name would be written as ".arc"
  // inside it and listed as "ソ.arc".
  s.title = "ソ.arc on a system of code page 1252 with a folder \"ƒ\": nothing written";
  s.before.push_back({"\x83\\"});
  all.push_back(s);
  s.languages = JAPANESE_ONLY;

  s = Scenario();
  s.title = "no uninst.lst: every file written, none created";
  s.package = {{"data1.arc", PatternBytes(700, 7)}, {"new1.arc", PatternBytes(800, 8)}};
  s.before = Without(InstalledGame(), "uninst.lst");
  s.answer = IDYES;
  s.outcome = kListFailed;
  s.exit_code = kUninstallList;
  s.written = 2;
  all.push_back(s);

  s.title = "a read-only uninst.lst keeps its bytes";
  s.before = With(InstalledGame(), {"uninst.lst", List(kListLines), FILE_ATTRIBUTE_READONLY});
  all.push_back(s);

  s = Scenario();
  s.title = "the game's mutex exists: warning, no question";
  s.package = FullPackage();
  s.before = InstalledGame();
  s.game_running = true;
  s.outcome = kGameRunningText;
  s.exit_code = kGameRunning;
  s.languages = EVERY_LANGUAGE;
  all.push_back(s);
  s.languages = JAPANESE_ONLY;

  s.game_running = false;
  s.outcome = kNotInstalledText;
  s.exit_code = kNotInstalled;
  s.title = "no registry key: not installed";
  s.registry = REGISTRY_NO_KEY;
  s.languages = EVERY_LANGUAGE;
  all.push_back(s);
  s.languages = JAPANESE_ONLY;

  s.title = "the key without the value: not installed";
  s.registry = REGISTRY_NO_VALUE;
  all.push_back(s);
  s.title = "a REG_EXPAND_SZ value: not installed";
  s.registry = REGISTRY_EXPAND_FOLDER;
  all.push_back(s);
  s.title = "a value of 261 bytes: not installed";
  s.registry = REGISTRY_261_BYTES;
  all.push_back(s);

  s.outcome = nullptr;
  s.answer = IDNO;
  s.exit_code = kDeclined;
  s.title = "a value of 260 bytes is accepted: the question comes";
  s.registry = REGISTRY_260_BYTES;
  all.push_back(s);
  s.title = "an empty value is accepted: the question comes";
  s.registry = REGISTRY_EMPTY;
  all.push_back(s);
  s.title = "No: nothing written, nothing more shown";
  s.registry = REGISTRY_FOLDER;
  all.push_back(s);
  return all;
}

// The path with "/" for "\\", as a Linux program takes it.
std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Runs a Linux program (its path in `command`'s first word) in `folder`:
// Wine starts one given by its path, in the Linux form of the current folder,
// but its exit code does not come back, so callers await its effect.
bool RunLinuxProgram(const std::string& command, const std::string& folder) {
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const std::string program = "Z:" + command.substr(0, command.find(' '));
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    return false;
  }
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return true;
}

// Waits until `path` shows as a reparse point (`present`) or is gone.
bool AwaitLink(const std::string& path, bool present) {
  for (DWORD waited = 0; waited < kExitTimeoutMs; waited += 20) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (present ? link : attributes == INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// Makes `name` in `folder` a symbolic link to `target` (relative to `folder`)
// from Linux. Wine 8 makes no link itself (CreateSymbolicLinkW answers TRUE
// and makes nothing; setting a reparse point is not supported); a Linux link
// to a folder shows as a reparse point, one to a file as a plain file.
bool MakeLinuxLink(const std::string& folder, const std::string& name, const std::string& target) {
  return RunLinuxProgram("/bin/ln -s " + Slashes(target) + " " + Slashes(name), folder) &&
         AwaitLink(folder + "\\" + name, true);
}

// Wine removes no such link (DeleteFileA: access denied; RemoveDirectoryA:
// the folder behind it is not empty), and removing the folder that holds it
// would empty the folder it leads to first.
bool RemoveLinuxLink(const std::string& folder, const std::string& name) {
  return RunLinuxProgram("/bin/rm " + Slashes(name), folder) && AwaitLink(folder + "\\" + name, false);
}

// A link made by MakeLinuxLink: its folder and its name there.
typedef std::pair<std::string, std::string> LinkPlace;

// Makes the files, folders and links of `files` in `folder`; the links made
// are added to `links`.
void PrepareFiles(const std::string& folder, const std::vector<FileSpec>& files, std::vector<LinkPlace>* links) {
  for (const FileSpec& file : files) {
    const std::string path = folder + "\\" + file.name;
    if (!file.link.empty()) {
      const std::string name = file.name.substr(0, file.name.size() - 1);
      ASSERT_TRUE(MakeLinuxLink(folder, name, file.link))
          << file.name << " as a link to " << file.link << " that shows as a reparse point";
      links->push_back(LinkPlace(folder, name));
    } else if (!file.name.empty() && file.name.back() == '\\') {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << file.name;
    } else {
      ASSERT_TRUE(WriteFileBytes(path, file.bytes)) << file.name;
      if (file.attributes) {
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), file.attributes)) << file.name;
      }
      ASSERT_EQ(Hex(FileAttributes(path) & kKeptAttributes), Hex(file.attributes)) << file.name;
    }
  }
}

// What `files` look like to ReadTree.
Tree TreeOfSpecs(const std::vector<FileSpec>& files) {
  Tree tree;
  for (const FileSpec& file : files) {
    tree[file.name] = FileState{file.bytes, file.attributes | (file.link.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT)};
  }
  return tree;
}

bool WriteFileBytesWide(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  return CloseHandle(file) && ok;
}

// Whether the ANSI code page has every letter of `name`, best-fit
// replacements ("e" for "\u00EB") not counted.
bool AnsiCodePageSpells(const std::wstring& name) {
  BOOL defaulted = FALSE;
  char bytes[256];
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), static_cast<int>(name.size()), bytes,
                                   sizeof bytes, nullptr, &defaulted);
  return length > 0 && !defaulted && FromAnsi(std::string(bytes, length)) == name;
}

// The packed updater, the install folder and the registry value of one case.
class InstallSite {
 public:
  // `drive`: the install folder lies on that drive ("T:"), not beside the
  // program. `program_folder`: the program lies in this subfolder, named in UTF-16.
  explicit InstallSite(const std::string& name, const std::string& drive = std::string(),
                       const std::wstring& program_folder = std::wstring())
      : scratch_(name),
        elsewhere_(drive.empty() ? nullptr : new ScratchDir(name, drive)),
        folder_(FullPath(Home().File("game"))),
        outside_(FullPath(Home().File("outside"))),
        program_(FromAnsi(scratch_.path())) {
    EXPECT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
    if (!program_folder.empty()) {
      program_ += L"\\" + program_folder;
      EXPECT_TRUE(CreateDirectoryW(program_.c_str(), nullptr)) << Utf8(program_);
    }
    program_ += L"\\setup.exe";
  }
  ~InstallSite() {
    for (const LinkPlace& link : links_) EXPECT_TRUE(RemoveLinuxLink(link.first, link.second)) << link.second;
  }
  InstallSite(const InstallSite&) = delete;
  InstallSite& operator=(const InstallSite&) = delete;

  const std::string& folder() const { return folder_; }
  // A folder beside the install folder, where links in it may lead.
  const std::string& outside() const { return outside_; }
  const std::wstring& program() const { return program_; }
  // A file in the site's own folder.
  std::string Beside(const std::string& name) const { return FullPath(scratch_.File(name)); }
  std::string File(const std::string& name) const { return folder_ + "\\" + name; }

  void Prepare(const std::vector<FileSpec>& files) { PrepareFiles(folder_, files, &links_); }
  void PrepareOutside(const std::vector<FileSpec>& files) {
    ASSERT_TRUE(CreateDirectoryA(outside_.c_str(), nullptr)) << outside_;
    PrepareFiles(outside_, files, &links_);
  }

  void WriteProgram(const std::string& bytes) { ASSERT_TRUE(WriteFileBytesWide(program_, bytes)) << Utf8(program_); }

  void Register(Registry registry, const std::string& text = std::string()) {
    switch (registry) {
      case REGISTRY_FOLDER:
        ASSERT_TRUE(WriteInstallValue(REG_SZ, folder_ + std::string(1, '\0')));
        break;
      case REGISTRY_NO_KEY:
        ASSERT_TRUE(RemoveInstallKey());
        break;
      case REGISTRY_NO_VALUE:
        ASSERT_TRUE(WriteInstallKeyWithoutValue());
        break;
      case REGISTRY_EXPAND_FOLDER:
        ASSERT_TRUE(WriteInstallValue(REG_EXPAND_SZ, folder_ + std::string(1, '\0')));
        break;
      case REGISTRY_261_BYTES:
        ASSERT_TRUE(WriteInstallValue(REG_SZ, LongFolder(260) + std::string(1, '\0')));
        break;
      case REGISTRY_260_BYTES:
        ASSERT_TRUE(WriteInstallValue(REG_SZ, LongFolder(259) + std::string(1, '\0')));
        break;
      case REGISTRY_EMPTY:
        ASSERT_TRUE(WriteInstallValue(REG_SZ, std::string(1, '\0')));
        break;
      case REGISTRY_TEXT:
        ASSERT_TRUE(WriteInstallValue(REG_SZ, text + std::string(1, '\0')));
        break;
    }
  }

 private:
  // The install folder followed by more characters, `length` in all.
  std::string LongFolder(size_t length) const {
    std::string text = folder_ + "\\";
    text.resize(length, 'L');
    return text;
  }

  const ScratchDir& Home() const { return elsewhere_ ? *elsewhere_ : scratch_; }

  ScratchDir scratch_;
  std::unique_ptr<ScratchDir> elsewhere_;  // on the other drive
  std::string folder_;
  std::string outside_;
  std::wstring program_;
  std::vector<LinkPlace> links_;  // removed from Linux before the folders go
};

// The updater as built, read once; the image of every packed updater.
const std::string& UpdaterImage() {
  static const std::string image = ReadFileBytes(Options().updater);
  return image;
}

// Reads the box that must be showing now and checks what every box of the
// updater has: its caption, the text, the buttons, the icon, and that both
// mutexes are held while it is open. Returns null when no box came.
HWND ExpectBox(UpdaterProcess* updater, const wchar_t* text, bool question, BoxIcon icon) {
  HWND box = updater->WaitForBox(kBoxTimeoutMs);
  if (!box) {
    ADD_FAILURE() << "no box \"" << Utf8(text) << "\" within " << kBoxTimeoutMs / 1000 << " s";
    return nullptr;
  }
  BoxView view = ReadBox(box, true);
  EXPECT_EQ(Utf8(view.caption), Utf8(kCaption));
  EXPECT_EQ(Utf8(view.text), Utf8(text));
  std::vector<int> buttons = question ? std::vector<int>{IDYES, IDNO} : std::vector<int>{IDOK};
  EXPECT_EQ(view.buttons, buttons);
  EXPECT_EQ(view.default_button, question ? IDNO : IDOK);
  EXPECT_TRUE(view.has_icon_control) << "no icon control";
  EXPECT_STREQ(IconName(view.icon), IconName(icon));
  // The game, its launcher and its uninstaller must still find the game busy,
  // and a wait on either mutex must not get it: each is owned from its creation.
  EXPECT_STREQ(MutexStateName(ProbeMutex(kGameMutex)), MutexStateName(MUTEX_OWNED_ELSEWHERE))
      << "the game's mutex while \"" << Utf8(text) << "\" is open";
  EXPECT_TRUE(CreatingMutexFindsOne(kGameMutex));
  EXPECT_STREQ(MutexStateName(ProbeMutex(kUpdaterMutex)), MutexStateName(MUTEX_OWNED_ELSEWHERE))
      << "the updater's mutex while \"" << Utf8(text) << "\" is open";
  return box;
}

// The game, its launcher or its uninstaller, played by mutex_holder.exe: a
// process of its own that creates the game's running mutex and keeps it until
// the object goes out of scope.
class OtherProgram {
 public:
  // `owned`: the mutex is created with initial ownership.
  bool Hold(const char* mutex, bool owned) {
    std::string error;
    std::string arguments = std::string("\"") + mutex + "\" " + (owned ? "owned" : "free");
    if (!process_.Start(Options().holder, arguments, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    for (DWORD waited = 0; waited < kBoxTimeoutMs; waited += 20) {
      if (MutexExists(mutex)) return true;
      if (!process_.running()) break;
      Sleep(20);
    }
    ADD_FAILURE() << "mutex_holder.exe did not create " << mutex;
    return false;
  }

 private:
  UpdaterProcess process_;  // ended when the object goes
};

void Answer(HWND box, int id) {
  ASSERT_TRUE(PressButton(box, id));
  ASSERT_TRUE(WaitUntilGone(box, kBoxTimeoutMs)) << "the box stays after the click";
}

// The mutexes after a run: neither is left behind by the updater.
void ExpectMutexesReleased(bool game_held_here) {
  EXPECT_FALSE(MutexExists(kUpdaterMutex)) << "the updater's mutex outlives it";
  if (!game_held_here) {
    EXPECT_FALSE(MutexExists(kGameMutex)) << "the game's mutex outlives the updater";
  }
}

std::string PackageOf(const std::vector<Entry>& entries) {
  PackageBuilder builder;
  for (const Entry& entry : entries) builder.AddEntry(entry.name, entry.bytes);
  return builder.Build();
}

Tree Expected(const Scenario& c) {
  Tree tree = TreeOfSpecs(c.before);
  for (size_t i = 0; i < c.written; ++i) tree[c.package[i].name] = FileState{c.package[i].bytes, 0};
  if (!c.list_after.empty()) tree["uninst.lst"] = FileState{c.list_after, 0};
  return tree;
}

class UpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(UpdaterImage().empty()) << "cannot read the updater: " << Options().updater;
    ASSERT_LE(UpdaterImage().size(), PACKAGE_OFFSET);
  }
  void TearDown() override { RemoveInstallKey(); }
};
// Suites that need an environment of their own (see e2e.cmake).
class AnotherDisplayLanguage : public UpdaterEndToEnd {};
class PlantedDll : public UpdaterEndToEnd {};

const char kPlantedName[] = "uxtheme.dll";

// The bytes free to this program on the volume that holds `path`.
uint64_t FreeBytes(const std::string& path) {
  ULARGE_INTEGER available;
  available.QuadPart = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr)) << path;
  return available.QuadPart;
}

// Runs one scenario; true when a planted DLL left its marker. `free_after`
// (when given) gets the free bytes of the install folder's volume afterwards.
bool RunScenario(const Scenario& c, const std::string& site_name, uint64_t* free_after = nullptr) {
  InstallSite site(site_name, c.drive, c.program_folder);
  if (!c.program_folder.empty()) {
    EXPECT_FALSE(AnsiCodePageSpells(c.program_folder))
        << "code page " << GetACP() << " spells the program's folder: this case sees nothing here";
  }
  if (!c.outside.empty()) site.PrepareOutside(c.outside);
  if (::testing::Test::HasFatalFailure()) return false;
  site.Prepare(c.before);
  if (::testing::Test::HasFatalFailure()) return false;
  const std::string& image = c.image ? *c.image : UpdaterImage();
  std::string program = !c.appended ? image
                        : c.checked ? ExecutableWithCheckedPackage(image, PackageOf(c.package))
                                    : ExecutableWithPackage(image, PackageOf(c.package));
  for (size_t k = 0; k < 4 && c.flip >> (8 * k); ++k) {
    program[PACKAGE_OFFSET + c.flip_at + k] ^= static_cast<char>((c.flip >> (8 * k)) & 0xFF);
  }
  if (c.cut) {
    // Inside the last entry's data, which the package ends with.
    EXPECT_LT(c.cut, c.package.back().bytes.size());
    program.resize(program.size() - c.cut);
  }
  site.WriteProgram(program);
  site.Register(c.registry, c.registry_text);
  if (::testing::Test::HasFatalFailure()) return false;

  OtherProgram game;
  if (c.game_running) {
    EXPECT_EQ(ProbeMutex(kGameMutex), MUTEX_ABSENT) << "the game's mutex exists already";
    if (!game.Hold(kGameMutex, true)) return false;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (!c.held_open.empty()) {
    held = CreateFileA(site.File(c.held_open).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(held, INVALID_HANDLE_VALUE) << "cannot hold " << c.held_open;
  }

  LaunchSettings settings;
  settings.current_folder = c.start_in;
  std::vector<std::string> plants;
  if (c.plant_dll) {
    plants = {site.Beside(kPlantedName), c.start_in + "\\" + kPlantedName};
    const std::string dll = ReadFileBytes(Options().planted);
    EXPECT_FALSE(dll.empty()) << "cannot read the DLL to plant: " << Options().planted;
    for (const std::string& plant : plants) EXPECT_TRUE(WriteFileBytes(plant, dll)) << plant;
  }
  // Watched from before the start: a change undone before the end still shows.
  HANDLE changes = INVALID_HANDLE_VALUE;
  if (c.untouched) {
    changes = FindFirstChangeNotificationA(site.folder().c_str(), TRUE,
                                           FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                               FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                               FILE_NOTIFY_CHANGE_LAST_WRITE);
    EXPECT_NE(changes, INVALID_HANDLE_VALUE) << "cannot watch " << site.folder();
  }
  UpdaterProcess updater;
  std::string error;
  bool started = updater.Start(site.program(), c.arguments, &error, settings);
  EXPECT_TRUE(started) << error;
  DWORD code = kNoExitCode;
  if (started) {
    bool boxes_ok = true;
    if (c.answer) {
      HWND question = ExpectBox(&updater, kQuestion, true, ICON_QUESTION);
      boxes_ok = question != nullptr;
      if (question) Answer(question, c.answer);
    }
    if (boxes_ok && c.outcome) {
      HWND outcome =
          ExpectBox(&updater, c.outcome, false, c.exit_code == kOk ? ICON_INFORMATION : ICON_WARNING);
      if (outcome) Answer(outcome, IDOK);
    }
    std::vector<std::wstring> unexpected;
    code = updater.WaitForExit(kExitTimeoutMs, &unexpected);
    for (const std::wstring& text : unexpected) ADD_FAILURE() << "unexpected box: " << Utf8(text);
  }
  EXPECT_EQ(Hex(code), Hex(c.exit_code));
  ExpectMutexesReleased(c.game_running);
  if (changes != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(WaitForSingleObject(changes, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the install folder changed while the updater ran";
    FindCloseChangeNotification(changes);
  }

  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  ExpectTree(TreeOf(site.folder()), Expected(c));
  if (!c.outside.empty()) {
    SCOPED_TRACE("the folder outside, where links lead");
    ExpectTree(TreeOf(site.outside()), TreeOfSpecs(c.outside));
  }
  if (free_after) *free_after = FreeBytes(site.folder());
  bool loaded = false;
  for (const std::string& plant : plants) {
    loaded = loaded || FileExists(plant + ".loaded");
    DeleteFileA((plant + ".loaded").c_str());
    DeleteFileA(plant.c_str());
  }
  return loaded;
}

TEST_F(UpdaterEndToEnd, ScenarioTable) {
  std::vector<Scenario> scenarios = Scenarios();
  for (size_t i = 0; i < scenarios.size(); ++i) {
    if (scenarios[i].languages == OTHER_LANGUAGE_ONLY) continue;
    SCOPED_TRACE(scenarios[i].title);
    RunScenario(scenarios[i], "e2e_" + std::to_string(i));
  }
}

// The ownership check of every box can fail: a mutex that another program
// made without ownership is found free, and probing it leaves it free.
TEST_F(UpdaterEndToEnd, OwnershipProbeTellsAnOwnedMutexFromAFreeOne) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "created owned" : "created free");
    OtherProgram game;
    ASSERT_TRUE(game.Hold(kGameMutex, owned));
    MutexState expected = owned ? MUTEX_OWNED_ELSEWHERE : MUTEX_FREE;
    EXPECT_STREQ(MutexStateName(ProbeMutex(kGameMutex)), MutexStateName(expected));
    EXPECT_STREQ(MutexStateName(ProbeMutex(kGameMutex)), MutexStateName(expected));
  }
  EXPECT_EQ(ProbeMutex(kGameMutex), MUTEX_ABSENT);
}

// A DLL that Windows loads on demand (uxtheme.dll, at the first window),
// planted beside the updater and in its current folder, is never loaded: not
// in a full update, not when the player declines. The same plant against the
// updater without its restriction of the DLL search shows that this test can
// fail.
//
// Wine prefers its builtin DLLs. This test runs as a ctest entry of its own
// whose WINEDLLOVERRIDES asks for uxtheme "n,b": a file first, as Windows does
// for a DLL that is not a known system DLL.
TEST_F(PlantedDll, IsNeverLoaded) {
  char overrides[512] = {};
  GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
  ASSERT_NE(strstr(overrides, "uxtheme=n,b"), nullptr) << "run with WINEDLLOVERRIDES naming uxtheme=n,b";
  const std::string unguarded = ReadFileBytes(Options().unguarded);
  ASSERT_FALSE(unguarded.empty()) << "cannot read " << Options().unguarded;
  ScratchDir start("e2e_planted_start");
  for (bool guarded : {true, false}) {
    for (int answer : {IDYES, IDNO}) {
      Scenario s;
      s.title = "planted";
      s.image = guarded ? nullptr : &unguarded;
      s.plant_dll = true;
      s.start_in = start.path();
      s.package = FullPackage();
      s.before = InstalledGame();
      s.answer = answer;
      if (answer == IDYES) {
        s.outcome = kCompleted;
        s.written = 4;
        s.list_after = kListAfterFull;
      } else {
        s.exit_code = kDeclined;
      }
      SCOPED_TRACE(std::string(guarded ? "the updater" : "without the restriction") +
                   (answer == IDYES ? ", a full update" : ", declined"));
      bool loaded = RunScenario(s, "e2e_planted");
      if (guarded) {
        EXPECT_FALSE(loaded) << "the planted DLL ran inside the updater";
      } else {
        EXPECT_TRUE(loaded) << "the plant was not loaded even without the restriction: this test sees nothing";
      }
    }
  }
}

// Every name under `folder`, folders included, as full paths.
void CollectNames(const std::string& folder, std::set<std::string>* names) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    names->insert(folder + "\\" + name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CollectNames(folder + "\\" + name, names);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::set<std::string> NamesOnDriveC() {
  std::set<std::string> names;
  CollectNames("C:", &names);
  return names;
}

// An install folder value that is not a full path (empty, relative, relative
// to a drive's current folder, or rooted without a drive) is refused after the
// question, and nothing appears anywhere on drive C:, although the folders it
// would lead to from the updater's current folder stand ready, each with its
// uninstall list.
TEST_F(UpdaterEndToEnd, FolderThatIsNotAFullPathWritesNothingAnywhere) {
  const std::string start_in = "C:\\orvale_start";
  const std::vector<std::string> ready = {start_in, start_in + "\\Orvale", "C:\\Games", "C:\\Games\\Orvale"};
  for (const std::string& folder : ready) CreateDirectoryA(folder.c_str(), nullptr);
  for (const std::string& list : {start_in + "\\Orvale\\uninst.lst", std::string("C:\\Games\\Orvale\\uninst.lst")}) {
    ASSERT_TRUE(WriteFileBytes(list, List({"orvale.exe"})));
  }
  const std::set<std::string> before = NamesOnDriveC();
  for (const char* value : {"", "Orvale", "C:Orvale", "\\Games\\Orvale"}) {
    SCOPED_TRACE(std::string("InstalledFolder \"") + value + "\"");
    Scenario s;
    s.title = "not a full path";
    s.registry = REGISTRY_TEXT;
    s.registry_text = value;
    s.start_in = start_in;
    s.package = FullPackage();
    s.before = InstalledGame();
    s.answer = IDYES;
    s.outcome = kCannotUpdate;
    s.exit_code = kCannotWrite;
    RunScenario(s, "e2e_not_full");
    const std::set<std::string> after = NamesOnDriveC();
    for (const std::string& name : after) {
      if (!before.count(name)) ADD_FAILURE() << "appeared on drive C: " << name;
    }
    for (const std::string& name : before) {
      if (!after.count(name)) ADD_FAILURE() << "gone from drive C: " << name;
    }
  }
  for (const std::string& list : {start_in + "\\Orvale\\uninst.lst", std::string("C:\\Games\\Orvale\\uninst.lst")}) {
    DeleteFileA(list.c_str());
  }
  for (auto folder = ready.rbegin(); folder != ready.rend(); ++folder) RemoveDirectoryA(folder->c_str());
}

// A Windows of another display language: the question, the success box and
// the warnings still read in Japanese, names of code page 932 still install
// under their bytes, and the cases that only such a system meets (a folder
// name that code page 932 spells but 1252 does not, a trail byte that 1252
// reads as a backslash). This test runs as a ctest entry of its own under
// LANG=en_US.UTF-8, where Wine's ANSI code page is 1252.
TEST_F(AnotherDisplayLanguage, ScenarioTableUnderCodePage1252) {
  ASSERT_NE(GetACP(), 932u) << "run under a locale other than Japanese (LANG=en_US.UTF-8)";
  std::vector<Scenario> scenarios = Scenarios();
  size_t run = 0;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    if (scenarios[i].languages == JAPANESE_ONLY) continue;
    SCOPED_TRACE(scenarios[i].title);
    RunScenario(scenarios[i], "e2e_language_" + std::to_string(i));
    ++run;
  }
  EXPECT_GE(run, 3u);
}

// Runs the updater of `site`, answers Yes, expects `outcome` and returns the
// exit code.
DWORD RunAnsweringYes(InstallSite* site, const wchar_t* outcome, bool success) {
  UpdaterProcess updater;
  std::string error;
  if (!updater.Start(site->program(), "", &error)) {
    ADD_FAILURE() << error;
    return kNoExitCode;
  }
  HWND question = ExpectBox(&updater, kQuestion, true, ICON_QUESTION);
  if (question) Answer(question, IDYES);
  HWND box = question ? ExpectBox(&updater, outcome, false, success ? ICON_INFORMATION : ICON_WARNING) : nullptr;
  if (box) Answer(box, IDOK);
  std::vector<std::wstring> unexpected;
  const DWORD code = updater.WaitForExit(kExitTimeoutMs, &unexpected);
  for (const std::wstring& text : unexpected) ADD_FAILURE() << "unexpected box: " << Utf8(text);
  return code;
}

// Virus scanners, indexers and sync tools open each fresh file of the folder
// without sharing for a moment (fresh_file_holder.exe plays one): the update
// waits for them and succeeds. One that holds every fresh file for good
// fails it, with the game as it was, and the next run, once it has let go,
// finishes and installs. Meanwhile the scanner tries to rename the subfolder
// an entry goes into, which the updater holds from its check to its end:
// that never works while it runs (and works before, which the case checks).
TEST_F(UpdaterEndToEnd, FreshFilesHeldByAnotherProgram) {
  const std::vector<Entry> package = {{"data1.arc", PatternBytes(8 << 20, 21)},
                                      {"data\\x.arc", PatternBytes(8 << 20, 22)},
                                      {"new1.arc", PatternBytes(8 << 20, 23)}};
  std::vector<FileSpec> before = InstalledGame();
  before.push_back({"data\\"});
  before.push_back({"data\\keep.txt", "mine"});
  Tree updated = TreeOfSpecs(before);
  for (const Entry& entry : package) updated[entry.name] = FileState{entry.bytes, 0};
  updated["uninst.lst"] = FileState{List({"orvale.exe", "data1.arc", "readme.txt", "data\\x.arc", "new1.arc"}), 0};
  for (DWORD hold : {100u, 1000u, 0u}) {
    SCOPED_TRACE(hold ? "each fresh file held for " + std::to_string(hold) + " ms" : "fresh files held for good");
    InstallSite site("fresh_" + std::to_string(hold));
    site.Prepare(before);
    site.WriteProgram(ExecutableWithPackage(UpdaterImage(), PackageOf(package)));
    site.Register(REGISTRY_FOLDER);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(MoveFileExA(site.File("data").c_str(), site.File("data.moved").c_str(), 0)) << "renames work";
    ASSERT_TRUE(MoveFileExA(site.File("data.moved").c_str(), site.File("data").c_str(), 0));

    const std::string log = site.Beside("scanner.log");
    UpdaterProcess scanner;
    std::string error;
    ASSERT_TRUE(scanner.Start(Options().fresh_file_holder,
                              "\"" + site.folder() + "\" " + std::to_string(hold) + " \"" + site.File("data") +
                                  "\" \"" + log + "\"",
                              &error))
        << error;
    for (int waited = 0; waited < 10000 && ReadFileBytes(log).find("ready") == std::string::npos; waited += 20) {
      Sleep(20);
    }
    ASSERT_NE(ReadFileBytes(log).find("ready"), std::string::npos) << "the scanner did not start";
    const DWORD code = RunAnsweringYes(&site, hold ? kCompleted : kCannotUpdate, hold != 0);
    scanner.Terminate();
    const std::string seen = ReadFileBytes(log);
    EXPECT_NE(seen.find("held ~ou"), std::string::npos) << "the scanner held no fresh file: the case shows nothing";
    EXPECT_EQ(seen.find("renamed"), std::string::npos) << "a folder the run works in was renamed meanwhile";
    if (hold) {
      EXPECT_EQ(Hex(code), Hex(kOk));
      ExpectTree(TreeOf(site.folder()), updated);
      continue;
    }
    EXPECT_EQ(Hex(code), Hex(kCannotWrite));
    // The game as it was; the scanner's files are the next run's to remove.
    EXPECT_EQ(ReadFileBytes(site.File("data1.arc")), kOld1);
    EXPECT_FALSE(FileExists(site.File("new1.arc")));
    EXPECT_FALSE(FileExists(site.File("data\\x.arc")));
    EXPECT_EQ(ReadFileBytes(site.File("uninst.lst")), List(kListLines));
    EXPECT_EQ(Hex(RunAnsweringYes(&site, kCompleted, true)), Hex(kOk)) << "the run after the scanner let go";
    ExpectTree(TreeOf(site.folder()), updated);
  }
}

// A second copy, started while the first asks and again while the first
// shows its outcome, shows nothing and ends at once; the first goes on.
TEST_F(UpdaterEndToEnd, SecondCopyEndsAtOnceAndTheFirstGoesOn) {
  InstallSite site("e2e_second_copy");
  site.Prepare(InstalledGame());
  site.WriteProgram(ExecutableWithPackage(UpdaterImage(), PackageOf(FullPackage())));
  site.Register(REGISTRY_FOLDER);
  ASSERT_FALSE(HasFatalFailure());

  UpdaterProcess first;
  std::string error;
  ASSERT_TRUE(first.Start(site.program(), "", &error)) << error;
  HWND question = ExpectBox(&first, kQuestion, true, ICON_QUESTION);
  ASSERT_TRUE(question);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "while the first asks" : "while the first shows its outcome");
    UpdaterProcess second;
    ASSERT_TRUE(second.Start(site.program(), "", &error)) << error;
    std::vector<std::wstring> shown;
    EXPECT_EQ(Hex(second.WaitForExit(kExitTimeoutMs, &shown)), Hex(kAlreadyRunning));
    for (const std::wstring& text : shown) ADD_FAILURE() << "the second copy showed: " << Utf8(text);
    if (round == 1) break;
    EXPECT_TRUE(IsWindow(question) && IsWindowVisible(question)) << "the first copy's question is gone";
    EXPECT_EQ(first.FindBox(), question);
    Answer(question, IDYES);
    HWND outcome = ExpectBox(&first, kCompleted, false, ICON_INFORMATION);
    ASSERT_TRUE(outcome);
    question = outcome;
  }
  Answer(question, IDOK);
  std::vector<std::wstring> unexpected;
  EXPECT_EQ(Hex(first.WaitForExit(kExitTimeoutMs, &unexpected)), Hex(kOk));
  EXPECT_TRUE(unexpected.empty());
  ExpectMutexesReleased(false);

  Scenario full;
  full.package = FullPackage();
  full.before = InstalledGame();
  full.written = 4;
  full.list_after = kListAfterFull;
  ExpectTree(TreeOf(site.folder()), Expected(full));
}

// ---- a full disk

// The install folder on a drive of its own with little room: a tmpfs that
// tests/e2e/full_disk_test.sh mounts and maps to a drive letter, given as
// --small-drive (a ctest entry of its own, see e2e.cmake).
class FullDisk : public UpdaterEndToEnd {};

// Three entries (two replace files of the installed game) of `clusters`
// whole clusters in all, and `extra` bytes more in the last one. `split`
// moves one byte from the second to the first: the same bytes then take one
// cluster more.
std::vector<Entry> PackageOfClusters(uint64_t clusters, DWORD cluster, size_t extra, bool split) {
  const size_t first = cluster + (split ? 1 : 0), second = 2 * cluster - (split ? 1 : 0);
  const size_t last = static_cast<size_t>(clusters * cluster) - first - second + extra;
  return {{"data1.arc", PatternBytes(first, 31)}, {"data3.arc", PatternBytes(second, 32)},
          {"data2.arc", PatternBytes(last, 33)}};
}

// The drive's free space decides, with the installed game on it: entries
// that need more than it are refused; entries that fill every free cluster
// install (the run's record is in the registry, not on the drive); the same
// bytes in one cluster more pass the free-space check (it counts bytes, the
// file system whole clusters) and fill the disk while the entries are
// staged. A failure leaves the folder, and the drive's free space, exactly
// as before.
TEST_F(FullDisk, FailsWithoutATraceAndAnExactFitInstalls) {
  const std::string drive = Options().small_drive;
  ASSERT_FALSE(drive.empty()) << "run with --small-drive DRIVE: (full_disk_test.sh mounts one)";
  uint64_t room = 0;
  DWORD cluster = 0;
  {
    // The same site as every case's, measured once the game lies on it.
    InstallSite site("e2e_full", drive);
    site.Prepare(InstalledGame());
    ASSERT_FALSE(HasFatalFailure());
    room = FreeBytes(site.folder());
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA((drive + "\\").c_str(), &sectors, &bytes, &free_clusters, &clusters));
    cluster = sectors * bytes;
  }
  ASSERT_GT(cluster, 0u);
  ASSERT_EQ(room % cluster, 0u) << "free space in whole clusters of " << cluster;
  const uint64_t clusters = room / cluster;
  ASSERT_GE(clusters, 8u) << "too small a drive: " << room << " bytes free";
  ASSERT_LT(room, 64u << 20) << "too large a drive for entries held in memory: " << room << " bytes free";

  struct Case {
    const char* title;
    uint64_t clusters;
    size_t extra;
    bool split;
    DWORD exit_code;
    bool refused_first;  // before anything is written
  };
  const Case cases[] = {
      {"one byte more than the free space: refused before anything is written", clusters, 1, false, kCannotWrite,
       true},
      // The list's new copy takes a cluster that the old files set aside free.
      {"every free cluster: installed", clusters, 0, false, kOk, false},
      {"every free byte in one cluster more: the check passes, the disk fills while staging", clusters, 0, true,
       kCannotWrite, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.title);
    Scenario s;
    s.title = one.title;
    s.drive = drive;
    s.package = PackageOfClusters(one.clusters, cluster, one.extra, one.split);
    s.before = InstalledGame();
    s.answer = IDYES;
    s.exit_code = one.exit_code;
    s.untouched = one.refused_first;
    if (one.exit_code == kOk) {
      s.outcome = kCompleted;
      s.written = 3;
      s.list_after = List({"orvale.exe", "data1.arc", "readme.txt", "data3.arc", "data2.arc"});
    } else {
      s.outcome = kCannotUpdate;
    }
    uint64_t free_after = 0;
    RunScenario(s, "e2e_full", &free_after);
    if (one.exit_code != kOk) {
      EXPECT_EQ(free_after, room) << "bytes free on " << drive << " afterwards";
    }
  }
}

// ---- an updater made by the packer from real files

std::vector<std::string> FileNames(const std::string& folder) {
  Tree tree = TreeOf(folder);
  std::vector<std::string> names;
  for (const auto& file : tree) names.push_back(file.first);
  return names;
}

// The lines of `text`, which must be whole lines.
std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its line feed: " << text.substr(start);
      break;
    }
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(PackedUpdate, InstallsByteIdenticalFiles) {
  const std::string packed = FullPath(Options().packed);
  const std::string expect = FullPath(Options().expect);
  std::vector<std::string> names = FileNames(expect);
  ASSERT_FALSE(names.empty()) << "no files in " << expect;

  InstallSite site("e2e_packed");
  // An older copy of the first file, and a list that already names it.
  const std::string before_text = "orvale.exe\n" + names[0] + "\n";
  site.Prepare({{names[0], "older"}, {"uninst.lst", before_text + std::string(1, '\0')}});
  site.Register(REGISTRY_FOLDER);
  ASSERT_FALSE(HasFatalFailure());

  UpdaterProcess updater;
  std::string error;
  ASSERT_TRUE(updater.Start(packed, "", &error)) << error;
  HWND question = ExpectBox(&updater, kQuestion, true, ICON_QUESTION);
  ASSERT_TRUE(question);
  Answer(question, IDYES);
  HWND outcome = ExpectBox(&updater, kCompleted, false, ICON_INFORMATION);
  ASSERT_TRUE(outcome);
  Answer(outcome, IDOK);
  std::vector<std::wstring> unexpected;
  EXPECT_EQ(Hex(updater.WaitForExit(kExitTimeoutMs, &unexpected)), Hex(kOk));
  EXPECT_TRUE(unexpected.empty());
  RemoveInstallKey();

  Tree expected;
  for (const std::string& name : names)
    expected[name] = FileState{ReadFileBytes(expect + "\\" + name), false};
  Tree actual = TreeOf(site.folder());
  std::string list = actual["uninst.lst"].bytes;
  actual.erase("uninst.lst");
  ExpectTree(actual, expected);

  // The list keeps its text and gains each new name once, in some order.
  ASSERT_GE(list.size(), before_text.size() + 1);
  EXPECT_EQ(list.substr(0, before_text.size()), before_text);
  EXPECT_EQ(list.back(), '\0');
  std::multiset<std::string> added =
      Lines(list.substr(before_text.size(), list.size() - before_text.size() - 1));
  std::multiset<std::string> new_names(names.begin() + 1, names.end());
  EXPECT_EQ(added, new_names);
}

}  // namespace
