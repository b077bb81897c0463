#include "fileio/file_handle.h"
#include "fileio/folder_handle.h"
#include "fileio/holder_wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#ifndef _WIN32
#include <unistd.h>

#include "platform/standin_controls.h"
#endif

namespace {

const std::string kContent = "0123456789abcdefghij";  // 20 bytes

class FileHandleTest : public ::testing::Test {
 protected:
  FileHandleTest() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  void SetUp() override {
#ifndef _WIN32
    standin::Reset();
#endif
    existing_ = dir_.File("existing.bin");
    ASSERT_TRUE(WriteFileBytes(existing_, kContent));
  }
  void TearDown() override {
#ifndef _WIN32
    EXPECT_EQ(standin::OpenFileCount(), 0u) << "a handle leaked";
#endif
  }

  // The byte at the current position, read through `file`; -1 when none is read.
  static int NextByte(FileHandle& file) {
    char byte = 0;
    return file.Read(&byte, 1) == 1 ? static_cast<unsigned char>(byte) : -1;
  }

  ScratchDir dir_;
  std::string existing_;
};

TEST_F(FileHandleTest, NewObjectIsClosedAndEveryQueryFails) {
  FileHandle file;
  file.Close();
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.Write("abcd", 4), 0u);
  EXPECT_FALSE(file.Seek(0));
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu);
}

TEST_F(FileHandleTest, CloseTwiceThenQueriesFailAndReopenWorks) {
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  file.Close();
  file.Close();
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0u);
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu);
  EXPECT_FALSE(file.Seek(0));
  // Reading and then rewriting through one object, as the uninstall list does.
  ASSERT_TRUE(file.OpenWrite(existing_.c_str()));
  EXPECT_EQ(file.Write("xyz", 3), 3u);
  file.Close();
  EXPECT_EQ(ReadFileBytes(existing_), "xyz");
}

TEST_F(FileHandleTest, OpenReadOfMissingFileFailsThenExistingOneOpens) {
  FileHandle file;
  EXPECT_FALSE(file.OpenRead(dir_.File("missing.bin").c_str()));
  EXPECT_FALSE(FileExists(dir_.File("missing.bin"))) << "OpenRead must never create";
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu) << "a failed open leaves the object closed";
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  EXPECT_EQ(file.GetSize(), kContent.size());
}

// A second open of an open object changes nothing: the held file keeps its
// position and the named file is neither created nor truncated.
TEST_F(FileHandleTest, SecondOpenOfAnOpenObjectTouchesNothing) {
  struct Case {
    const char* target;  // "" = the held file itself
    bool target_exists;
    bool write;
  };
  const Case cases[] = {
      {"other.bin", true, true},
      {"absent.bin", false, true},
      {"other.bin", true, false},
      {"", true, true},
  };
  for (const Case& c : cases) {
    std::string target = *c.target ? dir_.File(c.target) : existing_;
    if (*c.target && c.target_exists) {
      ASSERT_TRUE(WriteFileBytes(target, "keep me"));
    }
    FileHandle file;
    ASSERT_TRUE(file.OpenRead(existing_.c_str()));
    ASSERT_TRUE(file.Seek(5));
    bool opened = c.write ? file.OpenWrite(target.c_str()) : file.OpenRead(target.c_str());
    EXPECT_FALSE(opened) << target;
    EXPECT_EQ(NextByte(file), '5') << "the held file moved";
    EXPECT_EQ(file.GetSize(), kContent.size());
    file.Close();
    if (!*c.target) {
      EXPECT_EQ(ReadFileBytes(existing_), kContent);
    } else if (c.target_exists) {
      EXPECT_EQ(ReadFileBytes(target), "keep me");
    } else {
      EXPECT_FALSE(FileExists(target));
    }
  }
}

TEST_F(FileHandleTest, OpenWriteCreatesOrTruncatesWithTheArchiveAttribute) {
  FileHandle file;
  ASSERT_TRUE(file.OpenWrite(existing_.c_str()));
  EXPECT_EQ(file.GetSize(), 0u);
  file.Close();
  EXPECT_EQ(ReadFileBytes(existing_), "");

  std::string created = dir_.File("created.bin");
  ASSERT_TRUE(file.OpenWrite(created.c_str()));
  EXPECT_EQ(file.Write(kContent.data(), 20), 20u);
  file.Close();
  EXPECT_EQ(ReadFileBytes(created), kContent);
  EXPECT_TRUE(FileAttributes(created) & FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileHandleTest, OpenWriteOfReadOnlyFileFailsAndKeepsIt) {
  ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_READONLY));
  FileHandle file;
  EXPECT_FALSE(file.OpenWrite(existing_.c_str()));
  EXPECT_EQ(ReadFileBytes(existing_), kContent);
  // Lifting the attribute makes the same open work.
  ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(file.OpenWrite(existing_.c_str()));
}

// Windows refuses to replace a hidden or system file unless the new attributes
// carry those bits again, and OpenWrite asks for the archive bit only: a
// caller must reset such a file first. Wine does not enforce the rule, so only
// the host stand-in, which does, can show it.
#ifndef _WIN32
TEST_F(FileHandleTest, OpenWriteOfHiddenOrSystemFileFailsUntilReset) {
  for (DWORD kept : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                     DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(kept);
    ASSERT_TRUE(WriteFileBytes(existing_, kContent));
    ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), kept | FILE_ATTRIBUTE_ARCHIVE));
    FileHandle file;
    EXPECT_FALSE(file.OpenWrite(existing_.c_str()));
    EXPECT_EQ(ReadFileBytes(existing_), kContent);
    // The platform's own rule: giving the bits again is allowed.
    HANDLE again = CreateFileA(existing_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kept, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(file.OpenWrite(existing_.c_str()));
  }
}

// The stand-in names files as Windows does: a code page 932 trail byte 5C is
// no separator, the host holds the name in UTF-8 as Wine does, the characters
// Windows refuses are refused, and trailing dots and spaces leave the last part.
TEST_F(FileHandleTest, StandInNamesFilesAsWindowsDoes) {
  FileHandle file;
  const std::string so = dir_.File("\x83\x5C");  // ソ
  ASSERT_TRUE(file.OpenWrite(so.c_str()));
  file.Close();
  EXPECT_TRUE(std::filesystem::is_regular_file(NativePath(dir_.path()) + "/\xE3\x82\xBD"));
  for (const char* refused : {"a?b", "a*b", "a<b", "a>b", "a|b", "a\"b", "a:b", "tab\tname"}) {
    EXPECT_FALSE(file.OpenWrite(dir_.File(refused).c_str())) << refused;
  }
  ASSERT_TRUE(file.OpenWrite(dir_.File("x.arc. .").c_str()));
  file.Close();
  EXPECT_TRUE(FileExists(dir_.File("x.arc")));
  EXPECT_FALSE(file.OpenRead("C:\\Windows\\win.ini")) << "the stand-in has no drive C:";
}
#endif

// Share modes between two objects on one file.
TEST_F(FileHandleTest, ShareModesBetweenTwoHolders) {
  struct Case {
    bool first_write, second_write, second_opens;
  };
  const Case cases[] = {
      {false, false, true},  // two readers share
      {false, true, false},  // a reader refuses writers
      {true, false, false},  // a writer shares with nobody
      {true, true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(existing_, kContent));
    FileHandle first, second;
    ASSERT_TRUE(c.first_write ? first.OpenWrite(existing_.c_str()) : first.OpenRead(existing_.c_str()));
    bool opened = c.second_write ? second.OpenWrite(existing_.c_str()) : second.OpenRead(existing_.c_str());
    EXPECT_EQ(opened, c.second_opens)
        << "first write=" << c.first_write << " second write=" << c.second_write;
    if (!c.first_write && c.second_write) {
      first.Close();
      EXPECT_EQ(ReadFileBytes(existing_), kContent) << "a refused OpenWrite must not truncate";
    }
  }
}

TEST_F(FileHandleTest, ReadReturnsWhatIsLeftAndZeroAtTheEnd) {
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  char buffer[64] = {};
  EXPECT_EQ(file.Read(buffer, 0), 0u);
  ASSERT_TRUE(file.Seek(15));
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "fghij");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.GetSize(), kContent.size()) << "the size does not follow the position";
}

TEST_F(FileHandleTest, TransfersAgainstTheOpenModeFail) {
  FileHandle reader, writer;
  ASSERT_TRUE(reader.OpenRead(existing_.c_str()));
  EXPECT_EQ(reader.Write("zz", 2), 0u);
  reader.Close();
  EXPECT_EQ(ReadFileBytes(existing_), kContent);

  ASSERT_TRUE(writer.OpenWrite(dir_.File("w.bin").c_str()));
  EXPECT_EQ(writer.Write("abc", 3), 3u);
  EXPECT_EQ(writer.Write("", 0), 0u);
  ASSERT_TRUE(writer.Seek(0));
  char buffer[4];
  EXPECT_EQ(writer.Read(buffer, 3), 0u);
  writer.Close();
  EXPECT_EQ(ReadFileBytes(dir_.File("w.bin")), "abc");
}

TEST_F(FileHandleTest, SeekWithinAndBeyondTheEnd) {
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  const DWORD reachable[] = {0, 1, 19, 20, 21, 65536, 0x7FFFFFFFu};
  for (DWORD position : reachable) {
    EXPECT_TRUE(file.Seek(position)) << position;
    EXPECT_EQ(NextByte(file), position < 20 ? kContent[position] : -1) << position;
  }
  EXPECT_EQ(file.GetSize(), kContent.size());
}

// Without a high part the distance is signed 32-bit: every position from 2 GiB
// up is refused and the position stays where it was.
TEST_F(FileHandleTest, SeekAtOrPastTwoGibibytesFailsAndKeepsThePosition) {
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  const DWORD unreachable[] = {0x80000000u, 0x80000001u, 0xC0000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (DWORD position : unreachable) {
    ASSERT_TRUE(file.Seek(7));
    EXPECT_FALSE(file.Seek(position)) << std::hex << position;
    EXPECT_EQ(NextByte(file), '7') << std::hex << position;
  }
}

TEST_F(FileHandleTest, GoingOutOfScopeClosesTheFile) {
  {
    FileHandle holder;
    ASSERT_TRUE(holder.OpenWrite(existing_.c_str()));
    FileHandle blocked;
    EXPECT_FALSE(blocked.OpenWrite(existing_.c_str()));
  }
  FileHandle after;
  EXPECT_TRUE(after.OpenWrite(existing_.c_str()));
}

// OpenNew makes a file that did not exist, shared with nobody, and never
// opens or truncates an existing one; its writes reach the disk on Flush.
TEST_F(FileHandleTest, OpenNewMakesOnlyANewFile) {
  const std::string fresh = dir_.File("fresh.bin");
  FileHandle file;
  ASSERT_TRUE(file.OpenNew(fresh.c_str()));
  FileHandle other;
  EXPECT_FALSE(other.OpenRead(fresh.c_str())) << "a new file is shared with nobody";
  EXPECT_EQ(file.Write("new", 3), 3u);
  EXPECT_TRUE(file.Flush());
  file.Close();
  EXPECT_EQ(ReadFileBytes(fresh), "new");
  EXPECT_EQ(FileAttributes(fresh) & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(file.OpenNew(fresh.c_str()));
  EXPECT_FALSE(file.OpenNew(existing_.c_str()));
  EXPECT_EQ(ReadFileBytes(existing_), kContent) << "an existing file was truncated";
  ASSERT_TRUE(CreateDirectoryA(dir_.File("folder").c_str(), nullptr));
  EXPECT_FALSE(file.OpenNew(dir_.File("folder").c_str()));
  EXPECT_FALSE(file.OpenNew(dir_.File("missing\\fresh.bin").c_str())) << "no folder is made";
  // Flush needs a file open for writing.
  EXPECT_FALSE(file.Flush());
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  EXPECT_FALSE(file.Flush());
}

// OpenExclusive reads and writes an existing file that nobody else may open
// meanwhile; it fails where another holds the file, where the file is
// read-only, and where it does not exist, which it never creates.
TEST_F(FileHandleTest, OpenExclusiveHoldsAnExistingFileAlone) {
  FileHandle file;
  EXPECT_FALSE(file.OpenExclusive(dir_.File("missing.bin").c_str()));
  EXPECT_FALSE(FileExists(dir_.File("missing.bin")));
  {
    FileHandle reader;
    ASSERT_TRUE(reader.OpenRead(existing_.c_str()));
    EXPECT_FALSE(file.OpenExclusive(existing_.c_str())) << "another program reads it";
  }
  ASSERT_TRUE(file.OpenExclusive(existing_.c_str()));
  FileHandle other;
  EXPECT_FALSE(other.OpenRead(existing_.c_str()));
  char buffer[20];
  EXPECT_EQ(file.Read(buffer, 20), 20u);
  EXPECT_TRUE(file.Seek(0));
  EXPECT_EQ(file.Write("AB", 2), 2u);
  file.Close();
  EXPECT_EQ(ReadFileBytes(existing_), "AB" + kContent.substr(2));
  ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(file.OpenExclusive(existing_.c_str()));
  ASSERT_TRUE(SetFileAttributesA(existing_.c_str(), FILE_ATTRIBUTE_NORMAL));
}

// OpenReadWide opens by a UTF-16 name the file that the code page 932 name
// of the same characters names ("データ.bin"), for reading only.
TEST_F(FileHandleTest, OpenReadWideOpensByTheUtf16Name) {
  const std::string ansi = dir_.File("\x83\x66\x81\x5B\x83\x5E.bin");
  ASSERT_TRUE(WriteFileBytes(ansi, kContent));
  const std::string folder = dir_.path() + "\\";
  std::vector<WCHAR> wide(folder.begin(), folder.end());  // the scratch path is ASCII
  const unsigned name[] = {0x30C7, 0x30FC, 0x30BF, '.', 'b', 'i', 'n', 0};
  for (unsigned c : name) wide.push_back(static_cast<WCHAR>(c));
  FileHandle file;
  ASSERT_TRUE(file.OpenReadWide(wide.data()));
  EXPECT_EQ(file.GetSize(), kContent.size());
  EXPECT_EQ(file.Write("x", 1), 0u) << "opened for reading only";
  EXPECT_FALSE(file.OpenReadWide(wide.data())) << "an open object keeps its file";
  file.Close();
  wide[wide.size() - 2] = 'x';  // "データ.bix"
  EXPECT_FALSE(file.OpenReadWide(wide.data())) << "never creates";
}

#ifndef _WIN32
// The stand-in's counters show one platform call per operation.
TEST_F(FileHandleTest, EachOperationIsOnePlatformCall) {
  standin::Reset();  // count from here
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  char buffer[8];
  file.Read(buffer, 8);
  file.Seek(3);
  file.GetSize();
  file.Close();
  file.Close();
  EXPECT_EQ(standin::CallCount(standin::CALL_CREATE_FILE), 1u);
  EXPECT_EQ(standin::CallCount(standin::CALL_READ_FILE), 1u);
  EXPECT_EQ(standin::CallCount(standin::CALL_SET_FILE_POINTER), 1u);
  EXPECT_EQ(standin::CallCount(standin::CALL_GET_FILE_SIZE), 1u);
  EXPECT_EQ(standin::CallCount(standin::CALL_CLOSE_HANDLE), 1u);
}

TEST_F(FileHandleTest, FailedTransfersReportZero) {
  FileHandle file;
  ASSERT_TRUE(file.OpenRead(existing_.c_str()));
  char buffer[20];
  standin::InjectShortTransfer(standin::CALL_READ_FILE, 1, 4, true);
  EXPECT_EQ(file.Read(buffer, 20), 0u) << "bytes moved before a failure are not reported";
  standin::InjectShortTransfer(standin::CALL_READ_FILE, 1, 4, false);
  EXPECT_EQ(file.Read(buffer, 20), 4u) << "a short success is passed through";
  standin::InjectFailure(standin::CALL_GET_FILE_SIZE, 1);
  EXPECT_EQ(file.GetSize(), 0xFFFFFFFFu);
}
#endif

}  // namespace

#ifndef _WIN32
namespace {

// A held folder is the folder itself, never what a link leads to, and while
// it is held no other program renames or removes it; released, it can be.
// A link is refused whether the name says so first or only the opened
// handle does (the name swapped between the look and the open).
TEST_F(FileHandleTest, HeldFolderIsPlainAndStaysPut) {
  const std::string folder = dir_.File("sub");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  {
    FolderHandle held;
    ASSERT_TRUE(held.Hold(folder.c_str()));
    EXPECT_FALSE(held.Hold(folder.c_str())) << "an open object keeps its folder";
    EXPECT_FALSE(MoveFileExA(folder.c_str(), dir_.File("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  ASSERT_TRUE(MoveFileExA(folder.c_str(), dir_.File("moved").c_str(), 0)) << "released, it moves";

  ASSERT_EQ(symlink(NativePath(dir_.File("moved")).c_str(), NativePath(dir_.File("link")).c_str()), 0);
  FolderHandle through_link;
  EXPECT_FALSE(through_link.Hold(dir_.File("link").c_str()));
  FolderHandle file;
  EXPECT_FALSE(file.Hold(existing_.c_str())) << "a file is no folder";

  // The name looks plain when asked, and is a link by the time it is opened.
  struct Swap {
    std::string folder, link_target;
  } swap = {NativePath(dir_.File("moved")), NativePath(dir_.path()) + "/elsewhere"};
  ASSERT_TRUE(CreateDirectoryA(dir_.File("elsewhere").c_str(), nullptr));
  standin::ResetCallCounts();
  standin::SetCallHook(
      standin::CALL_CREATE_FILE, 1,
      [](void* context) {
        Swap* s = static_cast<Swap*>(context);
        rmdir(s->folder.c_str());
        symlink(s->link_target.c_str(), s->folder.c_str());
      },
      &swap);
  FolderHandle swapped;
  EXPECT_FALSE(swapped.Hold(dir_.File("moved").c_str())) << "held through a link swapped in";
  unlink(swap.folder.c_str());
  unlink(NativePath(dir_.File("link")).c_str());
}

// A held file is waited for: tried again with pauses that double, for about
// two seconds in all, then given up; a failure of any other kind is final at
// once.
TEST_F(FileHandleTest, HeldFileIsWaitedForAWhile) {
  const std::string target = dir_.File("moved.bin");
  standin::HoldElsewhere(existing_.c_str(), 700);
  EXPECT_TRUE(MoveFileWaiting(existing_.c_str(), target.c_str(), 0));
  EXPECT_GE(standin::SleptMilliseconds(), 700u);
  EXPECT_LT(standin::SleptMilliseconds(), 1500u) << "paused far longer than it was held";

  standin::Reset();
  standin::HoldElsewhere(target.c_str(), UINT32_MAX);
  EXPECT_FALSE(DeleteFileWaiting(target.c_str()));
  EXPECT_EQ(standin::SleptMilliseconds(), static_cast<uint64_t>(HOLDER_WAIT_LIMIT_MS));
  FileHandle file;
  EXPECT_FALSE(file.OpenExclusive(target.c_str()));
  EXPECT_EQ(standin::SleptMilliseconds(), 2u * HOLDER_WAIT_LIMIT_MS);

  standin::Reset();
  EXPECT_FALSE(MoveFileWaiting(dir_.File("missing.bin").c_str(), target.c_str(), 0));
  standin::InjectFailure(standin::CALL_MOVE_FILE, 1);
  EXPECT_FALSE(MoveFileWaiting(target.c_str(), existing_.c_str(), 0));
  EXPECT_EQ(standin::SleptMilliseconds(), 0u) << "waited for a failure no holder causes";
}

}  // namespace
#endif
