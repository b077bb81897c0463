#include "package/package.h"
#include "package/run_record.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "platform/standin_controls.h"
#endif

namespace {

const DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
const DWORD kLocked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a run returns when the probe could not even be started.
const UpdateResult kNotRun = 0x7FFFFFFF;

const std::string kA = PatternBytes(4501, 1);
const std::string kB = PatternBytes(961, 2);
const std::string kC = PatternBytes(12337, 3);



// ---- the executable that carries the package

#ifdef _WIN32
// The probe is named by ctest; else it is looked for beside this program.
std::string ProbePath() {
  for (int i = 1; i < __argc; ++i) {
    if (strncmp(__argv[i], "--", 2) != 0 && FileExists(__argv[i])) return __argv[i];
  }
  char own[MAX_PATH] = {};
  std::string path(own, GetModuleFileNameA(nullptr, own, MAX_PATH));
  return path.substr(0, path.find_last_of("\\/") + 1) + "apply_update_probe.exe";
}

// The program part of every fixture: the probe, which runs ApplyUpdate.
const std::string& ProgramImage() {
  static const std::string image = ReadFileBytes(ProbePath());
  return image;
}

// The fixture runs as a process of its own; its exit code is the result.
UpdateResult RunExecutable(const std::string& path, const std::string& folder) {
  std::string program = FullPath(path);
  std::string command = "\"" + program + "\" \"" + folder + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "cannot start " << program << ", error " << GetLastError();
    return kNotRun;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = static_cast<DWORD>(kNotRun);
  if (!GetExitCodeProcess(process.hProcess, &code)) ADD_FAILURE() << "no exit code";
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<UpdateResult>(code);
}
#else
// On the host the image is never run, only read past: any bytes will do.
const std::string& ProgramImage() {
  static const std::string image = PatternBytes(49152, 5);
  return image;
}

// The stand-in reports `path` as the running executable.
UpdateResult RunExecutable(const std::string& path, const std::string& folder) {
  standin::SetModuleFileName(path.c_str());
  unsigned open_before = standin::OpenFileCount();  // the test's own held files
  UpdateResult result = ApplyUpdate(folder.c_str());
  EXPECT_EQ(standin::OpenFileCount(), open_before) << "a file was left open";
  return result;
}
#endif

// The attribute bits that the platform stores as set, tried together as the
// cases set them. Windows keeps all four. A Wine prefix keeps hidden and system
// in an extended attribute, which a read-only file cannot take, and reports
// the archive bit always (and names starting with a dot as hidden). Attributes
// are compared in the bits kept.
DWORD KeptAttributes() {
  static const DWORD kept = [] {
    ScratchDir scratch("attribute_probe");
    std::string file = scratch.File("probe.bin");
    DWORD result = 0;
    if (!WriteFileBytes(file, "x")) return result;
    SetFileAttributesA(file.c_str(), kLocked);
    DWORD locked = FileAttributes(file);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DWORD normal = FileAttributes(file);
    SetFileAttributesA(file.c_str(), kArchive);
    DWORD archive = FileAttributes(file);
    result = locked & ~normal & kLocked;
    if ((archive & kArchive) && !(normal & kArchive) && !(locked & kArchive)) result |= kArchive;
    if (result != (kLocked | kArchive)) {
      printf("note: this platform keeps only the attribute bits 0x%lx\n", static_cast<unsigned long>(result));
    }
    return result;
  }();
  return kept;
}

// FILE_ATTRIBUTE_NORMAL stands for "none of the others".
DWORD Comparable(DWORD attributes) { return attributes & KeptAttributes(); }

// Whether a FileSpec's name ends in a backslash, which makes it a subfolder;
// the trail byte 5C of a code page 932 character ("ソ" is 83 5C) is none.
bool NamesFolder(const std::string& name) {
  bool separator_last = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    separator_last = byte == '\\';
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) ++i;
  }
  return separator_last;
}

// A file of the install folder; a name that ends in a backslash is a subfolder.
struct FileSpec {
  std::string name;
  std::string bytes;
  DWORD attributes = 0;    // before: set after writing; after: expected exactly (0: not checked)
  bool held_open = false;  // before: another program reads it meanwhile, sharing reads only
};

// A record of a run that a case left unfinished (a list that could not be
// updated) would be finished by the next case's run first.
void ForgetRunRecord() {
#ifdef _WIN32
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RUN_RECORD_KEY_PATH, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, RUN_RECORD_VALUE_NAME);
    RegCloseKey(key);
  }
#else
  standin::DeleteRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME);
#endif
}

// One case's scratch folder: the executable "fixture.exe" beside the install
// folder "game", so that a file written outside the install folder shows too.
class InstallSite {
 public:
  explicit InstallSite(const std::string& name) : scratch_(name), folder_(scratch_.File("game")) {
    EXPECT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr));
    ForgetRunRecord();
  }
  ~InstallSite() { ReleaseHeld(); }

  const std::string& folder() const { return folder_; }
  std::string File(const std::string& name) const { return folder_ + "\\" + name; }
  std::string Executable() const { return scratch_.File("fixture.exe"); }

  // Makes a folder inside the install folder whose path, as passed to
  // ApplyUpdate, is `length` bytes long, and installs into it from now on.
  void UseFolderOfLength(size_t length) {
    std::string base = FullPath(folder_) + "\\";
    ASSERT_LT(base.size(), length);
    folder_ = base + std::string(length - base.size(), 'L');
    ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
  }

  void Prepare(const std::vector<FileSpec>& before) {
    for (const FileSpec& file : before) {
      if (NamesFolder(file.name)) {
        ASSERT_TRUE(CreateDirectoryA(File(file.name).c_str(), nullptr)) << file.name;
        continue;
      }
      ASSERT_TRUE(WriteFileBytes(File(file.name), file.bytes)) << file.name;
      if (file.attributes) {
        ASSERT_TRUE(SetFileAttributesA(File(file.name).c_str(), file.attributes));
      }
      if (file.held_open) {
        HANDLE held = CreateFileA(File(file.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << file.name;
        held_.push_back(held);
      }
    }
  }

  void ReleaseHeld() {
    for (HANDLE held : held_) CloseHandle(held);
    held_.clear();
  }

  // The executable: image + padding + `package`, or the image alone.
  void WriteExecutable(const std::string& package, bool appended = true) {
    std::string executable = appended ? ExecutableWithPackage(ProgramImage(), package) : ProgramImage();
    ASSERT_TRUE(WriteFileBytes(Executable(), executable)) << "cannot write the fixture";
  }

  // Runs ApplyUpdate on the executable written before.
  UpdateResult RunWritten() {
    UpdateResult result = RunExecutable(Executable(), folder_);
    ReleaseHeld();
    return result;
  }

  UpdateResult Run(const std::string& package, bool appended = true) {
    WriteExecutable(package, appended);
    return RunWritten();
  }

  // Every file in the scratch folder but the fixture, named relative to the
  // install folder, is one of `after`, with its bytes and attributes.
  void Expect(const std::vector<FileSpec>& after) const {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path install = fs::path(NativePath(FullPath(folder_)));
    std::vector<std::string> found, expected;
    for (auto it = fs::recursive_directory_iterator(fs::path(NativePath(scratch_.path())), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file()) continue;
      if (it->path().filename() == "fixture.exe" && it.depth() == 0) continue;
      std::string name = AnsiGenericPath(fs::relative(it->path(), install, error));
      std::replace(name.begin(), name.end(), '/', '\\');
      found.push_back(name);
    }
    ASSERT_FALSE(error) << error.message();
    for (const FileSpec& file : after) {
      if (!NamesFolder(file.name)) {
        std::string name = file.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        expected.push_back(name);
      }
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "the files afterwards";
    for (const FileSpec& file : after) {
      if (NamesFolder(file.name)) continue;
      EXPECT_TRUE(SameBytes(ReadFileBytes(File(file.name)), file.bytes)) << file.name;
      if (file.attributes) {
        EXPECT_EQ(Comparable(FileAttributes(File(file.name))), Comparable(file.attributes))
            << file.name << " attributes " << std::hex << FileAttributes(File(file.name));
      }
    }
  }

 private:
  ScratchDir scratch_;
  std::string folder_;
  std::vector<HANDLE> held_;
};

std::string CaseName(size_t index) {
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
         std::to_string(index);
}

std::vector<FileSpec> operator+(std::vector<FileSpec> first, const std::vector<FileSpec>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What the install folder holds before most cases.
const std::string kOldList = List({"readme.txt"});
std::vector<FileSpec> Installed() {
  return {{"readme.txt", "keep me", kArchive}, {"uninst.lst", kOldList, kArchive}};
}
std::vector<FileSpec> InstalledWithoutList() { return {{"readme.txt", "keep me", kArchive}}; }
// The list after `names` were added to it.
FileSpec ListAfter(const std::vector<std::string>& names) {
  std::vector<std::string> lines = {"readme.txt"};
  lines.insert(lines.end(), names.begin(), names.end());
  return {"uninst.lst", List(lines), kArchive};
}

std::string ThreeEntries() {
  return PackageBuilder().AddEntry("a.arc", kA).AddEntry("b.arc", kB).AddEntry("c.arc", kC).Build();
}
std::vector<FileSpec> ThreeWritten() {
  return {{"a.arc", kA, kArchive}, {"b.arc", kB, kArchive}, {"c.arc", kC, kArchive}};
}

struct ApplyCase {
  std::string title;
  std::string package;  // appended at PACKAGE_OFFSET
  std::vector<FileSpec> before;
  UpdateResult result;
  std::vector<FileSpec> after;
  bool appended = true;  // false: the executable is the program image alone
};

std::vector<ApplyCase> ApplyCases() {
  std::vector<ApplyCase> cases;
  auto add = [&cases](const std::string& title, const std::string& package,
                      const std::vector<FileSpec>& before, UpdateResult result,
                      const std::vector<FileSpec>& after) {
    ApplyCase c;
    c.title = title;
    c.package = package;
    c.before = before;
    c.result = result;
    c.after = after;
    cases.push_back(c);
  };
  const std::vector<FileSpec> old_a = {{"a.arc", "old a", kLocked}};
  const std::vector<FileSpec> old_b = {{"b.arc", "old b", kLocked}};

  add("three entries back to back", ThreeEntries(), Installed(), RESULT_OK,
      InstalledWithoutList() + ThreeWritten() +
          std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});
  add("no entries: the list is rewritten as it was", PackageBuilder().Build(), Installed(), RESULT_OK,
      Installed());
  add("no entries and no list", PackageBuilder().Build(), InstalledWithoutList(), UPDATE_E_UNINSTALL_LIST,
      InstalledWithoutList());
  {
    PackageBuilder sixteen;
    std::vector<FileSpec> written;
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
      std::string name = "e" + std::to_string(10 + i) + ".arc";
      sixteen.AddEntry(name, PatternBytes(100 + i, 10 + i));
      written.push_back({name, PatternBytes(100 + i, 10 + i), kArchive});
      names.push_back(name);
    }
    add("sixteen entries", sixteen.Build(), Installed(), RESULT_OK,
        InstalledWithoutList() + written + std::vector<FileSpec>{ListAfter(names)});
    sixteen.AddEntry("e26.arc", "seventeenth");
    add("seventeen entries", sixteen.Build(),
        Installed() + std::vector<FileSpec>{{"e10.arc", "old", kArchive}}, UPDATE_E_TOO_MANY_ENTRIES,
        Installed() + std::vector<FileSpec>{{"e10.arc", "old", kArchive}});
  }
  add("count with its top bit set", PackageBuilder().AddEntry("a.arc", kA).SetEntryCount(0x80000001u).Build(),
      Installed(), UPDATE_E_TOO_MANY_ENTRIES, Installed());
  add("a foreign signature is not compared",
      PackageBuilder().SetSignature("NotAPackage!").AddEntry("a.arc", kA).Build(), Installed(), RESULT_OK,
      InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", kA, kArchive}, ListAfter({"a.arc"})});

  // The package cannot be read: nothing is touched.
  add("padding only, no header", "", Installed() + old_a, UPDATE_E_BROKEN_PACKAGE, Installed() + old_a);
  add("header cut short", ThreeEntries().substr(0, 15), Installed() + old_a, UPDATE_E_BROKEN_PACKAGE,
      Installed() + old_a);
  add("directory cut short", ThreeEntries().substr(0, 16 + 32 + 16), Installed() + old_a,
      UPDATE_E_BROKEN_PACKAGE, Installed() + old_a);
  add("no data area at all", ThreeEntries().substr(0, 16 + 3 * 32), Installed() + old_a,
      UPDATE_E_BROKEN_PACKAGE, Installed() + old_a);
  {
    ApplyCase nothing_appended;
    nothing_appended.title = "executable with nothing appended";
    nothing_appended.appended = false;
    nothing_appended.before = Installed() + old_a;
    nothing_appended.result = UPDATE_E_BROKEN_PACKAGE;
    nothing_appended.after = Installed() + old_a;
    cases.push_back(nothing_appended);
  }

  // Entry k is broken: the whole directory is checked before anything is
  // written, so the folder stays exactly as it was, entries before k too.
  const std::vector<FileSpec> unchanged_b = Installed() + old_b;
  {
    PackageBuilder p;
    p.AddEntry("a.arc", kA);
    p.AddRecord("b.arc", p.AddData(kB), static_cast<uint32_t>(kB.size()) + 1);
    add("second entry runs one byte past the end", p.Build(), Installed() + old_b, UPDATE_E_BROKEN_PACKAGE,
        unchanged_b);
  }
  {
    PackageBuilder p;
    p.AddEntry("a.arc", kA).AddRecord("b.arc", 0, 1).AddData(kB);
    // Records first, so that DataStart counts both.
    uint32_t data_start = p.DataStart();
    PackageBuilder at_2g;
    at_2g.AddEntry("a.arc", kA).AddRecord("b.arc", 0x80000000u - data_start, 1);
    add("second entry at 2 GiB", at_2g.Build(), Installed() + old_b, UPDATE_E_BROKEN_PACKAGE, unchanged_b);
    // The 32-bit sum would wrap to the header's position and copy it.
    PackageBuilder wrapping;
    wrapping.AddEntry("a.arc", kA)
        .AddRecord("b.arc", static_cast<uint32_t>(0x100000000ull - data_start + PACKAGE_OFFSET), 16);
    add("offset that wraps past 32 bits", wrapping.Build(), Installed() + old_b, UPDATE_E_BROKEN_PACKAGE,
        unchanged_b);
  }
  for (uint32_t huge : {0xFFFFFFF0u, 0x7FFFFFF0u, 0x40000000u}) {
    PackageBuilder p;
    p.AddEntry("a.arc", kA);
    p.AddRecord("b.arc", p.AddData(kB), huge);
    add("corrupt size " + std::to_string(huge), p.Build(), Installed() + old_b, UPDATE_E_BROKEN_PACKAGE,
        unchanged_b);
  }

  // Targets: created, truncated, replaced whatever their attributes.
  add("empty entries create and truncate",
      PackageBuilder().AddEntry("e.arc", "").AddEntry("f.arc", "").Build(),
      Installed() + std::vector<FileSpec>{{"f.arc", "old f", kArchive}}, RESULT_OK,
      InstalledWithoutList() + std::vector<FileSpec>{{"e.arc", "", kArchive},
                                                     {"f.arc", "", kArchive},
                                                     ListAfter({"e.arc", "f.arc"})});
  add("read-only, hidden, system target replaced", PackageBuilder().AddEntry("a.arc", kA).Build(),
      Installed() + old_a, RESULT_OK,
      InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", kA, kArchive}, ListAfter({"a.arc"})});
  add("folder parts and unusual but safe names",
      PackageBuilder()
          .AddEntry("sub\\x.arc", kA)
          .AddEntry("sub/y.arc", kB)
          .AddEntry("a..b.arc", kC)
          .AddEntry(".cfg", "cfg")
          .Build(),
      Installed() + std::vector<FileSpec>{{"sub\\", ""}}, RESULT_OK,
      InstalledWithoutList() +
          std::vector<FileSpec>{{"sub\\x.arc", kA, kArchive},
                                {"sub\\y.arc", kB, kArchive},
                                {"a..b.arc", kC, kArchive},
                                {".cfg", "cfg", kArchive},
                                ListAfter({"sub\\x.arc", "sub/y.arc", "a..b.arc", ".cfg"})});
  // ポーズ.arc, データ表 and ソ: trail bytes 7C ("|") and 5C ("\\") are halves
  // of characters, never separators or forbidden characters.
  add("code page 932 names with trail bytes 7C and 5C",
      PackageBuilder()
          .AddEntry("\x83\x7C\x81\x5B\x83\x59.arc", kA)
          .AddEntry("\x83\x66\x81\x5B\x83\x5E\x95\x5C", kB)
          .AddEntry("\x83\x5C", kC)
          .Build(),
      Installed(), RESULT_OK,
      InstalledWithoutList() + std::vector<FileSpec>{{"\x83\x7C\x81\x5B\x83\x59.arc", kA, kArchive},
                                                     {"\x83\x66\x81\x5B\x83\x5E\x95\x5C", kB, kArchive},
                                                     {"\x83\x5C", kC, kArchive},
                                                     ListAfter({"\x83\x7C\x81\x5B\x83\x59.arc",
                                                                "\x83\x66\x81\x5B\x83\x5E\x95\x5C", "\x83\x5C"})});
  // A target that cannot be replaced: everything is put back, attributes too.
  add("missing subfolder: no folder is created",
      PackageBuilder().AddEntry("a.arc", kA).AddEntry("nosub\\x.arc", kB).AddEntry("c.arc", kC).Build(),
      Installed() + old_a, UPDATE_E_CANNOT_WRITE, Installed() + old_a);
  add("last target held open by another program", ThreeEntries(),
      Installed() + old_a + old_b + std::vector<FileSpec>{{"c.arc", "old c", kLocked, true}},
      UPDATE_E_CANNOT_WRITE, Installed() + old_a + old_b + std::vector<FileSpec>{{"c.arc", "old c", kLocked}});
  add("target that is a folder is never replaced", ThreeEntries(),
      Installed() + old_a + std::vector<FileSpec>{{"c.arc\\", ""}, {"c.arc\\inside.txt", "inside"}},
      UPDATE_E_CANNOT_WRITE,
      Installed() + old_a + std::vector<FileSpec>{{"c.arc\\", ""}, {"c.arc\\inside.txt", "inside"}});
  // The run lists "~ou*" once for names of its own that it did not make.
  add("names like the run's own files but not theirs are left alone", ThreeEntries(),
      Installed() + std::vector<FileSpec>{{"~output.dat", "x"}, {"~ou0.newer", "y"}, {"~ou.jnl.bak", "z"}},
      RESULT_OK,
      InstalledWithoutList() + ThreeWritten() +
          std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"}), {"~output.dat", "x"}, {"~ou0.newer", "y"},
                                {"~ou.jnl.bak", "z"}});
  add("a file under one of the run's own names, in any case, refuses the update", ThreeEntries(),
      Installed() + old_a + std::vector<FileSpec>{{"~OU1.OLD", "not ours"}}, UPDATE_E_CANNOT_WRITE,
      Installed() + old_a + std::vector<FileSpec>{{"~OU1.OLD", "not ours"}});
  add("same name twice, then a failure: the first old file comes back",
      PackageBuilder().AddEntry("a.arc", kA).AddEntry("A.ARC", kB).AddEntry("c.arc", kC).Build(),
      Installed() + old_a + std::vector<FileSpec>{{"c.arc", "old c", kArchive, true}}, UPDATE_E_CANNOT_WRITE,
      Installed() + old_a + std::vector<FileSpec>{{"c.arc", "old c", kArchive}});
  add("same name twice: the later data remain, one line",
      PackageBuilder().AddEntry("a.arc", kA).AddEntry("a.arc", kB).Build(), Installed(), RESULT_OK,
      InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", kB, kArchive}, ListAfter({"a.arc"})});
  {
    // c's bytes come first, b lies inside a, gaps between and bytes after all.
    PackageBuilder p;
    p.AddData("gap one");
    uint32_t c_offset = p.AddData(kC);
    p.AddData("gap two");
    uint32_t a_offset = p.AddData(kA);
    p.AddData("trailing bytes");
    p.AddRecord("a.arc", a_offset, static_cast<uint32_t>(kA.size()))
        .AddRecord("b.arc", a_offset + 1000, 2000)
        .AddRecord("c.arc", c_offset, static_cast<uint32_t>(kC.size()));
    add("out of order, with gaps and shared bytes", p.Build(), Installed(), RESULT_OK,
        InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", kA, kArchive},
                                                       {"b.arc", kA.substr(1000, 2000), kArchive},
                                                       {"c.arc", kC, kArchive},
                                                       ListAfter({"a.arc", "b.arc", "c.arc"})});
  }
  {
    PackageBuilder p;
    p.AddRecord("a.arc", p.AddData(kA), static_cast<uint32_t>(kA.size()), "\xFF\x01\x02\x03\x04\x05\x06\x07");
    add("reserved bytes are ignored", p.Build(), Installed(), RESULT_OK,
        InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", kA, kArchive}, ListAfter({"a.arc"})});
  }
  add("read-only list", ThreeEntries(),
      InstalledWithoutList() + std::vector<FileSpec>{{"uninst.lst", kOldList, FILE_ATTRIBUTE_READONLY}},
      UPDATE_E_UNINSTALL_LIST,
      InstalledWithoutList() + ThreeWritten() +
          std::vector<FileSpec>{{"uninst.lst", kOldList, FILE_ATTRIBUTE_READONLY}});
  return cases;
}

class ApplyUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    standin::Reset();
#endif
  }
};

TEST_F(ApplyUpdateTest, CaseTable) {
  std::vector<ApplyCase> cases = ApplyCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const ApplyCase& c = cases[i];
    SCOPED_TRACE(c.title);
    InstallSite site(CaseName(i));
    site.Prepare(c.before);
    EXPECT_EQ(site.Run(c.package, c.appended), c.result);
    site.Expect(c.after);
  }
}

// Names that could leave the install folder, or that name no file, refuse the
// whole package before anything is written, the valid entry before them too.
TEST_F(ApplyUpdateTest, UnsafeNamesRefuseThePackage) {
  const std::string unsafe[] = {
      "abcdefghijklmnop",  // no NUL in the field
      "",
      "\\evil.arc",
      "/evil.arc",
      "C:evil.arc",
      "evil.arc:stream",
      "..\\evil.arc",
      "../evil.arc",
      "..",
      "sub\\..\\..\\e.arc",
      "...\\evil.arc",
      ". .\\evil.arc",
      ".\\evil.arc",
      " \\evil.arc",
      "sub\\..",
      "sub\\",         // names the folder itself
      "sub\\\\e.arc",  // an empty component
      "NUL",            // a device: nothing would be written, yet it would be listed
      "com1.arc",
      "CONOUT$",
      "x.arc.",         // written as "x.arc", listed as "x.arc."
      "x.arc ",
      "a?b.arc",        // Windows refuses the name: the entries before would stay written
      "x*.arc",
      "a<b|c",
      "tab\t.arc",
      "\x83",           // a lead byte without its trail byte names another file
      "a\x83\x3F.arc",
      "~ou.jnl",        // the run's own files, in any letter case
      "~OU.LST",
      "~ou0.new",
      "~OUf.Old",
      "~ou.lst\\a.arc",  // a folder named like one: it would stand where they are made
      "~OU.JNL/a",
      "\x85\x40.arc",   // undefined in code page 932: Windows would write "・.arc"
      "a\x88\x9E",
      "\xA0.arc",
      "x.arc\xFF",
  };
  const std::vector<FileSpec> before = Installed() + std::vector<FileSpec>{{"sub\\", ""}};
  for (size_t i = 0; i < sizeof unsafe / sizeof unsafe[0]; ++i) {
    SCOPED_TRACE("name \"" + unsafe[i] + "\"");
    InstallSite site(CaseName(i));
    site.Prepare(before);
    std::string package =
        PackageBuilder().AddEntry("ok.arc", kA).AddEntry(unsafe[i], kB).AddEntry("last.arc", kC).Build();
    EXPECT_EQ(site.Run(package), UPDATE_E_BROKEN_PACKAGE);
    site.Expect(before);
  }
}

// An install folder that is not a full path would put the files wherever the
// updater starts; it is refused before anything is read or written. Each form
// below leads, from this program's current folder (and drive), to the install
// folder itself, which holds an uninstall list: taken as it is, it would
// install there.
TEST_F(ApplyUpdateTest, FolderThatIsNotAFullPathIsRefused) {
  const std::string relative = "scratch\\" + CaseName(0) + "\\game";
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  const std::string full = site.folder();
  ASSERT_EQ(full.substr(1, 2), ":\\");
  ASSERT_EQ(FullPath(relative), full);
  const std::string folders[] = {"", relative, full.substr(0, 2) + relative, full.substr(2)};
  for (const std::string& folder : folders) {
    SCOPED_TRACE("folder \"" + folder + "\"");
    site.WriteExecutable(ThreeEntries());
#ifndef _WIN32
    standin::Reset();
#endif
    EXPECT_EQ(RunExecutable(site.Executable(), folder), UPDATE_E_CANNOT_WRITE);
#ifndef _WIN32
    EXPECT_EQ(standin::CallCount(standin::CALL_GET_MODULE_FILE_NAME), 0u) << "the package was looked for";
    EXPECT_EQ(standin::CallCount(standin::CALL_CREATE_FILE), 0u) << "a file was opened";
#endif
    site.Expect(Installed());
  }
}

// A target path that does not fit in MAX_PATH is refused, never cut: the cut
// path would name another file. The folder is 245 bytes, so a 13-byte name
// just fits (245 + 1 + 13 + NUL = 260) and installs, and a 14-byte one is
// refused before anything is written. The files of the run's own (8 bytes,
// "~ou0.new") fit wherever the uninstall list's name (10 bytes) does.
TEST_F(ApplyUpdateTest, TargetPathThatDoesNotFitIsNotCut) {
  InstallSite site(CaseName(0));
  site.UseFolderOfLength(245);
  site.Prepare(Installed());
  std::string fits = PackageBuilder().AddEntry("abcdefghi.arc", kA).AddEntry("c.arc", kC).Build();
  std::string does_not_fit = PackageBuilder()
                                 .AddEntry("abcdefghi.arc", kB)
                                 .AddEntry("abcdefghij.arc", kB)
                                 .AddEntry("c.arc", kB)
                                 .Build();
  EXPECT_EQ(site.Run(does_not_fit), UPDATE_E_CANNOT_WRITE);
  site.Expect(Installed());
  EXPECT_EQ(site.Run(fits), RESULT_OK);
  site.Expect(InstalledWithoutList() + std::vector<FileSpec>{{"abcdefghi.arc", kA, kArchive},
                                                             {"c.arc", kC, kArchive},
                                                             ListAfter({"abcdefghi.arc", "c.arc"})});
}

#ifdef _WIN32
TEST(ApplyUpdateProbe, FitsBelowThePackageOffset) {
  ASSERT_FALSE(ProgramImage().empty()) << "probe not found at " << ProbePath();
  EXPECT_LT(ProgramImage().size(), PACKAGE_OFFSET) << "the probe cannot carry a package";
}
#else

// Platform failures injected in the stand-in, on a three-entry package whose
// b.arc exists. The counts of each call: CreateFile 1 the executable, 2 the
// journal, 3-5 the staged files, 6 the list, 7 its new copy; ReadFile 1
// header, 2 directory, 3-5 entries, 6 list; WriteFile 1 journal, 2-4 entries,
// 5-6 journal, 7 list; SetFilePointer 1 header, 2 journal, 3-5 entries;
// MoveFileEx 1 a in, 2 b aside, 3 b in, 4 c in, 5 the list; GetFileSize 1 the
// executable, 2 the list. Every failure before the list leaves the folder as
// it was; the list's own leaves every file new and the list unchanged.
TEST_F(ApplyUpdateTest, InjectedPlatformFailures) {
  struct FailureCase {
    const char* title;
    standin::Call call;
    unsigned nth;
    DWORD short_count;  // UINT32_MAX: plain failure
    bool fail_after_short;
    UpdateResult result;
    std::vector<FileSpec> after;
  };
  const std::vector<FileSpec> before = Installed() + std::vector<FileSpec>{{"b.arc", "old b", kLocked}};
  const FailureCase failures[] = {
      {"executable cannot be opened", standin::CALL_CREATE_FILE, 1, UINT32_MAX, true, UPDATE_E_BROKEN_PACKAGE,
       before},
      {"size query fails", standin::CALL_GET_FILE_SIZE, 1, UINT32_MAX, true, UPDATE_E_BROKEN_PACKAGE, before},
      {"seek to the check block fails", standin::CALL_SET_FILE_POINTER, 1, UINT32_MAX, true,
       UPDATE_E_BROKEN_PACKAGE, before},
      {"check block read short", standin::CALL_READ_FILE, 1, 8, false, UPDATE_E_BROKEN_PACKAGE, before},
      {"header read short", standin::CALL_READ_FILE, 2, 8, false, UPDATE_E_BROKEN_PACKAGE, before},
      {"directory read short", standin::CALL_READ_FILE, 3, 40, false, UPDATE_E_BROKEN_PACKAGE, before},
      {"the install folder cannot be held", standin::CALL_CREATE_FILE, 2, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE,
       before},
      {"the run's record cannot be written", standin::CALL_REG_SET_VALUE, 1, UINT32_MAX, true,
       UPDATE_E_CANNOT_WRITE, before},
      {"the run's record cannot be flushed", standin::CALL_REG_FLUSH_KEY, 1, UINT32_MAX, true,
       UPDATE_E_CANNOT_WRITE, before},
      {"seek to b fails", standin::CALL_SET_FILE_POINTER, 3, UINT32_MAX, true, UPDATE_E_BROKEN_PACKAGE, before},
      {"read of b short", standin::CALL_READ_FILE, 5, 10, false, UPDATE_E_BROKEN_PACKAGE, before},
      {"b cannot be staged", standin::CALL_CREATE_FILE, 4, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE, before},
      {"write of b fails", standin::CALL_WRITE_FILE, 2, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE, before},
      {"write of b short", standin::CALL_WRITE_FILE, 2, 100, false, UPDATE_E_CANNOT_WRITE, before},
      {"write of b fails part-way", standin::CALL_WRITE_FILE, 2, 100, true, UPDATE_E_CANNOT_WRITE, before},
      {"b cannot be flushed", standin::CALL_FLUSH_FILE_BUFFERS, 2, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE,
       before},
      {"b cannot be set aside", standin::CALL_MOVE_FILE, 2, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE, before},
      {"c cannot be swapped in", standin::CALL_MOVE_FILE, 4, UINT32_MAX, true, UPDATE_E_CANNOT_WRITE, before},
      {"write of the list fails", standin::CALL_WRITE_FILE, 4, UINT32_MAX, true, UPDATE_E_UNINSTALL_LIST,
       Installed() + ThreeWritten()},
      {"write of the list short", standin::CALL_WRITE_FILE, 4, 5, false, UPDATE_E_UNINSTALL_LIST,
       Installed() + ThreeWritten()},
      {"size query of the list fails", standin::CALL_GET_FILE_SIZE, 2, UINT32_MAX, true,
       UPDATE_E_UNINSTALL_LIST, Installed() + ThreeWritten()},
      {"the new list cannot replace the old", standin::CALL_MOVE_FILE, 5, UINT32_MAX, true,
       UPDATE_E_UNINSTALL_LIST, Installed() + ThreeWritten()},
  };
  for (size_t i = 0; i < sizeof failures / sizeof failures[0]; ++i) {
    const FailureCase& f = failures[i];
    SCOPED_TRACE(f.title);
    InstallSite site(CaseName(i));
    site.Prepare(before);
    site.WriteExecutable(ThreeEntries());
    // Counted from here: the fixture's own writes are done.
    standin::InjectShortTransfer(f.call, f.nth, f.short_count, f.fail_after_short);
    EXPECT_EQ(site.RunWritten(), f.result);
    site.Expect(f.after);
  }
}

// A package with its check block, damaged in one place: a flipped bit (or
// a burst across two entries) in the header, a record or an entry's data is
// refused with nothing written, where without the block each would install
// (a damaged name installs under another name, a damaged size cut short).
// What the block does not cover changes nothing: the records' reserved
// bytes, and the block itself, which damaged is no block at all.
TEST_F(ApplyUpdateTest, DamageToACheckedPackageIsRefusedWithNothingWritten) {
  const std::string package = ThreeEntries();
  const std::string good = ExecutableWithCheckedPackage(ProgramImage(), package);
  const size_t records = PACKAGE_OFFSET + 16, data = records + 3 * 32;
  const size_t starts[3] = {data, data + kA.size(), data + kA.size() + kB.size()};
  const size_t sizes[3] = {kA.size(), kB.size(), kC.size()};
  struct Damage {
    std::string what;
    size_t at;
    uint32_t mask;  // XORed into the bytes from `at`, low byte first
  };
  std::vector<Damage> refused = {
      {"a bit of the signature", PACKAGE_OFFSET + 3, 0x01},
      {"the count's low bit", PACKAGE_OFFSET + 12, 0x01},
      {"the count's high bit", PACKAGE_OFFSET + 15, 0x80},
      {"a bit of a name (\"`.arc\")", records, 0x01},
      {"a bit of a name's NUL", records + 5, 0x40},
      {"a bit of a position", records + 32 + 16, 0x01},
      {"a high bit of a position", records + 32 + 19, 0x80},
      {"a bit of a size", records + 64 + 20, 0x01},
      {"a burst across a and b", starts[1] - 2, 0xFFFFFF},
  };
  for (int i = 0; i < 3; ++i) {
    const std::string entry(1, static_cast<char>('a' + i));
    refused.push_back({"the first bit of " + entry, starts[i], 0x01});
    refused.push_back({"a middle bit of " + entry, starts[i] + sizes[i] / 2, 0x10});
    refused.push_back({"the last bit of " + entry, starts[i] + sizes[i] - 1, 0x80});
  }
  const std::vector<FileSpec> before = Installed() + std::vector<FileSpec>{{"b.arc", "old b", kLocked}};
  for (size_t i = 0; i < refused.size(); ++i) {
    const Damage& d = refused[i];
    SCOPED_TRACE(d.what);
    std::string bytes = good;
    for (size_t k = 0; k < 4 && d.mask >> (8 * k); ++k) bytes[d.at + k] ^= static_cast<char>((d.mask >> (8 * k)) & 0xFF);
    InstallSite site(CaseName(i));
    site.Prepare(before);
    ASSERT_TRUE(WriteFileBytes(site.Executable(), bytes));
    EXPECT_EQ(site.RunWritten(), UPDATE_E_BROKEN_PACKAGE);
    site.Expect(before);
  }

  const size_t block = PACKAGE_OFFSET - 92;
  struct Harmless {
    std::string what;
    size_t at;
  };
  const Harmless harmless[] = {
      {"nothing damaged", 0},
      {"a record's reserved byte", records + 32 + 24},
      {"the block's mark", block},
      {"the block's value for b", block + 28},
      {"the block's own value", block + 88},
  };
  for (size_t i = 0; i < sizeof harmless / sizeof harmless[0]; ++i) {
    const Harmless& h = harmless[i];
    SCOPED_TRACE(h.what);
    std::string bytes = good;
    if (h.at) bytes[h.at] ^= 0x04;
    InstallSite site(CaseName(100 + i));
    site.Prepare(before);
    ASSERT_TRUE(WriteFileBytes(site.Executable(), bytes));
    EXPECT_EQ(site.RunWritten(), RESULT_OK);
    site.Expect(std::vector<FileSpec>{{"readme.txt", "keep me", kArchive}, ListAfter({"a.arc", "b.arc", "c.arc"})} +
                ThreeWritten());
  }
}

// A package without a valid check block installs as before, whatever lies
// where the block would be: an image that fills the bytes up to the package,
// a mark with values that do not match it; and its records' reserved bytes
// hold anything.
TEST_F(ApplyUpdateTest, PackagesWithoutACheckBlockInstallAsBefore) {
  PackageBuilder p;
  p.AddRecord("a.arc", p.AddData(kA), static_cast<uint32_t>(kA.size()), PatternBytes(8, 7));
  p.AddRecord("b.arc", p.AddData(kB), static_cast<uint32_t>(kB.size()), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
  p.AddRecord("c.arc", p.AddData(kC), static_cast<uint32_t>(kC.size()), PatternBytes(8, 8));
  const std::string package = p.Build();
#ifdef _WIN32
  const std::string& image = ProgramImage();  // the probe runs: its own bytes stay as they are
  std::string marked = image;
  marked.resize(PACKAGE_OFFSET - 92, '\0');
  marked += "PackCheck CRC-32" + std::string(76, '\0');
  const std::string executables[] = {ExecutableWithPackage(image, package), marked + package};
#else
  std::string marked = ExecutableWithCheckedPackage(ProgramImage(), package);
  marked[PACKAGE_OFFSET - 92 + 20] ^= 0x01;  // the head's value: the block's own value no longer matches
  const std::string executables[] = {ExecutableWithPackage(ProgramImage(), package), PatternBytes(PACKAGE_OFFSET, 6) + package,
                                     marked};
#endif
  for (size_t i = 0; i < sizeof executables / sizeof executables[0]; ++i) {
    SCOPED_TRACE(i);
    InstallSite site(CaseName(i));
    site.Prepare(Installed());
    ASSERT_TRUE(WriteFileBytes(site.Executable(), executables[i]));
    EXPECT_EQ(site.RunWritten(), RESULT_OK);
    site.Expect(InstalledWithoutList() + ThreeWritten() + std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});
  }
}

#ifndef _WIN32
// Each entry's check value is worked out on a thread while the entry is
// written; where no thread can be had it is worked out first, to the same
// effect. A package without a check block starts no thread.
TEST_F(ApplyUpdateTest, EachEntrysCheckValueWithOrWithoutAThread) {
  const std::string package = ThreeEntries();
  const std::string good = ExecutableWithCheckedPackage(ProgramImage(), package);
  std::string damaged = good;
  damaged[PACKAGE_OFFSET + 16 + 3 * 32 + kA.size() + 100] ^= 0x08;  // inside b.arc
  const std::vector<FileSpec> installed =
      InstalledWithoutList() + ThreeWritten() + std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})};
  struct Case {
    const char* what;
    const std::string* executable;
    unsigned failing_thread;  // 0: none
    UpdateResult result;
    unsigned threads;
  };
  const std::string plain = ExecutableWithPackage(ProgramImage(), package);
  const Case cases[] = {
      {"intact, three threads", &good, 0, RESULT_OK, 3},
      {"intact, no thread for b", &good, 2, RESULT_OK, 3},
      {"b damaged, found on its thread", &damaged, 0, UPDATE_E_BROKEN_PACKAGE, 2},
      {"b damaged, found without a thread", &damaged, 2, UPDATE_E_BROKEN_PACKAGE, 2},
      {"no check block, no thread", &plain, 0, RESULT_OK, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    InstallSite site(CaseName(i));
    site.Prepare(Installed());
    ASSERT_TRUE(WriteFileBytes(site.Executable(), *c.executable));
    standin::ResetCallCounts();
    if (c.failing_thread) standin::InjectFailure(standin::CALL_CREATE_THREAD, c.failing_thread);
    EXPECT_EQ(site.RunWritten(), c.result);
    EXPECT_EQ(standin::CallCount(standin::CALL_CREATE_THREAD), c.threads);
    site.Expect(c.result == RESULT_OK ? installed : Installed());
  }
}
#endif

// Each entry is one Read and one Write of its whole data, flushed; the
// directory is one Read; nothing is read twice. The run's record is written
// and flushed once per phase (staging, swapping, committed) and once per
// rename of a target, and removed at the end.
TEST_F(ApplyUpdateTest, OneReadAndOneWritePerEntry) {
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  site.WriteExecutable(ThreeEntries());
  standin::Reset();  // count the call's own operations only
  EXPECT_EQ(site.RunWritten(), RESULT_OK);
  EXPECT_EQ(standin::CallCount(standin::CALL_READ_FILE), 3u + 3u + 1u)
      << "check block, header, directory, entries, list";
  EXPECT_EQ(standin::CallCount(standin::CALL_WRITE_FILE), 3u + 1u) << "entries, list";
  EXPECT_EQ(standin::CallCount(standin::CALL_FLUSH_FILE_BUFFERS), 3u + 1u) << "entries, list";
  EXPECT_EQ(standin::CallCount(standin::CALL_SET_FILE_POINTER), 1u + 3u) << "check block, entries";
  EXPECT_EQ(standin::CallCount(standin::CALL_REG_SET_VALUE), 3u + 3u) << "phases, each entry moving in";
  EXPECT_EQ(standin::CallCount(standin::CALL_REG_FLUSH_KEY), 3u + 3u + 1u) << "each write, the removal";
  EXPECT_EQ(standin::CallCount(standin::CALL_MOVE_FILE), 3u + 1u) << "entries swapped in, list";
  EXPECT_EQ(standin::CallCount(standin::CALL_SET_FILE_ATTRIBUTES), 0u) << "no old file to make writable";
  EXPECT_EQ(standin::CallCount(standin::CALL_GET_MODULE_FILE_NAME), 1u);
}

// A path of MAX_PATH bytes or more comes back cut to 259 bytes. The cut path
// names a real package here: reading it would install the wrong files.
TEST_F(ApplyUpdateTest, OwnPathCutShortIsNotOpened) {
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  std::string directory = site.folder() + "\\..\\";
  std::string fitting = directory + std::string(MAX_PATH - 1 - directory.size(), 'p');
  ASSERT_EQ(fitting.size(), MAX_PATH - 1u);
  ASSERT_TRUE(WriteFileBytes(fitting, ExecutableWithPackage(ProgramImage(), ThreeEntries())));

  std::string longer = fitting + "x.exe";
  standin::Reset();
  EXPECT_EQ(RunExecutable(longer, site.folder()), UPDATE_E_BROKEN_PACKAGE);
  EXPECT_EQ(standin::CallCount(standin::CALL_CREATE_FILE), 0u) << "nothing may be opened";
  site.Expect(Installed() + std::vector<FileSpec>{{"..\\" + fitting.substr(directory.size()),
                                                   ExecutableWithPackage(ProgramImage(), ThreeEntries())}});

  // The same file under its own, fitting path is read.
  EXPECT_EQ(RunExecutable(fitting, site.folder()), RESULT_OK);
  EXPECT_TRUE(SameBytes(ReadFileBytes(site.File("a.arc")), kA));
}

// When the platform writes no path, "setup.exe" in the current folder is read.
TEST_F(ApplyUpdateTest, NoOwnPathReadsSetupExe) {
  struct RemoveOnExit {
    ~RemoveOnExit() {
      MakeWritable("setup.exe");
      DeleteFileA("setup.exe");
    }
  } remove_on_exit;
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  standin::SetModuleFileName(nullptr);
  DeleteFileA("setup.exe");
  EXPECT_EQ(ApplyUpdate(site.folder().c_str()), UPDATE_E_BROKEN_PACKAGE) << "no setup.exe yet";
  site.Expect(Installed());

  ASSERT_TRUE(WriteFileBytes("setup.exe", ExecutableWithPackage(ProgramImage(), ThreeEntries())));
  EXPECT_EQ(ApplyUpdate(site.folder().c_str()), RESULT_OK);
  site.Expect(InstalledWithoutList() + ThreeWritten() +
              std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});
}

TEST_F(ApplyUpdateTest, MissingExecutable) {
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  EXPECT_EQ(RunExecutable(site.Executable(), site.folder()), UPDATE_E_BROKEN_PACKAGE);
  site.Expect(Installed());
}

// Links and junctions planted in the install folder, which players and any
// program of theirs can write, while the updater runs with administrator
// rights: no target, staged, set-aside, journal or list name that is a link,
// and no subfolder that is one, is ever written, renamed or removed through.
// The run fails and the folder, and the places the links lead to, stay as
// they were. On the host a symbolic link stands for the reparse point.
TEST_F(ApplyUpdateTest, PlantedLinksAreNeverWrittenThrough) {
  struct LinkCase {
    const char* title;
    const char* link;  // the name in the install folder that is a link
    bool to_folder;    // to the outside folder, else to the outside file
    UpdateResult result;
  };
  const LinkCase cases[] = {
      {"a target", "b.arc", false, UPDATE_E_CANNOT_WRITE},
      {"a staged file's name", "~ou2.new", false, UPDATE_E_CANNOT_WRITE},
      {"a set-aside file's name", "~ou1.old", false, UPDATE_E_CANNOT_WRITE},
      {"the journal's name", "~ou.jnl", false, UPDATE_E_CANNOT_WRITE},
      {"a subfolder", "sub", true, UPDATE_E_CANNOT_WRITE},
      {"the list's new copy", "~ou.lst", false, UPDATE_E_CANNOT_WRITE},
  };
  const std::string outside_bytes = "a system file";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const LinkCase& c = cases[i];
    SCOPED_TRACE(std::string("a link as ") + c.title);
    InstallSite site(CaseName(i));
    const std::vector<FileSpec> before =
        Installed() + std::vector<FileSpec>{{"a.arc", "old a", kLocked}} +
        (std::string(c.link) == "b.arc" ? std::vector<FileSpec>{} : std::vector<FileSpec>{{"b.arc", "old b"}});
    site.Prepare(before);
    ScratchDir outside(CaseName(i) + "_outside");
    ASSERT_TRUE(WriteFileBytes(outside.File("victim.dll"), outside_bytes));
    const std::string target = c.to_folder ? outside.path() : outside.File("victim.dll");
    ASSERT_EQ(symlink(NativePath(target).c_str(), NativePath(site.File(c.link)).c_str()), 0);
    ASSERT_EQ(FileAttributes(site.File(c.link)) & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);

    std::string package = PackageBuilder()
                              .AddEntry("a.arc", kA)
                              .AddEntry("b.arc", kB)
                              .AddEntry("c.arc", kC)
                              .AddEntry("sub\\x.arc", "x")
                              .Build();
    if (std::string(c.link) != "sub") package = ThreeEntries();
    EXPECT_EQ(site.Run(package), c.result);
    EXPECT_TRUE(SameBytes(ReadFileBytes(outside.File("victim.dll")), outside_bytes)) << "written through";
    EXPECT_EQ(FileAttributes(outside.File("victim.dll")) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(FileExists(outside.File("x.arc"))) << "written through the linked folder";
    EXPECT_EQ(FileAttributes(site.File(c.link)) & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT)
        << "the link itself was moved or removed";
    if (c.result == UPDATE_E_CANNOT_WRITE) {
      for (const FileSpec& file : before) {
        if (file.name == "uninst.lst" || NamesFolder(file.name)) continue;
        EXPECT_TRUE(SameBytes(ReadFileBytes(site.File(file.name)), file.bytes)) << file.name;
      }
      EXPECT_FALSE(FileExists(site.File("c.arc")));
    }
    EXPECT_EQ(ReadFileBytes(site.File("uninst.lst")), kOldList);
  }
}

#ifndef _WIN32
// What a standard user can plant in a game folder that every user may write,
// for the elevated updater to find: a journal of the kind updaters kept in
// the folder (each state) naming a file through a linked folder, the game's
// program, a save game and the list, with set-aside files holding a payload;
// a player's own file under one of the updater's names; and, after a run was
// stopped with its record in the registry, the folder changed beneath it. No
// file outside the folder changes, no player file is changed or removed, and
// the list gains no name; the run refuses (0x80000003).
TEST_F(ApplyUpdateTest, PlantedStatesChangeNothing) {
  struct PlantedCase {
    const char* title;
    const char* journal_file;  // a journal in the folder under this name, or null
    uint32_t journal_state;
    bool record;               // a record in the registry, as a stopped run leaves it
    uint32_t record_state;
    uint8_t step, set_aside;   // the record's first entry
    std::vector<FileSpec> planted;
  };
  const std::vector<FileSpec> payloads = {{"~ou0.old", "payload 0"}, {"~ou1.old", "payload 1"},
                                          {"~ou2.old", "payload 2"}, {"~ou3.old", "payload 3"}};
  const std::vector<PlantedCase> cases = {
      {"a journal while staging", JOURNAL_NAME, 1, false, 0, 0, 0, payloads},
      {"a journal while swapping", JOURNAL_NAME, 2, false, 0, 0, 0, payloads},
      {"a journal once committed", JOURNAL_NAME, 3, false, 0, 0, 0, payloads},
      {"a journal in capitals", "~OU.JNL", 2, false, 0, 0, 0, payloads},
      {"a player's file named like a journal", "~Ou.Jnl", 0, false, 0, 0, 0, {}},
      {"a player's file named like a staged file", nullptr, 0, false, 0, 0, 0, {{"~OU0.NEW", "mine"}}},
      {"a record while staging, payloads planted since", nullptr, 0, true, RUN_STAGING, STEP_UNTOUCHED, 0,
       payloads},
      {"a record while swapping through a folder linked since", nullptr, 0, true, RUN_SWAPPING, STEP_MOVING_IN, 1,
       payloads},
      {"a record setting aside, a payload planted since", nullptr, 0, true, RUN_SWAPPING, STEP_SETTING_ASIDE, 1,
       payloads},
  };
  const char* const kNames[] = {"sub\\victim.dll", "save\\slot1.sav", "uninst.lst", "Orvale.exe"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const PlantedCase& c = cases[i];
    SCOPED_TRACE(c.title);
    InstallSite site(CaseName(i));
    ScratchDir outside(CaseName(i) + "_outside");
    ASSERT_TRUE(WriteFileBytes(outside.File("victim.dll"), "a system file"));
    const std::vector<FileSpec> before =
        Installed() + std::vector<FileSpec>{{"save\\"}, {"save\\slot1.sav", "my progress"}, {"Orvale.exe", "game"}} +
        c.planted;
    site.Prepare(before);
    ASSERT_EQ(symlink(NativePath(outside.path()).c_str(), NativePath(site.File("sub")).c_str()), 0);
    if (c.journal_file) {
      // The journal's layout: mark, state, count, then 16 names of 16 bytes.
      std::string journal = std::string("OrvUpd1") + '\0' + LittleEndian32(c.journal_state) + LittleEndian32(4);
      std::string names;
      for (const char* name : kNames) names += std::string(name) + std::string(16 - strlen(name), '\0');
      names.resize(16 * 16, '\0');
      ASSERT_TRUE(WriteFileBytes(site.File(c.journal_file), journal + names));
    }
    if (c.record) {
      RunRecord record;
      PackFileEntry directory[4] = {};
      for (int n = 0; n < 4; ++n) memcpy(directory[n].name, kNames[n], strlen(kNames[n]));
      StartRecord(&record, FullPath(site.folder()).c_str(), directory, 4);
      record.state = c.record_state;
      for (int n = 0; n < 4; ++n) {
        record.steps[n] = c.step;
        record.set_aside[n] = c.set_aside;
      }
      standin::SetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, REG_BINARY, &record, sizeof record);
    }
    const std::vector<FileSpec> planted_files =
        c.journal_file ? std::vector<FileSpec>{{c.journal_file, ReadFileBytes(site.File(c.journal_file))}}
                       : std::vector<FileSpec>{};
    EXPECT_EQ(site.Run(ThreeEntries()), UPDATE_E_CANNOT_WRITE);
    EXPECT_EQ(ReadFileBytes(outside.File("victim.dll")), "a system file") << "written outside the folder";
    EXPECT_FALSE(FileExists(outside.File("~ou0.new")));
    // Everything as it was: the player's files, the planted ones, the list.
    site.Expect(before + planted_files);
    ForgetRunRecord();
    unlink(NativePath(site.File("sub")).c_str());
  }
}
#endif

// Two entries that name one file in two letter cases, as Windows reads
// them: the later one sets aside what the earlier one put there. When a
// third cannot be swapped in (a folder holds its name), everything is put
// back last first, and the player's file is the one that stays.
TEST_F(ApplyUpdateTest, OneFileNamedTwoWaysIsPutBackWhole) {
  InstallSite site(CaseName(0));
  const std::vector<FileSpec> before =
      Installed() + std::vector<FileSpec>{{"d.arc", "the player's d", kLocked}, {"e.arc\\"}};
  site.Prepare(before);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("d.arc", kA).AddEntry("D.ARC", kB).AddEntry("e.arc", kC).Build()),
            UPDATE_E_CANNOT_WRITE);
  site.Expect(before);
}

#ifndef _WIN32
// The listing of the run's own names fails half-way, after a name that is
// not one of them: that is no answer, and nothing is written.
TEST_F(ApplyUpdateTest, OwnNamesListingThatFailsHalfWayWritesNothing) {
  InstallSite site(CaseName(0));
  const std::vector<FileSpec> before = Installed() + std::vector<FileSpec>{{"~output.dat", "mine"}};
  site.Prepare(before);
  site.WriteExecutable(ThreeEntries());
  standin::ResetCallCounts();
  standin::InjectFailure(standin::CALL_FIND_FILE, 2);
  EXPECT_EQ(site.RunWritten(), UPDATE_E_CANNOT_WRITE);
  site.Expect(before);
}
#endif

#ifndef _WIN32
// A record names the folder its run worked in. Left by a run in another
// folder (the game moved since), it is finished there first, then the run
// installs here; left for a folder that is gone, it is dropped.
TEST_F(ApplyUpdateTest, RecordOfAnotherFolderIsFinishedThere) {
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  ScratchDir other(CaseName(0) + "_other");
  // The other folder as a run left it: d.arc set aside, its new file moved in.
  ASSERT_TRUE(WriteFileBytes(other.File("d.arc"), "new d"));
  ASSERT_TRUE(WriteFileBytes(other.File("~ou0.old"), "old d"));
  RunRecord record;
  PackFileEntry directory[1] = {};
  memcpy(directory[0].name, "d.arc", 5);
  StartRecord(&record, FullPath(other.path()).c_str(), directory, 1);
  record.state = RUN_SWAPPING;
  record.steps[0] = STEP_DONE;
  record.set_aside[0] = 1;
  standin::SetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, REG_BINARY, &record, sizeof record);
  EXPECT_EQ(site.Run(ThreeEntries()), RESULT_OK);
  EXPECT_EQ(ReadFileBytes(other.File("d.arc")), "old d") << "the other folder's run is not put back";
  EXPECT_FALSE(FileExists(other.File("~ou0.old")));
  EXPECT_FALSE(FileExists(other.File("~ou0.new")));
  site.Expect(InstalledWithoutList() + ThreeWritten() + std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});

  StartRecord(&record, (FullPath(other.path()) + "\\gone").c_str(), directory, 1);
  record.state = RUN_COMMITTED;
  standin::SetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, REG_BINARY, &record, sizeof record);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("e.arc", "e").Build()), RESULT_OK);
  std::string left;
  EXPECT_FALSE(standin::GetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, &left));

  // A value this updater did not write is not acted on, and stays.
  standin::SetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, REG_BINARY, "OrvRun1", 8);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("f.arc", "f").Build()), UPDATE_E_CANNOT_WRITE);
  EXPECT_FALSE(FileExists(site.File("f.arc")));
  EXPECT_TRUE(standin::GetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, &left));
}
#endif

// Before anything is written, the entries must fit on the folder's volume:
// one byte short refuses the update with nothing written; exactly enough
// installs. A free-space query that fails tells nothing, and the run goes on.
TEST_F(ApplyUpdateTest, NotEnoughFreeSpaceWritesNothing) {
  const uint64_t needed = kA.size() + kB.size() + kC.size();
  InstallSite site(CaseName(0));
  site.Prepare(Installed());
  site.WriteExecutable(ThreeEntries());
  standin::SetFreeDiskSpace(needed - 1);
  standin::ResetCallCounts();
  EXPECT_EQ(site.RunWritten(), UPDATE_E_CANNOT_WRITE);
  EXPECT_EQ(standin::CallCount(standin::CALL_CREATE_FILE), 2u) << "only the executable and the folder opened";
  site.Expect(Installed());

  standin::SetFreeDiskSpace(needed);
  EXPECT_EQ(site.RunWritten(), RESULT_OK);
  site.Expect(InstalledWithoutList() + ThreeWritten() + std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});

  InstallSite again(CaseName(1));
  again.Prepare(Installed());
  again.WriteExecutable(ThreeEntries());
  standin::SetFreeDiskSpace(0);
  standin::InjectFailure(standin::CALL_GET_DISK_FREE_SPACE, 1);
  EXPECT_EQ(again.RunWritten(), RESULT_OK);
}

// On a Windows of another language the platform reads names in its own ANSI
// code page: under code page 1252 the trail byte 5C of "ソ" is a backslash,
// so "ソ.arc" would be written as ".arc" in a folder "ƒ" (were there one) and
// listed as "ソ.arc". Such a name is refused before anything is written,
// even where that folder exists; "データ.arc", whose bytes read as plain
// letters there, installs under its bytes.
TEST_F(ApplyUpdateTest, NamesThatTheAnsiCodePageSplitsElsewhereWriteNothing) {
  const std::vector<FileSpec> before = Installed() + std::vector<FileSpec>{{"a.arc", "old a", kArchive}, {"\x83\\", ""}};
  InstallSite site(CaseName(0));
  site.Prepare(before);
  standin::SetAnsiCodePage(1252);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("a.arc", kA).AddEntry("\x83\x5C.arc", kB).Build()),
            UPDATE_E_CANNOT_WRITE);
  site.Expect(before);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("a.arc", kA).AddEntry("\x83\x7C\x81\x5B\x83\x59.arc", kB).Build()),
            UPDATE_E_CANNOT_WRITE) << "ポーズ.arc holds a \"|\" there";
  site.Expect(before);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("\x83\x66\x81\x5B\x83\x5E.arc", kC).Build()), RESULT_OK);
  site.Expect(InstalledWithoutList() + std::vector<FileSpec>{{"a.arc", "old a", kArchive}, {"\x83\\", ""},
                                                             {"\x83\x66\x81\x5B\x83\x5E.arc", kC, kArchive},
                                                             ListAfter({"\x83\x66\x81\x5B\x83\x5E.arc"})});
  standin::SetAnsiCodePage(932);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("\x83\x5C.arc", kB).Build()), RESULT_OK) << "code page 932 reads it whole";
}

// A target whose path is exactly 259 bytes installs: the run's own files
// take no more room in the folder than the uninstall list's name.
TEST_F(ApplyUpdateTest, TargetPathOfTheLongestLengthInstalls) {
  InstallSite site(CaseName(0));
  site.UseFolderOfLength(MAX_PATH - 1 - 1 - 15);
  site.Prepare(Installed() + std::vector<FileSpec>{{"abcdefghijk.arc", "old", kLocked}});
  ASSERT_EQ((site.File("abcdefghijk.arc")).size(), MAX_PATH - 1u);
  EXPECT_EQ(site.Run(PackageBuilder().AddEntry("abcdefghijk.arc", kA).Build()), RESULT_OK);
  site.Expect(InstalledWithoutList() +
              std::vector<FileSpec>{{"abcdefghijk.arc", kA, kArchive}, ListAfter({"abcdefghijk.arc"})});
}

// Players' user names and download folders hold letters of every script. The
// updater finds and opens its own file by its UTF-16 path; through the ANSI
// form ("Zo?" where code page 932 lacks the letter) it could not.
TEST_F(ApplyUpdateTest, OwnFileInAFolderNamedInAnyScript) {
  const char* const folders[] = {"Zo\xC3\xAB", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xED\x95\x9C"};  // Zoë, ゲーム, 한
  for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
    SCOPED_TRACE(folders[i]);
    InstallSite site(CaseName(i));
    site.Prepare(Installed());
    ScratchDir downloads(CaseName(i) + "_downloads");
    const std::string host_folder = NativePath(downloads.path()) + "/" + folders[i];
    ASSERT_EQ(mkdir(host_folder.c_str(), 0777), 0);
    const std::string host_exe = host_folder + "/setup.exe";
    FILE* exe = fopen(host_exe.c_str(), "wb");
    ASSERT_NE(exe, nullptr);
    const std::string bytes = ExecutableWithPackage(ProgramImage(), ThreeEntries());
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), exe), bytes.size());
    fclose(exe);
    standin::SetModuleFileName(host_exe.c_str());

    // The ANSI form names no file there (but for the Japanese folder, which
    // code page 932 can spell).
    char ansi[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, ansi, MAX_PATH);
    HANDLE by_ansi = CreateFileA(ansi, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(by_ansi != INVALID_HANDLE_VALUE, i == 1) << ansi;
    if (by_ansi != INVALID_HANDLE_VALUE) CloseHandle(by_ansi);

    EXPECT_EQ(ApplyUpdate(site.folder().c_str()), RESULT_OK);
    site.Expect(InstalledWithoutList() + ThreeWritten() +
                std::vector<FileSpec>{ListAfter({"a.arc", "b.arc", "c.arc"})});
  }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
size_t largest_allocation = 0;
void NoteAllocation(const volatile void*, size_t size) {
  largest_allocation = std::max(largest_allocation, size);
}
void NoteRelease(const volatile void*) {}

// A corrupt size is refused by the file's size before memory is asked for:
// no allocation during the call comes near it, and no entry is read.
TEST_F(ApplyUpdateTest, CorruptSizeAsksForNoMemory) {
  static bool hooked = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteRelease) != 0;
  ASSERT_TRUE(hooked);
  for (uint32_t huge : {0xFFFFFFF0u, 0x7FFFFFF0u, 0x00100000u}) {
    SCOPED_TRACE(huge);
    InstallSite site(CaseName(huge & 0xF00000));
    site.Prepare(Installed());
    PackageBuilder p;
    p.AddEntry("a.arc", kA);
    p.AddRecord("b.arc", p.AddData(kB), huge);
    site.WriteExecutable(p.Build());
    unsigned reads_before = standin::CallCount(standin::CALL_READ_FILE);
    largest_allocation = 0;
    EXPECT_EQ(site.RunWritten(), UPDATE_E_BROKEN_PACKAGE);
    EXPECT_LE(largest_allocation, kA.size() + 4096) << "memory was asked for the corrupt entry";
    EXPECT_EQ(standin::CallCount(standin::CALL_READ_FILE) - reads_before, 3u) << "check block, header, directory";
    site.Expect(Installed());
  }
}
#endif

// Runs as its own ctest entry, under a heap whose allocations over 1 MiB fail
// (see package.cmake): an entry that lies inside the file but whose buffer
// cannot be had is refused, nothing is read into the missing buffer, and the
// entry staged before it is removed again.
TEST(ApplyUpdateHeapLimit, FailedAllocationIsABrokenPackage) {
  void* volatile probe = malloc(2u << 20);
  bool limited = probe == nullptr;
  free(probe);
  if (!limited) GTEST_SKIP() << "needs a heap that refuses 2 MiB (its own ctest entry)";

  standin::Reset();
  InstallSite site("ApplyUpdateHeapLimit");
  site.Prepare(Installed() + std::vector<FileSpec>{{"big.arc", "old big", kLocked}});
  const uint32_t big = (1u << 20) + 1;
  PackageBuilder p;
  p.AddEntry("a.arc", kA);
  p.AddRecord("big.arc", static_cast<uint32_t>(kA.size()), big);
  ASSERT_TRUE(WriteFileBytes(site.Executable(), ExecutableWithPackage(ProgramImage(), p.Build())));
  // The big entry's bytes, appended in pieces the test's own heap can hold.
  HANDLE file = CreateFileA(site.Executable().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetFilePointer(file, 0, nullptr, FILE_END);
  const std::string piece = PatternBytes(65536, 9);
  for (uint32_t done = 0; done < big; done += static_cast<uint32_t>(piece.size())) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr));
  }
  CloseHandle(file);

  unsigned reads_before = standin::CallCount(standin::CALL_READ_FILE);
  EXPECT_EQ(site.RunWritten(), UPDATE_E_BROKEN_PACKAGE);
  EXPECT_EQ(standin::CallCount(standin::CALL_READ_FILE) - reads_before, 4u) << "check block, header, directory, a";
  site.Expect(Installed() + std::vector<FileSpec>{{"big.arc", "old big", kLocked}});
}
#endif

}  // namespace
