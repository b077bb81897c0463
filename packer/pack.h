// pack: the maker's packing step.
#ifndef PACKER_PACK_H
#define PACKER_PACK_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packer/layout.h"
#include "packer/names.h"
#include "packer/platform.h"

namespace packer {

struct PackRequest {
  std::string output;
  std::string program;
  std::vector<EntryArgument> entries;
  // Called with a line that tells how far the writing has come, after every
  // PROGRESS_STEP bytes of the entries; may be empty.
  std::function<void(const std::string& line)> progress;
};

// How many bytes of entries are written between two progress lines: a pack
// of less shows none.
const uint64_t PROGRESS_STEP = uint64_t{64} << 20;

struct PackSummary {
  size_t entries = 0;
  uint64_t entry_bytes = 0;
  uint64_t output_size = 0;
  uint64_t program_size = 0;
  std::vector<std::string> warnings;  // the package is made; the maker should know these
};

// Writes program + zero padding + check block to 65536 + header + directory +
// entry data to
// request.output, through a temporary file in the output's folder that is
// renamed into place. On failure returns false with the problem in *error,
// and no output or temporary file is left behind.
bool Pack(const PackRequest& request, PackSummary* summary, std::string* error);

// ---- the steps of Pack, shared with packing from two folders (series.h)

// An entry name given in UTF-8 as it is stored: code page 932, with "/" taken
// for the "\" that Windows and the uninstall list use. False when the name
// has no exact code page 932 form.
bool StoredName(const std::string& utf8, std::string* cp932);

// Opens the updater program and reads its first bytes (up to the package's
// directory); false with the problem when it cannot be read or is no
// unpacked, unsigned updater.
bool OpenProgram(const std::string& path, InputFile* program, std::string* head, std::string* error);

// Why `output` cannot be written: a folder, or the same file as the program
// or one of the inputs; "" when it can.
std::string OutputProblem(const std::string& output, const InputFile& program,
                          const std::vector<std::unique_ptr<InputFile>>& inputs);

// How far the writing of the entries has come, over one package or several.
struct PackProgress {
  std::function<void(const std::string& line)> show;  // as in PackRequest::progress; may be empty
  uint64_t total_bytes = 0;  // of every entry to write
  uint64_t done_bytes = 0;   // written so far
  size_t total_entries = 0;
  size_t done_entries = 0;  // of the packages written before this one
};

// The program's head, zero padding up to the check block, the block, the
// header, the directory and each entry's bytes from its input, in the order
// planned; the block is written last, once a second reading of the inputs,
// on a thread of its own while they are copied, has given their values
// (PlanLayout has set the offsets). Adds the entries' bytes to *entry_bytes.
// The entries are copied in steps of PROGRESS_STEP bytes; after each step
// that ends past a multiple of it, `progress` (when given) shows how far the
// writing has come.
bool WritePackage(OutputFile* out, const std::string& head, const std::vector<PlannedEntry>& planned,
                  const std::vector<std::unique_ptr<InputFile>>& inputs, PackProgress* progress,
                  uint64_t* entry_bytes, std::string* error);

// What the maker should know of a package that is made: the subfolders it
// expects, and a program without its request for administrator rights.
std::vector<std::string> PackWarnings(const std::string& program_path, const std::string& head,
                                      const std::vector<PlannedEntry>& entries);
// The pack command: packs, showing its progress on a terminal, then prints
// the warnings and a summary line; returns the exit status.
int PackCommand(PackRequest request);

}  // namespace packer

#endif  // PACKER_PACK_H
