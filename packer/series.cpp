#include "packer/series.h"

#include <string.h>

#include <map>
#include <memory>

#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/output.h"
#include "packer/pack.h"
#include "packer/platform.h"

namespace packer {

namespace {

// The folder beside the output in which the updaters are made, and through
// which they are swapped in.
std::string StagingName(const std::string& output) { return "." + BaseName(output) + ".parts"; }
// In the staging folder: an earlier updater set aside, and the mark made once
// every earlier one is set aside and the new ones are ready to go out.
const char SET_ASIDE[] = ".old";
std::string PlacingMark(const std::string& output) { return BaseName(output) + ".placing"; }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `name` is that of an updater the pack into `output` makes, of a
// series of at most `most` (or the output alone).
bool IsUpdaterName(const std::string& output, const std::string& name, size_t most) {
  if (name == BaseName(output)) return true;
  for (size_t number = 1; number <= most; ++number) {
    if (name == BaseName(SeriesPartPath(output, number))) return true;
  }
  return false;
}

// Finishes or undoes the swap of a pack into `output` that was stopped before
// it was done (killed, or the machine went down), from what its staging
// folder holds: with the mark, every new updater is moved out (the earlier
// ones are all set aside); without it, every earlier one is moved back. Then
// the staging folder goes, the mark last. *done says which, "" when there
// was nothing to do.
bool Recover(HeldFolder& folder, const std::string& output, std::string* done, std::string* error) {
  done->clear();
  const std::string staging = StagingName(output);
  const PathKind kind = folder.KindOf(staging);
  if (kind == PATH_MISSING) return true;
  HeldFolder stage;
  std::vector<FolderItem> items;
  if (kind != PATH_FOLDER || !stage.Open(folder, staging, false, error) ||
      !ListFolder(stage.path(), &items, error)) {
    *error = folder.PathOf(staging) + " is in the way: the packer makes its updaters there; " +
             (kind != PATH_FOLDER ? "remove it" : *error);
    return false;
  }
  const std::string mark = PlacingMark(output);
  bool forward = false;
  for (const FolderItem& item : items) forward = forward || (item.kind == PATH_FILE && item.name == mark);
  for (const FolderItem& item : items) {
    if (item.kind != PATH_FILE) continue;
    const bool aside = EndsWith(item.name, SET_ASIDE);
    const std::string name = aside ? item.name.substr(0, item.name.size() - strlen(SET_ASIDE)) : item.name;
    if (aside == forward || !IsUpdaterName(output, name, items.size())) continue;
    if (!stage.MoveTo(item.name, folder, name, error)) {
      *error = "an earlier pack into " + output + " was stopped while it put its updaters in place, and " +
               "finishing that failed: " + *error;
      return false;
    }
  }
  for (const FolderItem& item : items) {
    if (item.kind == PATH_FILE && item.name != mark) stage.Remove(item.name);
  }
  stage.Remove(mark);
  stage.CloseAndUnmake();
  folder.RemoveFolder(staging);
  folder.Flush();
  *done = "an earlier pack into " + output + " was stopped while it put its updaters in place: " +
          (forward ? "its updaters were put in place whole" : "the updaters there before it were put back");
  return true;
}

// A series made in a staging folder beside its output, then swapped in whole
// or not at all: every earlier updater of the same names is moved into the
// staging folder, the mark is made, each new one is moved out. A failure undoes
// what was done; a run stopped where it cannot (killed) has left, under the
// updaters' names, the earlier ones or the new ones, never a mix, and the
// staging folder, from which the next run finishes or undoes the swap.
class SeriesCommit {
 public:
  ~SeriesCommit() {
    files_.clear();
    stage_.CloseAndUnmake();
  }
  // Opens the output's folder, finishes or undoes a stopped pack (told in
  // *done), makes the staging folder.
  bool Open(const std::string& output, std::string* done, std::string* error) {
    output_ = output;
    return folder_.Open(FolderOfPath(output), false, error) && Recover(folder_, output, done, error) &&
           stage_.Open(folder_, StagingName(output), true, error);
  }
  // Finishes the file before and starts the next, for `path`: the file to
  // write, or null with the error.
  OutputFile* Start(const std::string& path, std::string* error) {
    if (!files_.empty() && !files_.back()->Finish(error)) return nullptr;
    names_.push_back(BaseName(path));
    files_.emplace_back(new OutputFile());
    if (!files_.back()->Create(stage_, names_.back(), error)) return nullptr;
    files_.back()->ShowAs(path);
    return files_.back().get();
  }
  bool Commit(std::string* error);

 private:
  // Undoes the swap up to where it came: the new updaters moved out go back
  // in, then the mark goes, then the earlier ones come back, each in reverse;
  // false when something could not be undone.
  bool Undo(size_t placed, bool marked, size_t set_aside, std::string* left);

  std::string output_;
  HeldFolder folder_;
  HeldFolder stage_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<bool> had_earlier_;
};

bool SeriesCommit::Commit(std::string* error) {
  if (!files_.empty() && !files_.back()->Finish(error)) return false;
  // An interruption waits until the series is in place or the swap undone.
  InterruptionsWait wait;
  for (const std::unique_ptr<OutputFile>& file : files_) {
    if (!file->Place(error)) {
      for (const std::string& name : names_) stage_.Remove(name);
      return false;
    }
  }
  const size_t count = names_.size();
  const std::string mark = PlacingMark(output_);
  size_t set_aside = 0, placed = 0;
  bool marked = false, ok = true;
  while (ok && set_aside < count) {
    const PathKind kind = folder_.KindOf(names_[set_aside]);
    had_earlier_.push_back(kind != PATH_MISSING);
    if (kind == PATH_FOLDER) {
      *error = "the output " + folder_.PathOf(names_[set_aside]) + " is a folder";
      ok = false;
    } else if (kind != PATH_MISSING) {
      ok = folder_.MoveTo(names_[set_aside], stage_, names_[set_aside] + SET_ASIDE, error);
    }
    if (ok) ++set_aside;
  }
  if (ok) {
    stage_.Flush();
    folder_.Flush();
    OutputFile marking;
    ok = marked = marking.Create(stage_, mark, error) && marking.Finish(error) && marking.Place(error);
    stage_.Flush();
  }
  while (ok && placed < count) {
    ok = stage_.MoveTo(names_[placed], folder_, names_[placed], error);
    if (ok) ++placed;
  }
  if (!ok) {
    std::string left;
    if (!Undo(placed, marked, set_aside, &left)) {
      // The staging folder stays, for the next run.
      *error += "; undoing it failed (" + left + "): the next pack into " + output_ + " finishes or undoes it";
      return false;
    }
    for (const std::string& name : names_) stage_.Remove(name);
    *error += "; nothing was replaced: the updaters there before are as they were";
    return false;
  }
  folder_.Flush();
  for (size_t i = 0; i < count; ++i) {
    if (had_earlier_[i]) stage_.Remove(names_[i] + SET_ASIDE);
  }
  stage_.Remove(mark);
  files_.clear();
  stage_.CloseAndUnmake();
  folder_.RemoveFolder(StagingName(output_));
  return true;
}

bool SeriesCommit::Undo(size_t placed, bool marked, size_t set_aside, std::string* left) {
  bool ok = true;
  std::string error;
  for (size_t i = placed; ok && i-- > 0;) ok = folder_.MoveTo(names_[i], stage_, names_[i], &error);
  if (ok && marked) ok = stage_.Remove(PlacingMark(output_));
  for (size_t i = set_aside; ok && i-- > 0;) {
    if (had_earlier_[i]) ok = stage_.MoveTo(names_[i] + SET_ASIDE, folder_, names_[i], &error);
  }
  if (!ok) *left = error.empty() ? "cannot remove " + stage_.PathOf(PlacingMark(output_)) : error;
  return ok;
}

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
  // No updater of the series may land on the program or on a file it packs:
  // the outputs there already, by identity, each looked up once, and each
  // input against all of them as it is opened.
  std::map<std::pair<uint64_t, uint64_t>, std::string> outputs;
  for (const std::string& path : paths) {
    const PathKind kind = KindOf(path);
    FileIdentity identity;
    if (kind == PATH_FOLDER) {
      *error = "the output " + path + " is a folder";
      return false;
    }
    if (kind != PATH_MISSING && IdentityOf(path, &identity)) outputs[{identity.volume, identity.index}] = path;
  }
  auto lands_on = [&](const InputFile& input) {
    auto found = outputs.find({input.identity().volume, input.identity().index});
    if (found == outputs.end()) return false;
    *error = "the output " + found->second + " is the same file as the input " + input.path();
    return true;
  };
  if (lands_on(program)) return false;

  SeriesCommit set;
  std::string recovered;
  if (!set.Open(request.output, &recovered, error)) return false;
  if (!recovered.empty()) summary->warnings.push_back(recovered);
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
      if (!inputs.back()->OpenListed(PathIn(request.new_folder, file.path), file.size, file.identity, error) ||
          lands_on(*inputs.back())) {
        return false;
      }
      planned.push_back({file.name, file.size, 0});
    }
    if (!PlanLayout(&planned, error)) return false;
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
  for (const std::string& warning : PackWarnings(request.program, head, all)) summary->warnings.push_back(warning);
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
