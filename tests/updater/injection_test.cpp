// Every platform call of an update made to fail in turn, every read and write
// cut short, and the process stopped dead at every call: a failed update
// changes nothing, a finished one leaves every file new, and nothing in
// between is ever left for the player. Whatever a stop leaves behind, the
// next run finishes, and then the game is fully updated with no file of the
// run's own left.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "package/package.h"
#include "fileio/holder_wait.h"
#include "package/run_record.h"
#include "platform/standin_controls.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"

namespace {

const DWORD kLocked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
// Longer than any short transfer below, like every other transfer of the run.
const std::string kOldList = std::string("old.arc\nreadme.txt\n") + '\0';
const std::string kUpdatedList = std::string("old.arc\nreadme.txt\na.arc\nb.arc\nc.arc\n") + '\0';

struct Entry {
  std::string name;
  std::string data;
  bool existed;  // installed before, read-only and hidden, with other bytes
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {"a.arc", PatternBytes(4501, 1), false},
      {"b.arc", PatternBytes(961, 2), true},
      {"c.arc", PatternBytes(12337, 3), false},
  };
  return entries;
}
const std::string kOldB = "old b.arc";
const std::string kD = PatternBytes(777, 4);

// The state of the run's record in the registry: 1 while staging, 2 while
// swapping, 3 once every target is new; 0 for no record.
unsigned RecordState() {
  std::string record;
  if (!standin::GetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, &record)) return 0;
  return record.size() == sizeof(RunRecord) ? reinterpret_cast<const RunRecord*>(record.data())->state : 99;
}
bool RecordSaysCommitted() { return RecordState() == RUN_COMMITTED; }

// What a failing call was doing, and so what the run must answer.
enum Role {
  ROLE_PACKAGE,  // reading the package: 0x80000001, nothing changed
  ROLE_WRITE,    // staging, swapping: 0x80000003, nothing changed
  ROLE_RECORD,   // a step of the record: 0x80000003; the run stops where it
                 // is, and the record left tells the next run how to finish
  ROLE_LIST,     // the uninstall list: 0x80000004, every file new
  ROLE_EITHER,   // a query whose failure the run may survive: any whole outcome
};

// The calls of one clean update of Entries() into a folder holding b.arc,
// kind by kind, in the order they are made. The failure cases rest on this
// order; CleanRunMakesTheListedCalls checks it.
std::map<standin::Call, std::vector<Role>> CallRoles() {
  const Role P = ROLE_PACKAGE, W = ROLE_WRITE, R = ROLE_RECORD, L = ROLE_LIST, E = ROLE_EITHER;
  std::map<standin::Call, std::vector<Role>> roles;
  roles[standin::CALL_GET_MODULE_FILE_NAME] = {P};
  // The executable, the install folder held, three staged files, the list,
  // its new copy.
  roles[standin::CALL_CREATE_FILE] = {P, W, W, W, W, L, L};
  roles[standin::CALL_GET_FILE_SIZE] = {P, L};
  // The check block (the header follows it), then entry by entry.
  roles[standin::CALL_SET_FILE_POINTER] = {P, P, P, P};
  // The check block, the header, the directory, three entries, the list.
  roles[standin::CALL_READ_FILE] = {P, P, P, P, P, P, L};
  // Three entries, the list; each flushed.
  roles[standin::CALL_WRITE_FILE] = {W, W, W, L};
  roles[standin::CALL_FLUSH_FILE_BUFFERS] = {W, W, W, L};
  // a in; b aside, b in; c in; the new list over the old.
  roles[standin::CALL_MOVE_FILE] = {W, W, W, W, L};
  // The install folder; per entry the target (a failed query of a target
  // that is not there reads the same) and the staged file; b's set-aside
  // file and the list's new copy before their removal; the list.
  roles[standin::CALL_GET_FILE_ATTRIBUTES] = {W, E, W, E, W, E, W, E, E, L};
  roles[standin::CALL_GET_FILE_INFORMATION] = {W};
  // The key, the record of a stopped run looked for.
  roles[standin::CALL_REG_OPEN_KEY] = {W};
  roles[standin::CALL_REG_QUERY_VALUE] = {W};
  // Staging, swapping, a in, b aside, b in, c in, committed; each flushed,
  // and the removal flushed (its failure leaves a record the next run
  // finishes again, with nothing left to do).
  roles[standin::CALL_REG_SET_VALUE] = {W, R, R, R, R, R, R};
  roles[standin::CALL_REG_FLUSH_KEY] = {W, R, R, R, R, R, R, E};
  roles[standin::CALL_REG_DELETE_VALUE] = {E};
  // That none of the run's own names exists: a listing that fails is no answer.
  roles[standin::CALL_FIND_FILE] = {W};
  roles[standin::CALL_GET_DISK_FREE_SPACE] = {E};
  // b's old file made writable and removed once every target is new.
  roles[standin::CALL_SET_FILE_ATTRIBUTES] = {E};
  roles[standin::CALL_DELETE_FILE] = {E};
  return roles;
}

const char* CallName(standin::Call call) {
  switch (call) {
    case standin::CALL_CREATE_FILE: return "CreateFile";
    case standin::CALL_READ_FILE: return "ReadFile";
    case standin::CALL_WRITE_FILE: return "WriteFile";
    case standin::CALL_SET_FILE_POINTER: return "SetFilePointer";
    case standin::CALL_GET_FILE_SIZE: return "GetFileSize";
    case standin::CALL_SET_FILE_ATTRIBUTES: return "SetFileAttributesA";
    case standin::CALL_GET_MODULE_FILE_NAME: return "GetModuleFileName";
    case standin::CALL_FLUSH_FILE_BUFFERS: return "FlushFileBuffers";
    case standin::CALL_MOVE_FILE: return "MoveFileExA";
    case standin::CALL_DELETE_FILE: return "DeleteFileA";
    case standin::CALL_GET_FILE_ATTRIBUTES: return "GetFileAttributesA";
    case standin::CALL_GET_DISK_FREE_SPACE: return "GetDiskFreeSpaceExA";
    case standin::CALL_FIND_FILE: return "FindFirstFileA";
    case standin::CALL_GET_FILE_INFORMATION: return "GetFileInformationByHandle";
    case standin::CALL_REG_OPEN_KEY: return "RegCreateKeyExA";
    case standin::CALL_REG_QUERY_VALUE: return "RegQueryValueExA";
    case standin::CALL_REG_SET_VALUE: return "RegSetValueExA";
    case standin::CALL_REG_FLUSH_KEY: return "RegFlushKey";
    case standin::CALL_REG_DELETE_VALUE: return "RegDeleteValueA";
    default: return "another call";
  }
}

bool RunStoppedAt(const std::string& folder, unsigned nth);

// How the folder looks: every target as before, every target new, or neither.
enum FolderState { FOLDER_AS_BEFORE, FOLDER_ALL_NEW, FOLDER_MIXED };

class InjectedFailure : public ::testing::Test {
 protected:
  InjectedFailure() : exe_dir_("injection_exe"), folder_("injection") {}

  void SetUp() override {
    PackageBuilder builder;
    for (const Entry& entry : Entries()) builder.AddEntry(entry.name, entry.data);
    ASSERT_TRUE(WriteFileBytes(Exe(), ExecutableWithPackage("", builder.Build())));
    ASSERT_TRUE(WriteFileBytes(OtherExe(), ExecutableWithPackage("", PackageBuilder().AddEntry("x.dat", kD).Build())));
  }

  std::string Exe() const { return exe_dir_.File("updater.exe"); }
  // Another updater, which installs x.dat only.
  std::string OtherExe() const { return exe_dir_.File("other.exe"); }
  std::string File(const std::string& name) const { return folder_.File(name); }

  // The install folder as the player has it before the update, and the
  // stand-in with its counters and injections cleared.
  void Prepare() {
    standin::Reset();
    // The registry outlives a run stopped dead in a child process.
    const std::string registry = NativePath(exe_dir_.File("registry.bin"));
    unlink(registry.c_str());
    standin::KeepRegistryIn(registry);
    standin::SetModuleFileName(Exe().c_str());
    for (const std::string& name : FolderNames()) {
      MakeWritable(File(name));
      DeleteFileA(File(name).c_str());
    }
    ASSERT_TRUE(WriteFileBytes(File("uninst.lst"), kOldList));
    for (const Entry& entry : Entries()) {
      if (!entry.existed) continue;
      ASSERT_TRUE(WriteFileBytes(File(entry.name), kOldB));
      ASSERT_TRUE(SetFileAttributesA(File(entry.name).c_str(), kLocked));
    }
    standin::ResetCallCounts();
  }

  // The names in the install folder, sorted.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(NativePath(folder_.path()), error)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether the targets are all as before, all new, or a mix; a target cut
  // short, or with other bytes, counts as a mix.
  FolderState Targets() const {
    bool all_old = true, all_new = true;
    for (const Entry& entry : Entries()) {
      bool exists = false;
      const std::string bytes = ReadFileBytes(File(entry.name), &exists);
      const DWORD attributes = FileAttributes(File(entry.name));
      const bool is_new = exists && bytes == entry.data && !(attributes & kLocked);
      const bool is_old = entry.existed ? exists && bytes == kOldB && (attributes & kLocked) == kLocked : !exists;
      all_new = all_new && is_new;
      all_old = all_old && is_old;
    }
    return all_old ? FOLDER_AS_BEFORE : all_new ? FOLDER_ALL_NEW : FOLDER_MIXED;
  }

  // Only the player's files and the targets: nothing of the run's own.
  ::testing::AssertionResult NothingOfOurs(bool with_d = false) const {
    std::vector<std::string> expected = {"uninst.lst"};
    if (with_d) expected.push_back("x.dat");
    for (const Entry& entry : Entries()) {
      if (entry.existed || Targets() == FOLDER_ALL_NEW) expected.push_back(entry.name);
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> found = FolderNames();
    if (found == expected) return ::testing::AssertionSuccess();
    std::string listing;
    for (const std::string& name : found) listing += " " + name;
    return ::testing::AssertionFailure() << "the folder holds" << listing;
  }

  // After a stop: whether the next run leaves every target new, finishing the
  // stopped run forwards, or puts back what the stopped run began with, which
  // was new when `began_new`. Without a record the folder is whole either way.
  bool EndsNew(bool began_new = false) {
    if (RecordState() != 0) return began_new || RecordSaysCommitted();
    EXPECT_NE(Targets(), FOLDER_MIXED) << "a mix with no record to finish it";
    EXPECT_TRUE(NothingOfOurs());
    return Targets() == FOLDER_ALL_NEW;
  }

  // Another updater (x.dat only) after whatever a stopped run left: it first
  // finishes the stopped run the way that was going, backwards unless every
  // target was new, so the folder holds either the old files or the new ones,
  // with x.dat, and the list names what is new.
  void RunOtherAndExpectFinished(bool committed) {
    standin::ResetCallCounts();
    standin::SetModuleFileName(OtherExe().c_str());
    EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK) << "the other updater";
    standin::SetModuleFileName(Exe().c_str());
    EXPECT_EQ(Targets(), committed ? FOLDER_ALL_NEW : FOLDER_AS_BEFORE) << "after the other updater";
    EXPECT_EQ(ReadFileBytes(File("x.dat")), kD);
    const std::string list = ReadFileBytes(File("uninst.lst"));
    const std::string base = (committed ? kUpdatedList : kOldList);
    EXPECT_EQ(list, base.substr(0, base.size() - 1) + "x.dat\n" + '\0') << "after the other updater";
    EXPECT_TRUE(NothingOfOurs(true)) << "after the other updater";
    // Its file and line go again, so that the next run meets the folder the
    // finishing left.
    MakeWritable(File("x.dat"));
    DeleteFileA(File("x.dat").c_str());
    ASSERT_TRUE(WriteFileBytes(File("uninst.lst"), base));
  }

  // A normal run after whatever the one before left: the game ends fully
  // updated, the list whole, nothing of ours left.
  void RunAgainAndExpectUpdated() {
    standin::ResetCallCounts();
    EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK) << "the next run";
    EXPECT_EQ(Targets(), FOLDER_ALL_NEW) << "after the next run";
    EXPECT_EQ(ReadFileBytes(File("uninst.lst")), kUpdatedList) << "after the next run";
    EXPECT_TRUE(NothingOfOurs()) << "after the next run";
  }

  // Runs one update with the failure armed and checks its outcome.
  void RunWithFailure(const std::string& title, standin::Call call, unsigned nth, DWORD short_count,
                      bool fail_after_short, Role role) {
    SCOPED_TRACE(title);
    Prepare();
    standin::InjectShortTransfer(call, nth, short_count, fail_after_short);
    const UpdateResult result = ApplyUpdate(folder_.path().c_str());
    EXPECT_EQ(standin::OpenFileCount(), 0u) << "a handle was left open";
    const FolderState targets = Targets();
    const std::string list = ReadFileBytes(File("uninst.lst"));
    EXPECT_TRUE(list == kOldList || list == kUpdatedList) << "the list was damaged";
    if (role == ROLE_RECORD && RecordState() != 0) {
      // Stopped where the record could not follow: the next run finishes.
      EXPECT_EQ(result, UPDATE_E_CANNOT_WRITE);
      EXPECT_EQ(list, kOldList);
      RunAgainAndExpectUpdated();
      return;
    }
    EXPECT_NE(targets, FOLDER_MIXED) << "old and new files mixed";
    switch (role) {
      case ROLE_PACKAGE:
      case ROLE_WRITE:
      case ROLE_RECORD:
        EXPECT_EQ(result, role == ROLE_PACKAGE ? UPDATE_E_BROKEN_PACKAGE : UPDATE_E_CANNOT_WRITE);
        break;
      case ROLE_LIST:
        EXPECT_EQ(result, UPDATE_E_UNINSTALL_LIST);
        break;
      case ROLE_EITHER:
        break;
    }
    // The answer tells the folder's state.
    if (result == RESULT_OK || result == UPDATE_E_UNINSTALL_LIST) {
      EXPECT_EQ(targets, FOLDER_ALL_NEW);
      EXPECT_EQ(list, result == RESULT_OK ? kUpdatedList : kOldList);
    } else {
      EXPECT_EQ(targets, FOLDER_AS_BEFORE);
      EXPECT_EQ(list, kOldList);
    }
    // A removal of our own files (or the query before it) that fails once
    // every target is new leaves them, with the record, to the next run;
    // anything else leaves nothing.
    if (role == ROLE_EITHER && !NothingOfOurs()) {
      EXPECT_NE(RecordState(), 0u) << "files of ours left without a record";
    } else {
      EXPECT_TRUE(NothingOfOurs());
    }
    RunAgainAndExpectUpdated();
  }

  // The calls of a clean run, kind by kind, and all of them together.
  void CleanRun(unsigned (&calls)[standin::CALL_COUNT_OF_KINDS], unsigned* total = nullptr) {
    Prepare();
    ASSERT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK);
    if (total) *total = standin::TotalCallCount();
    for (int kind = 0; kind < standin::CALL_COUNT_OF_KINDS; ++kind) {
      calls[kind] = standin::CallCount(static_cast<standin::Call>(kind));
    }
    ASSERT_EQ(Targets(), FOLDER_ALL_NEW);
    ASSERT_EQ(ReadFileBytes(File("uninst.lst")), kUpdatedList);
    ASSERT_TRUE(NothingOfOurs());
  }

  // Stops a run at each call in turn until the stop leaves what `left` looks
  // for; the folder and the record are then as that stop left them.
  template <typename Look>
  bool StopWhere(Look left) {
    unsigned calls[standin::CALL_COUNT_OF_KINDS];
    unsigned total = 0;
    CleanRun(calls, &total);
    for (unsigned n = 1; n <= total; ++n) {
      Prepare();
      if (!RunStoppedAt(folder_.path(), n)) return false;
      if (left()) return true;
    }
    return false;
  }

  ScratchDir exe_dir_;
  ScratchDir folder_;
};

// The clean update makes exactly the calls that the roles list.
TEST_F(InjectedFailure, CleanRunMakesTheListedCalls) {
  unsigned calls[standin::CALL_COUNT_OF_KINDS];
  CleanRun(calls);
  const std::map<standin::Call, std::vector<Role>> roles = CallRoles();
  for (int kind = 0; kind < standin::CALL_COUNT_OF_KINDS; ++kind) {
    const standin::Call call = static_cast<standin::Call>(kind);
    // A failed close changes nothing: the handle is gone all the same.
    if (call == standin::CALL_CLOSE_HANDLE) continue;
    const size_t listed = roles.count(call) ? roles.at(call).size() : 0;
    EXPECT_EQ(calls[kind], listed) << CallName(call);
  }
}

// Injects into each position counted in a clean run.
TEST_F(InjectedFailure, EveryCallFailsInTurn) {
  unsigned calls[standin::CALL_COUNT_OF_KINDS];
  CleanRun(calls);
  for (const auto& kind : CallRoles()) {
    ASSERT_EQ(calls[kind.first], kind.second.size()) << CallName(kind.first);
    for (unsigned n = 1; n <= kind.second.size(); ++n) {
      RunWithFailure(std::string(CallName(kind.first)) + " #" + std::to_string(n) + " fails", kind.first, n,
                     UINT32_MAX, true, kind.second[n - 1]);
    }
  }
}

// A read or write that moves fewer bytes than asked counts as failed, whether
// the platform then reports success or failure.
TEST_F(InjectedFailure, EveryTransferCutShort) {
  const DWORD kShortCounts[] = {0, 1, 15};
  unsigned calls[standin::CALL_COUNT_OF_KINDS];
  CleanRun(calls);
  const std::map<standin::Call, std::vector<Role>> roles = CallRoles();
  for (standin::Call call : {standin::CALL_READ_FILE, standin::CALL_WRITE_FILE}) {
    const std::vector<Role>& kind = roles.at(call);
    ASSERT_EQ(calls[call], kind.size()) << CallName(call);
    for (unsigned n = 1; n <= kind.size(); ++n) {
      for (DWORD count : kShortCounts) {
        for (bool fail_after : {false, true}) {
          RunWithFailure(std::string(CallName(call)) + " #" + std::to_string(n) + " moves " +
                             std::to_string(count) + (fail_after ? " bytes, then fails" : " bytes"),
                         call, n, count, fail_after, kind[n - 1]);
        }
      }
    }
  }
}

// Runs ApplyUpdate in a child process that stops dead at its `nth` platform
// call, as a power cut would stop the PC; true when it did stop there.
bool RunStoppedAt(const std::string& folder, unsigned nth) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    standin::CrashAtCall(nth);
    ApplyUpdate(folder.c_str());
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == standin::kCrashExitCode;
}

// A run stopped at every call in turn, then a normal run: whatever the stop
// left, the second run finishes it. Until then the folder holds the old
// files or the new ones, or the journal that tells the next run how to
// finish; never a mix without it.
TEST_F(InjectedFailure, StoppedAtEveryCallThenRunAgain) {
  unsigned calls[standin::CALL_COUNT_OF_KINDS];
  unsigned total = 0;
  CleanRun(calls, &total);
  for (unsigned n = 1; n <= total; ++n) {
    SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " + std::to_string(total));
    Prepare();
    ASSERT_TRUE(RunStoppedAt(folder_.path(), n)) << "the run did not reach that call";
    const std::string list = ReadFileBytes(File("uninst.lst"));
    EXPECT_TRUE(list == kOldList || list == kUpdatedList) << "the list was damaged";
    RunOtherAndExpectFinished(EndsNew());
    RunAgainAndExpectUpdated();
  }
}

// The run that finishes an interrupted one may itself be stopped at any of
// its calls: a third run, of another updater, still finishes it the way it
// was going and undoes nothing twice. The first run is stopped in the middle
// of the swaps (b.arc set aside and replaced, c.arc not yet) and once every
// target is new.
TEST_F(InjectedFailure, FinishingRunStoppedAtEveryCall) {
  unsigned calls[standin::CALL_COUNT_OF_KINDS];
  unsigned total = 0;
  CleanRun(calls, &total);
  std::vector<unsigned> firsts;
  for (unsigned n = 1; n <= total && firsts.size() < 2; ++n) {
    Prepare();
    ASSERT_TRUE(RunStoppedAt(folder_.path(), n));
    const bool between_swaps = firsts.empty() && RecordState() == RUN_SWAPPING && FileExists(File("~ou1.old")) &&
                               FileExists(File("b.arc")) && FileExists(File("~ou2.new"));
    const bool committed = firsts.size() == 1 && RecordSaysCommitted() && FileExists(File("~ou1.old"));
    if (between_swaps || committed) firsts.push_back(n);
  }
  ASSERT_EQ(firsts.size(), 2u) << "no stop between the swaps, or once committed";
  for (unsigned first : firsts) {
    Prepare();
    ASSERT_TRUE(RunStoppedAt(folder_.path(), first));
    ASSERT_NE(RecordState(), 0u) << "stopped at " << first << " before the record";
    // The second run finishes the first, then installs the same files again.
    const bool first_ends_new = RecordSaysCommitted();
    const std::string first_record = [] {
      std::string record;
      standin::GetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, &record);
      return record;
    }();
    // The folder as the first stop left it, to come back to for each second stop.
    std::map<std::string, std::string> left;
    std::map<std::string, DWORD> left_attributes;
    for (const std::string& name : FolderNames()) {
      left[name] = ReadFileBytes(File(name));
      left_attributes[name] = FileAttributes(File(name));
    }
    standin::ResetCallCounts();
    ASSERT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK);
    const unsigned second_total = standin::TotalCallCount();
    for (unsigned n = 1; n <= second_total; ++n) {
      SCOPED_TRACE("first stopped at " + std::to_string(first) + ", second at " + std::to_string(n));
      standin::Reset();
      standin::KeepRegistryIn(NativePath(exe_dir_.File("registry.bin")));
      standin::SetRegistryValue(RUN_RECORD_KEY_PATH, RUN_RECORD_VALUE_NAME, REG_BINARY, first_record.data(),
                                static_cast<DWORD>(first_record.size()));
      standin::SetModuleFileName(Exe().c_str());
      for (const std::string& name : FolderNames()) {
        MakeWritable(File(name));
        DeleteFileA(File(name).c_str());
      }
      for (const auto& file : left) {
        ASSERT_TRUE(WriteFileBytes(File(file.first), file.second));
        ASSERT_TRUE(SetFileAttributesA(File(file.first).c_str(), left_attributes[file.first]));
      }
      standin::ResetCallCounts();
      if (!RunStoppedAt(folder_.path(), n)) continue;  // it finished before call n
      RunOtherAndExpectFinished(EndsNew(first_ends_new));
      RunAgainAndExpectUpdated();
    }
  }
}

}  // namespace

namespace {

void RemoveHostFile(void* path) { unlink(static_cast<std::string*>(path)->c_str()); }

// A staged file that vanishes before its swap (a virus scanner quarantined
// it) leaves the original where it is: in a live run, and when a run stopped
// between the two renames of b.arc is finished by the next.
TEST_F(InjectedFailure, StagedFileGoneBeforeItsSwapLeavesTheOriginal) {
  Prepare();
  std::string staged_b = NativePath(File("~ou1.new"));
  // Just before b.arc is set aside, its staged file goes.
  standin::SetCallHook(standin::CALL_MOVE_FILE, 2, RemoveHostFile, &staged_b);
  EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), UPDATE_E_CANNOT_WRITE);
  EXPECT_EQ(Targets(), FOLDER_AS_BEFORE);
  EXPECT_EQ(RecordState(), 0u);
  EXPECT_TRUE(NothingOfOurs());
  RunAgainAndExpectUpdated();

  ASSERT_TRUE(StopWhere([this] {
    return RecordState() == RUN_SWAPPING && FileExists(File("~ou1.old")) && !FileExists(File("b.arc"));
  })) << "no stop between b.arc set aside and swapped in";
  ASSERT_EQ(unlink(staged_b.c_str()), 0);
  RunOtherAndExpectFinished(false);
  EXPECT_EQ(ReadFileBytes(File("b.arc")), kOldB);
}

// One failure, and then the run stopped dead at each call after it (while it
// puts things back, or where it stopped itself because its record could not
// follow): another updater then finds the game whole, old or new, and the
// same update run again completes.
TEST_F(InjectedFailure, FailureThenStoppedAtEveryLaterCall) {
  struct Fault {
    standin::Call call;
    unsigned nth;
  };
  const Fault faults[] = {
      {standin::CALL_MOVE_FILE, 3},      // b.arc's new file cannot move in
      {standin::CALL_MOVE_FILE, 4},      // c.arc's cannot
      {standin::CALL_REG_SET_VALUE, 6},  // c.arc moving in cannot be recorded
      {standin::CALL_REG_FLUSH_KEY, 7},  // "committed" cannot be made durable
  };
  for (const Fault& fault : faults) {
    // Where the failure falls in the whole run: a stop before it is a plain stop.
    Prepare();
    unsigned struck = 0;
    standin::SetCallHook(
        fault.call, fault.nth, [](void* at) { *static_cast<unsigned*>(at) = standin::TotalCallCount(); }, &struck);
    standin::InjectFailure(fault.call, fault.nth);
    ApplyUpdate(folder_.path().c_str());
    const unsigned total = standin::TotalCallCount();
    ASSERT_NE(struck, 0u) << CallName(fault.call) << " #" << fault.nth << " never made";
    for (unsigned n = struck + 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(CallName(fault.call)) + " #" + std::to_string(fault.nth) + " fails, stopped at " +
                   std::to_string(n) + " of " + std::to_string(total));
      Prepare();
      standin::InjectFailure(fault.call, fault.nth);
      if (!RunStoppedAt(folder_.path(), n)) continue;  // finished before call n
      const std::string list = ReadFileBytes(File("uninst.lst"));
      EXPECT_TRUE(list == kOldList || list == kUpdatedList) << "the list was damaged";
      RunOtherAndExpectFinished(EndsNew());
      RunAgainAndExpectUpdated();
    }
  }
}

// Putting back can fail too (b.arc's original cannot move back): the run
// says so, the record stays, and the next run puts it back and installs.
TEST_F(InjectedFailure, FailedMoveBackKeepsTheRecord) {
  for (unsigned back = 5; back <= 7; ++back) {
    SCOPED_TRACE("move " + std::to_string(back) + " fails while putting back");
    Prepare();
    standin::InjectFailure(standin::CALL_MOVE_FILE, 4);  // c.arc cannot move in
    standin::InjectFailure(standin::CALL_MOVE_FILE, back);
    EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), UPDATE_E_CANNOT_WRITE);
    EXPECT_EQ(RecordState(), static_cast<unsigned>(RUN_SWAPPING)) << "what was not put back is forgotten";
    EXPECT_EQ(ReadFileBytes(File("uninst.lst")), kOldList);
    RunOtherAndExpectFinished(false);
    RunAgainAndExpectUpdated();
  }
}

// A run stopped once every target was new, whose list then cannot be
// updated (read-only): the next run keeps the record and says 0x80000004,
// installing nothing of its own; once the list can be written, a run adds
// the stopped run's names, then its own.
TEST_F(InjectedFailure, ListFailureWhileFinishingKeepsTheRecord) {
  ASSERT_TRUE(StopWhere([this] { return RecordSaysCommitted() && FileExists(File("~ou1.old")); }));
  ASSERT_TRUE(SetFileAttributesA(File("uninst.lst").c_str(), FILE_ATTRIBUTE_READONLY));
  standin::SetModuleFileName(OtherExe().c_str());
  EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), UPDATE_E_UNINSTALL_LIST);
  EXPECT_TRUE(RecordSaysCommitted()) << "the names would never reach the uninstaller";
  EXPECT_FALSE(FileExists(File("x.dat")));
  EXPECT_EQ(Targets(), FOLDER_ALL_NEW);
  ASSERT_TRUE(SetFileAttributesA(File("uninst.lst").c_str(), FILE_ATTRIBUTE_NORMAL));
  standin::SetModuleFileName(Exe().c_str());
  RunOtherAndExpectFinished(true);
}

// Virus scanners, indexers and sync tools hold each fresh file for a moment:
// the run waits for them (up to 1 s here) and installs. A file held for good
// fails the run after the wait, the game as it was; once the holder lets
// go, the next run finishes and installs.
TEST_F(InjectedFailure, FreshFilesHeldForAMomentAreWaitedFor) {
  for (DWORD held : {100u, 400u, 1000u}) {
    SCOPED_TRACE("each fresh file held for " + std::to_string(held) + " ms");
    Prepare();
    standin::HoldFreshFiles(held);
    EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK);
    EXPECT_GE(standin::SleptMilliseconds(), held);
    EXPECT_EQ(Targets(), FOLDER_ALL_NEW);
    EXPECT_EQ(ReadFileBytes(File("uninst.lst")), kUpdatedList);
    EXPECT_TRUE(NothingOfOurs());
  }
  Prepare();
  standin::HoldFreshFiles(UINT32_MAX);
  EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), UPDATE_E_CANNOT_WRITE);
  EXPECT_EQ(Targets(), FOLDER_AS_BEFORE);
  EXPECT_EQ(ReadFileBytes(File("uninst.lst")), kOldList);
  EXPECT_LE(standin::SleptMilliseconds(), 4u * HOLDER_WAIT_LIMIT_MS) << "one wait per held file";
  // The holder ends; the staged files it held are the record's to remove.
  const std::string registry = NativePath(exe_dir_.File("registry.bin"));
  standin::Reset();
  standin::KeepRegistryIn(registry);
  standin::SetModuleFileName(Exe().c_str());
  RunAgainAndExpectUpdated();
}

// Sixteen entries, the most a package holds, stopped at calls all through
// the run: the next run finishes each stop whole.
TEST_F(InjectedFailure, SixteenEntriesStoppedThenRunAgain) {
  PackageBuilder builder;
  for (int i = 0; i < 16; ++i) builder.AddEntry("e" + std::to_string(10 + i) + ".arc", PatternBytes(50 + i, i));
  ASSERT_TRUE(WriteFileBytes(Exe(), ExecutableWithPackage("", builder.Build())));
  Prepare();
  ASSERT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK);
  const unsigned total = standin::TotalCallCount();
  for (unsigned n = 1; n <= total; n += 7) {
    SCOPED_TRACE("stopped at call " + std::to_string(n) + " of " + std::to_string(total));
    Prepare();
    ASSERT_TRUE(RunStoppedAt(folder_.path(), n));
    const bool ends_new = RecordSaysCommitted();
    standin::ResetCallCounts();
    EXPECT_EQ(ApplyUpdate(folder_.path().c_str()), RESULT_OK);
    EXPECT_EQ(RecordState(), 0u);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(ReadFileBytes(File("e" + std::to_string(10 + i) + ".arc")), PatternBytes(50 + i, i)) << i;
      EXPECT_FALSE(FileExists(File(std::string("~ou") + "0123456789abcdef"[i] + ".new")));
      EXPECT_FALSE(FileExists(File(std::string("~ou") + "0123456789abcdef"[i] + ".old")));
    }
    (void)ends_new;
  }
  ASSERT_TRUE(WriteFileBytes(Exe(), ExecutableWithPackage("", [] {
    PackageBuilder three;
    for (const Entry& entry : Entries()) three.AddEntry(entry.name, entry.data);
    return three.Build();
  }())));
}

}  // namespace
