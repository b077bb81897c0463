#include "packer/pack.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "package/check_value.h"
#include "package/entry_name.h"
#include "package/format.h"
#include "packer/name_hazards.h"
#include "packer/output.h"
#include "packer/program.h"

namespace packer {

bool StoredName(const std::string& utf8, std::string* cp932) {
  if (!Utf8ToCp932(utf8, cp932)) return false;
  // Stored with the separator that Windows uses, so that the uninstall list gets it too.
  for (size_t i = 0; i < cp932->size(); ++i) {
    if (IsCodePage932LeadByte(static_cast<unsigned char>((*cp932)[i]))) {
      ++i;
    } else if ((*cp932)[i] == '/') {
      (*cp932)[i] = '\\';
    }
  }
  return true;
}

bool OpenProgram(const std::string& path, InputFile* program, std::string* head, std::string* error) {
  if (!program->Open(path, error)) return false;
  size_t head_size = program->size() < PACKAGE_DIRECTORY_OFFSET ? static_cast<size_t>(program->size()) : PACKAGE_DIRECTORY_OFFSET;
  if (!ReadWhole(*program, 0, head_size, head, error)) return false;
  *error = ProgramProblem(path, *head, program->size());
  return error->empty();
}

std::string OutputProblem(const std::string& output, const InputFile& program,
                          const std::vector<std::unique_ptr<InputFile>>& inputs) {
  PathKind output_kind = KindOf(output);
  if (output_kind == PATH_FOLDER) return "the output " + output + " is a folder";
  if (output_kind == PATH_MISSING) return "";
  if (program.IsSameFileAs(output)) return "the output " + output + " is the same file as the input " + program.path();
  for (const std::unique_ptr<InputFile>& input : inputs) {
    if (input->IsSameFileAs(output)) return "the output " + output + " is the same file as the input " + input->path();
  }
  return "";
}

bool WritePackage(OutputFile* out, const std::string& head, const std::vector<PlannedEntry>& planned,
                  const std::vector<std::unique_ptr<InputFile>>& inputs, PackProgress* progress,
                  uint64_t* entry_bytes, std::string* error) {
  // The check block holds every entry's value but lies before the entries:
  // the values are worked out on a thread of their own, reading the inputs
  // while they are copied (inside the kernel where it can), and the block
  // takes its place once they are known.
  std::vector<uint32_t> checks(planned.size());
  std::string check_error;
  std::atomic<bool> stopping(false);  // the copy failed: the values are not needed
  std::thread checking([&] {
    for (size_t i = 0; i < planned.size() && !stopping; ++i) {
      if (!DataCheck(*inputs[i], 0, planned[i].size, &checks[i], &check_error)) return;
    }
  });
  struct Joined {
    std::thread& thread;
    std::atomic<bool>& stopping;
    ~Joined() {
      stopping = true;
      if (thread.joinable()) thread.join();
    }
  } joined{checking, stopping};
  // The program ends before the block (OpenProgram); what follows its image is zero.
  const size_t image = head.size() < CHECK_BLOCK_OFFSET ? head.size() : CHECK_BLOCK_OFFSET;
  const std::string padding(PACKAGE_OFFSET - image, '\0');
  const std::string directory = BuildDirectory(planned);
  if (!out->Write(head.data(), image, error) || !out->Write(padding.data(), padding.size(), error) ||
      !out->Write(directory.data(), directory.size(), error)) {
    return false;
  }
  for (size_t i = 0; i < planned.size(); ++i) {
    InputFile& input = *inputs[i];
    // In steps, so that a long pack can tell how far it has come.
    for (uint64_t done = 0; done < planned[i].size;) {
      const uint64_t step = planned[i].size - done < PROGRESS_STEP ? planned[i].size - done : PROGRESS_STEP;
      if (!out->CopyFrom(input, done, step, error)) return false;
      done += step;
      *entry_bytes += step;
      if (progress == nullptr) continue;
      const uint64_t before = progress->done_bytes;
      progress->done_bytes += step;
      if (progress->show && progress->done_bytes / PROGRESS_STEP != before / PROGRESS_STEP) {
        progress->show("writing: " + WithThousands(progress->done_bytes >> 20) + " of " +
                       WithThousands(progress->total_bytes >> 20) + " MiB, entry " +
                       std::to_string(progress->done_entries + i + 1) + " of " +
                       std::to_string(progress->total_entries) + " " + Quoted(Cp932ToDisplay(planned[i].name)));
      }
    }
    // A file that changed since it was measured would not match its record.
    if (!input.KeptItsSize(error)) return false;
  }
  checking.join();
  if (!check_error.empty()) {
    *error = check_error;
    return false;
  }
  PackageCheckBlock block;
  MakeCheckBlock(BuildHead(planned), checks.data(), &block);
  if (!out->WriteAt(CHECK_BLOCK_OFFSET, &block, sizeof block, error)) return false;
  if (progress != nullptr) progress->done_entries += planned.size();
  return true;
}

std::vector<std::string> PackWarnings(const std::string& program_path, const std::string& head,
                                      const std::vector<PlannedEntry>& entries) {
  std::vector<std::string> warnings;
  // One warning a folder, at its first entry: a folder of many new files
  // would otherwise bury the other warnings.
  struct FolderSeen {
    std::string folder;
    std::u16string folded;  // as Windows compares names
    size_t first_entry;
    size_t more_entries;
  };
  std::vector<FolderSeen> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string folder = FolderOfName(entries[i].name);
    if (folder.empty()) continue;
    const std::u16string folded = FoldedName(folder);
    auto known = std::find_if(seen.begin(), seen.end(), [&](const FolderSeen& f) { return f.folded == folded; });
    if (known != seen.end()) {
      ++known->more_entries;
    } else {
      seen.push_back({folder, folded, i, 0});
    }
  }
  for (const FolderSeen& f : seen) {
    std::string warning = AlreadyShown(Cp932ToDisplay(entries[f.first_entry].name)) +
                          ": the updater creates no folders; every player's install must already have " +
                          AlreadyShown(Cp932ToDisplay(f.folder));
    if (f.more_entries > 0) warning += " (as must " + Counted(f.more_entries, "more entry", "more entries") + ")";
    warnings.push_back(warning);
  }
  // The updater asks for administrator rights through its manifest, whatever
  // the file is named. Without one (an updater built before it had one),
  // Windows guesses from the name, and not at all where a policy switches the
  // guess off; without the rights its writes under Program Files land in the
  // player's VirtualStore.
  if (!AsksForAdministrator(head)) {
    warnings.push_back(
        program_path + " has no manifest that asks for administrator rights: Windows gives them by the " +
        "file's name at best, and without them the updater's writes under Program Files go to the player's " +
        "VirtualStore while it reports success; pack an updater built with its manifest");
  }
  return warnings;
}

bool Pack(const PackRequest& request, PackSummary* summary, std::string* error) {
  *summary = PackSummary();
  if (request.entries.empty()) {
    *error = "no entries given; a package must carry at least one file";
    return false;
  }
  if (request.entries.size() > MAX_PACKAGE_ENTRIES) {
    *error = Counted(request.entries.size(), "entry", "entries") + " given; a package holds at most " +
             std::to_string(MAX_PACKAGE_ENTRIES);
    return false;
  }
  // Every name first: a wrong name is the commonest mistake and needs no I/O.
  std::vector<PlannedEntry> planned;
  std::vector<std::string> names;
  for (const EntryArgument& given : request.entries) {
    PlannedEntry entry = {"", 0, 0};
    if (!StoredName(given.name, &entry.name)) {
      *error = "entry name " + Quoted(given.name) + " " + ConversionProblem(given.name);
      return false;
    }
    std::string problem = NameProblem(entry.name);
    if (!problem.empty()) {
      *error = "entry name " + Quoted(given.name) + " " + problem;
      return false;
    }
    planned.push_back(entry);
    names.push_back(entry.name);
  }
  *error = DuplicateProblem(names);
  if (!error->empty()) return false;

  InputFile program;
  std::string head;
  if (!OpenProgram(request.program, &program, &head, error)) return false;

  std::vector<std::unique_ptr<InputFile>> inputs;
  for (size_t i = 0; i < request.entries.size(); ++i) {
    inputs.emplace_back(new InputFile());
    if (!inputs.back()->Open(request.entries[i].path, error)) return false;
    planned[i].size = inputs.back()->size();
  }
  if (!PlanLayout(&planned, error)) return false;
  *error = OutputProblem(request.output, program, inputs);
  if (!error->empty()) return false;

  OutputFile out;
  if (!out.Create(request.output, error)) return false;
  PackProgress progress;
  progress.show = request.progress;
  for (const PlannedEntry& entry : planned) progress.total_bytes += entry.size;
  progress.total_entries = planned.size();
  if (!WritePackage(&out, head, planned, inputs, &progress, &summary->entry_bytes, error)) return false;
  if (!out.Commit(true, error)) return false;

  summary->entries = planned.size();
  summary->program_size = program.size();
  summary->output_size = PackageDataStart(static_cast<uint32_t>(planned.size())) + summary->entry_bytes;
  summary->warnings = PackWarnings(request.program, head, planned);
  for (const PlannedEntry& entry : planned) {
    const std::string western = WesternProblem(entry.name);
    if (!western.empty()) summary->warnings.push_back(Cp932ToDisplay(entry.name) + ": " + western);
  }
  return true;
}

int PackCommand(PackRequest request) {
  request.progress = ShowProgress;
  PackSummary summary;
  std::string error;
  if (!Pack(request, &summary, &error)) return Fail(error);
  for (const std::string& warning : summary.warnings) Complain("warning: " + warning);
  Say("packed " + Counted(summary.entries, "entry", "entries") + ", " + Counted(summary.entry_bytes, "byte", "bytes") +
      ", into " + request.output + " (" +
      WithThousands(summary.output_size) + " bytes); updater program " + WithThousands(summary.program_size) +
      " bytes");
  return EXIT_STATUS_DONE;
}

}  // namespace packer
