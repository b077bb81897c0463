// The packer's thin layer over the platform: files, folders, name conversion
// and console output. One implementation per platform (platform_posix.cpp,
// platform_win32.cpp); the layout code and the command line use nothing else of
// the operating system. Paths and names are UTF-8 throughout; the Windows
// layer converts them to UTF-16 at its calls.
#ifndef PACKER_PLATFORM_H
#define PACKER_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace packer {

// UTF-8 to code page 932 and back. False when the text is not valid UTF-8, or
// has no exact form in code page 932: the conversion back must give the same
// text, so that a yen sign never turns silently into a backslash.
bool Utf8ToCp932(const std::string& utf8, std::string* cp932);
// False when the bytes are not valid code page 932.
bool Cp932ToUtf8(const std::string& cp932, std::string* utf8);

enum PathKind { PATH_MISSING, PATH_FILE, PATH_FOLDER, PATH_OTHER };
// What `path` names, without following a final symbolic link or junction
// (such a link is PATH_OTHER).
PathKind KindOf(const std::string& path);
// Creates one folder; its parent must exist.
bool MakeFolder(const std::string& path, std::string* error);
// Removes the file `path`; false when it cannot.
bool RemoveFile(const std::string& path);
// The folder that holds `path`: the part before its last separator, or "."
// when there is none.
std::string FolderOfPath(const std::string& path);
// `folder` and `name` joined with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The last part of a path, after its last separator.
std::string BaseName(const std::string& path);

// A folder held open from Open until Close or the object's end, so that what
// is made in it lands in it even if another program renames or replaces the
// folder's path meanwhile. On Linux each name is resolved from the folder's
// descriptor and a symbolic link is refused anywhere; on Windows the folder is
// opened as itself, a junction or other reparse point is refused, and it is
// held without delete sharing, so that it cannot be renamed or replaced until
// it is closed. The names given to its members are single parts, never paths.
class HeldFolder {
 public:
  HeldFolder();
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The folder `path`; with `make`, made first when it is missing. "PATH is
  // not a folder" for a file, a link or a junction.
  bool Open(const std::string& path, bool make, std::string* error);
  // The subfolder `name` of `parent`, which must stay open while this one is.
  bool Open(HeldFolder& parent, const std::string& name, bool make, std::string* error);
  // Closes the folder; when Open made it, removes it too, which succeeds only
  // when it is empty again. False when the folder made is still there. Until
  // then, or until the object goes (which keeps it), an interruption removes
  // a folder made here once its temporary files are gone, if it is empty.
  bool CloseAndUnmake();
  // Whether Open made the folder.
  bool made() const { return made_; }
  const std::string& path() const { return path_; }
  // The path of the member `name`, for messages.
  std::string PathOf(const std::string& name) const;

  // What the member `name` is, without following a link.
  PathKind KindOf(const std::string& name) const;
  // Renames the member `from` to `to`, never over an existing `to`.
  bool Rename(const std::string& from, const std::string& to, std::string* error);
  // Renames the file `name` to a new free name beside it, given in `aside`.
  bool SetAside(const std::string& name, std::string* aside, std::string* error);
  // Removes the file `name`.
  bool Remove(const std::string& name);
  // Removes the empty subfolder `name`, which must not be held open.
  bool RemoveFolder(const std::string& name);
  // Moves the member `name` into the folder `to` as `to_name`, never over an
  // existing one; a file or a link, moved as itself.
  bool MoveTo(const std::string& name, HeldFolder& to, const std::string& to_name, std::string* error);
  // Makes the renames done in the folder so far last through a power cut
  // where the system allows it.
  void Flush();

 private:
  friend class OutputFile;
  intptr_t handle_;
  bool made_;
  int made_slot_;  // among the folders an interruption removes; -1 for none
  HeldFolder* parent_;
  std::string name_;  // in the parent; "" for a folder opened by its path
  std::string path_;
};

// For tests: `hook` is called with the folder's path each time a HeldFolder
// has opened one, before anything is made in it. Null calls nothing.
void SetFolderOpenedHook(void (*hook)(const std::string& path, void* context), void* context);
// For tests: `hook` is called before each HeldFolder::MoveTo, with its number
// from 1; when it returns false the move fails as an I/O error would.
void SetMoveHook(bool (*hook)(int number, void* context), void* context);
// For tests: `hook` is called with the path just before InputFile::OpenListed
// opens it.
void SetOpenListedHook(void (*hook)(const std::string& path, void* context), void* context);

// What tells one file from another on its volume: the device and inode on
// Linux, the volume serial number and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
};

// The identity of what `path` names, following links; false when it cannot
// be had (nothing there).
bool IdentityOf(const std::string& path, FileIdentity* identity);

// A regular file opened for reading, closed when the object goes.
class InputFile {
 public:
  friend class OutputFile;
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False with the reason ("cannot read PATH: ...") when the file cannot be
  // opened or is not a regular file.
  bool Open(const std::string& path, std::string* error);
  // The file that a walk of its folder listed (ListFolder) with this size and
  // identity, opened without following a link (or, on Windows, a reparse
  // point): "PATH is not the file ... listed" when what is there now is a
  // link or another file, or has another size, so that a file swapped after
  // the walk is never read in its place.
  bool OpenListed(const std::string& path, uint64_t size, const FileIdentity& identity, std::string* error);
  const std::string& path() const { return path_; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // Reads exactly `count` bytes at `offset`; a file that has become shorter is
  // an error.
  bool ReadAt(uint64_t offset, void* buffer, size_t count, std::string* error);
  // True when the file still has the size it had when it was opened.
  bool KeptItsSize(std::string* error);
  // Whether `path` names this same file.
  bool IsSameFileAs(const std::string& path) const;
  const FileIdentity& identity() const { return identity_; }

 private:
  intptr_t handle_;
  uint64_t size_;
  FileIdentity identity_;
  std::string path_;
};

// A file written under a temporary name in its folder, then flushed to disk
// and renamed over `path` by Commit (or, in a HeldFolder, by Finish and
// Place). Without that, and when the packer is interrupted, the temporary
// file is removed: no half-written file is left. Any number may wait at once,
// finished or still being written.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(const std::string& path, std::string* error);
  // A new temporary file in `folder`, which must stay open while this object
  // lives, to become its member `name` through Finish and Place.
  bool Create(HeldFolder& folder, const std::string& name, std::string* error);
  bool Write(const void* data, size_t count, std::string* error);
  // Writes over `count` bytes already written, from `offset`; what is
  // written next still goes at the end.
  bool WriteAt(uint64_t offset, const void* data, size_t count, std::string* error);
  // Appends `size` bytes of `input` from `offset`; where the platform can,
  // without a copy through this process.
  bool CopyFrom(InputFile& input, uint64_t offset, uint64_t size, std::string* error);
  // Flushes the file to disk and closes it, still under its temporary name;
  // true at once when it is finished already.
  bool Finish(std::string* error);
  // Finishes the file and renames it to `path`. `replace`: an existing file
  // of that name is replaced; else it is an error.
  bool Commit(bool replace, std::string* error);
  // For a file in a HeldFolder, finished: renames it to its name, which must
  // be free.
  bool Place(std::string* error);
  // Closes the file and removes the temporary one; false when it could not
  // be removed.
  bool Discard();
  // The path it is to have.
  const std::string& path() const { return path_; }
  // The path its messages name, when it is to be moved elsewhere later.
  void ShowAs(const std::string& path) { path_ = path; }

 private:
  // Closes the file, which stays under its temporary name (Windows).
  void CloseHandleOnly();

  intptr_t handle_;
  HeldFolder* folder_;  // null for a file made by its path
  int slot_;            // its place among the files an interruption removes; -1 for none
  std::string path_;
  std::string name_;
  std::string temporary_;  // relative to folder_ when there is one
};

// While one lives, an interruption waits until it is gone, so that a group
// of renames is done or undone whole before the packer ends.
class InterruptionsWait {
 public:
  InterruptionsWait();
  ~InterruptionsWait();
  InterruptionsWait(const InterruptionsWait&) = delete;
  InterruptionsWait& operator=(const InterruptionsWait&) = delete;
};

// Called once at the start: from then on an interruption (Ctrl+C, a closed
// console, SIGINT, SIGTERM, SIGHUP) ends the packer with a non-zero status,
// and its temporary output (every OutputFile not yet committed or placed) is
// removed first, so that "pack && sign" never goes on to sign.
void HandleInterruptions();

// Text in UTF-8 to standard output or standard error, shown as such in a
// console.
void PrintOut(const std::string& text);
void PrintError(const std::string& text);

// Whether standard error is a terminal (a console on Windows), where a
// progress line can be rewritten in place.
bool ErrorIsTerminal();

}  // namespace packer

// ---- folders walked (diff, pack --from)

#include <vector>

namespace packer {

struct FolderItem {
  std::string name;  // UTF-8 on Windows; on Linux the bytes the file system holds
  PathKind kind;     // a link or junction is PATH_OTHER: never followed
  uint64_t size;     // PATH_FILE: the size as listed
  FileIdentity identity;  // PATH_FILE: the file as listed
};
// What a folder holds, without "." and "..", in no particular order. False
// with the reason when it cannot be read.
bool ListFolder(const std::string& path, std::vector<FolderItem>* items, std::string* error);

}  // namespace packer

#endif  // PACKER_PLATFORM_H
