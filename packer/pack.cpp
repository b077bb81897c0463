#include "packer/pack.h"

#include <memory>

#include "package/entry_name.h"
#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/program.h"

namespace packer {

bool Pack(const PackRequest& request, PackSummary* summary, std::string* error) {
  *summary = PackSummary();
  if (request.entries.empty()) {
    *error = "no entries given; a package must carry at least one file";
    return false;
  }
  if (request.entries.size() > MAX_PACKAGE_ENTRIES) {
    *error = std::to_string(request.entries.size()) + " entries given; a package holds at most " +
             std::to_string(MAX_PACKAGE_ENTRIES);
    return false;
  }
  // Every name first: a wrong name is the commonest mistake and needs no I/O.
  std::vector<PlannedEntry> planned;
  std::vector<std::string> names;
  for (const EntryArgument& given : request.entries) {
    PlannedEntry entry = {"", 0, 0};
    if (!Utf8ToCp932(given.name, &entry.name)) {
      *error = "entry name " + Quoted(given.name) + " cannot be converted to code page 932";
      return false;
    }
    // Stored with the separator that Windows uses, so that the uninstall list gets it too.
    for (size_t i = 0; i < entry.name.size(); ++i) {
      if (IsCodePage932LeadByte(static_cast<unsigned char>(entry.name[i]))) {
        ++i;
      } else if (entry.name[i] == '/') {
        entry.name[i] = '\\';
      }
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
  if (!program.Open(request.program, error)) return false;
  std::string head;
  size_t head_size = program.size() < PACKAGE_DIRECTORY_OFFSET ? static_cast<size_t>(program.size()) : PACKAGE_DIRECTORY_OFFSET;
  if (!ReadWhole(program, 0, head_size, &head, error)) return false;
  *error = ProgramProblem(request.program, head, program.size());
  if (!error->empty()) return false;

  std::vector<std::unique_ptr<InputFile>> inputs;
  for (size_t i = 0; i < request.entries.size(); ++i) {
    inputs.emplace_back(new InputFile());
    if (!inputs.back()->Open(request.entries[i].path, error)) return false;
    planned[i].size = inputs.back()->size();
  }
  if (!PlanLayout(&planned, error)) return false;

  PathKind output_kind = KindOf(request.output);
  if (output_kind == PATH_FOLDER) {
    *error = "the output " + request.output + " is a folder";
    return false;
  }
  if (output_kind != PATH_MISSING) {
    if (program.IsSameFileAs(request.output)) {
      *error = "the output " + request.output + " is the same file as the input " + request.program;
      return false;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i]->IsSameFileAs(request.output)) {
        *error = "the output " + request.output + " is the same file as the input " + request.entries[i].path;
        return false;
      }
    }
  }

  OutputFile out;
  if (!out.Create(request.output, error)) return false;
  const std::string padding(PACKAGE_OFFSET - head.size(), '\0');
  const std::string directory = BuildDirectory(planned);
  if (!out.Write(head.data(), head.size(), error) || !out.Write(padding.data(), padding.size(), error) ||
      !out.Write(directory.data(), directory.size(), error)) {
    return false;
  }
  for (size_t i = 0; i < planned.size(); ++i) {
    InputFile& input = *inputs[i];
    // A file that changed since it was measured would not match its record.
    if (!out.CopyFrom(input, 0, planned[i].size, error) || !input.KeptItsSize(error)) return false;
    summary->entry_bytes += planned[i].size;
  }
  if (!out.Commit(true, error)) return false;

  summary->entries = planned.size();
  summary->program_size = program.size();
  summary->output_size = PACKAGE_OFFSET + directory.size() + summary->entry_bytes;
  for (const PlannedEntry& entry : planned) {
    std::string folder = FolderOfName(entry.name);
    if (!folder.empty()) {
      summary->warnings.push_back(Cp932ToDisplay(entry.name) + ": the updater creates no folders; every player's " +
                                  "install must already have " + Cp932ToDisplay(folder));
    }
  }
  // The updater asks for administrator rights through its manifest, whatever
  // the file is named. Without one (an updater built before it had one),
  // Windows guesses from the name, and not at all where a policy switches the
  // guess off; without the rights its writes under Program Files land in the
  // player's VirtualStore.
  if (!AsksForAdministrator(head)) {
    summary->warnings.push_back(
        request.program + " has no manifest that asks for administrator rights: Windows gives them by the " +
        "file's name at best, and without them the updater's writes under Program Files go to the player's " +
        "VirtualStore while it reports success; pack an updater built with its manifest");
  }
  return true;
}

}  // namespace packer
