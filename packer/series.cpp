#include "packer/series.h"

#include <memory>

#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/output.h"
#include "packer/pack.h"
#include "packer/platform.h"

namespace packer {

namespace {

// Files written one after another, each an OutputFile, then renamed into
// place together by Commit: a series of updaters is made whole or not at all.
// Without a Commit, and when the packer is interrupted before Commit is done,
// every temporary file is removed.
class OutputSet {
 public:
  // Finishes the file before and starts the next, for `path`: the file to
  // write, or null with the error.
  OutputFile* Start(const std::string& path, std::string* error) {
    if (!files_.empty() && !files_.back()->Finish(error)) return nullptr;
    files_.emplace_back(new OutputFile());
    return files_.back()->Create(path, error) ? files_.back().get() : nullptr;
  }
  // Puts every file in place, replacing what is there. When one cannot be,
  // those already put in place are removed again and the rest discarded. An
  // interruption waits until the series is in place or gone.
  bool Commit(std::string* error) {
    if (!files_.empty() && !files_.back()->Finish(error)) return false;
    InterruptionsWait wait;
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!files_[i]->Commit(true, error)) {
        for (size_t j = 0; j < i; ++j) RemoveFile(files_[j]->path());
        files_.clear();
        return false;
      }
    }
    files_.clear();
    return true;
  }

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
};

}  // namespace

std::string SeriesPartPath(const std::string& output, size_t number) {
  const std::string base = BaseName(output);
  const size_t dot = base.rfind('.');
  // A name that only starts with a dot has no extension.
  const size_t at = dot == std::string::npos || dot == 0 ? output.size() : output.size() - base.size() + dot;
  return output.substr(0, at) + "_" + std::to_string(number) + output.substr(at);
}

bool PackSeries(const SeriesRequest& request, const DiffReport& diff, SeriesSummary* summary,
                std::string* error) {
  *summary = SeriesSummary();
  InputFile program;
  std::string head;
  if (!OpenProgram(request.program, &program, &head, error)) return false;
  const size_t count = diff.updaters.size();
  std::vector<std::string> paths;
  for (size_t part = 0; part < count; ++part) {
    paths.push_back(count == 1 ? request.output : SeriesPartPath(request.output, part + 1));
  }

  OutputSet set;
  std::vector<PlannedEntry> all;
  PackProgress progress;
  progress.show = request.progress;
  progress.total_bytes = diff.bytes;
  for (const std::vector<size_t>& part : diff.updaters) progress.total_entries += part.size();
  for (size_t part = 0; part < count; ++part) {
    std::vector<PlannedEntry> planned;
    std::vector<std::unique_ptr<InputFile>> inputs;
    for (size_t index : diff.updaters[part]) {
      const ChangedFile& file = diff.files[index];
      inputs.emplace_back(new InputFile());
      if (!inputs.back()->Open(PathIn(request.new_folder, file.path), error)) return false;
      if (inputs.back()->size() != file.size) {
        *error = inputs.back()->path() + " changed since it was compared: pack again";
        return false;
      }
      planned.push_back({file.name, file.size, 0});
    }
    if (!PlanLayout(&planned, error)) return false;
    // No updater of the series may land on the program or on a file it packs.
    for (const std::string& path : paths) {
      *error = OutputProblem(path, program, inputs);
      if (!error->empty()) return false;
    }
    SeriesPart made;
    made.path = paths[part];
    OutputFile* out = set.Start(made.path, error);
    if (out == nullptr || !WritePackage(out, head, planned, inputs, &progress, &made.entry_bytes, error)) {
      return false;
    }
    made.entries = planned.size();
    made.output_size = PackageDataStart(static_cast<uint32_t>(planned.size())) + made.entry_bytes;
    summary->parts.push_back(made);
    all.insert(all.end(), planned.begin(), planned.end());
  }
  if (!set.Commit(error)) return false;

  summary->program_size = program.size();
  summary->warnings = PackWarnings(request.program, head, all);
  // A player given an updater left over from another pack would install it too.
  std::vector<std::string> stale;
  if (count > 1 && KindOf(request.output) != PATH_MISSING) stale.push_back(request.output);
  for (size_t number = count == 1 ? 1 : count + 1;
       KindOf(SeriesPartPath(request.output, number)) != PATH_MISSING; ++number) {
    stale.push_back(SeriesPartPath(request.output, number));
  }
  for (const std::string& path : stale) {
    summary->warnings.push_back(path +
                                " is named like an updater of this update but is none: delete it, so that " +
                                "it is not shipped with them");
  }
  return true;
}

int PackFromCommand(const std::string& old_folder, SeriesRequest request) {
  request.progress = ShowProgress;
  DiffReport diff;
  std::string error;
  if (!DiffFolders(old_folder, request.new_folder, &diff, &error)) return Fail(error);
  if (!diff.problems.empty()) {
    for (const std::string& problem : diff.problems) Complain(problem);
    return Fail("the change from " + old_folder + " to " + request.new_folder + " cannot be shipped (" +
                Counted(diff.problems.size(), "problem", "problems") + "); nothing written");
  }
  if (diff.updaters.empty()) {
    for (const std::string& warning : diff.warnings) Complain("warning: " + warning);
    return Fail("no file of " + request.new_folder + " is new or changed against " + old_folder +
                ": nothing to pack");
  }
  SeriesSummary summary;
  if (!PackSeries(request, diff, &summary, &error)) return Fail(error);
  for (const std::string& warning : diff.warnings) Complain("warning: " + warning);
  for (const std::string& warning : summary.warnings) Complain("warning: " + warning);
  const std::string program = "updater program " + WithThousands(summary.program_size) + " bytes";
  std::vector<std::string> names;
  for (const SeriesPart& part : summary.parts) {
    names.push_back(part.path);
    Say("packed " + Counted(part.entries, "entry", "entries") + ", " + Counted(part.entry_bytes, "byte", "bytes") +
        ", into " + part.path + " (" + WithThousands(part.output_size) + " bytes)" +
        (summary.parts.size() == 1 ? "; " + program : ""));
  }
  if (summary.parts.size() > 1) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    Say("the update needs " + Counted(names.size(), "updater", "updaters") +
        ", each complete on its own; players run them in turn: " + list + "; " + program);
  }
  return EXIT_STATUS_DONE;
}

}  // namespace packer
