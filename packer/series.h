// pack --from: the files that changed from the old build's folder to the new
// one's, packed into one updater, or into a numbered series when they do not
// fit one.
#ifndef PACKER_SERIES_H
#define PACKER_SERIES_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "packer/diff.h"

namespace packer {

// The path of updater `number` (from 1) of a series: `output` with "_N"
// before its extension ("Update.exe" gives "Update_1.exe").
std::string SeriesPartPath(const std::string& output, size_t number);

struct SeriesRequest {
  std::string output;
  std::string program;
  std::string new_folder;
  // Called with a line that tells how far the writing has come, as
  // PackRequest::progress, over the whole series; may be empty.
  std::function<void(const std::string& line)> progress;
};

struct SeriesPart {
  std::string path;
  size_t entries = 0;
  uint64_t entry_bytes = 0;
  uint64_t output_size = 0;
};

struct SeriesSummary {
  std::vector<SeriesPart> parts;  // in the order a player runs them
  uint64_t program_size = 0;
  std::vector<std::string> warnings;  // the updaters are made; the maker should know these
};

// Packs the files of `diff` (which must have no problems and something to
// ship) from request.new_folder, one updater for each of diff.updaters, each
// as pack would make it of the same entries in the same order: request.output
// alone, or SeriesPartPath(output, 1), 2... Every file is written under a
// temporary name first; on failure none is put in place, and the problem is
// in *error.
bool PackSeries(const SeriesRequest& request, const DiffReport& diff, SeriesSummary* summary,
                std::string* error);

// The pack --from command: compares the folders, then packs the change into
// one updater or a series, showing its progress on a terminal, and prints the
// problems that stop it, or the warnings and a line per updater; returns the
// exit status.
int PackFromCommand(const std::string& old_folder, SeriesRequest request);

}  // namespace packer

#endif  // PACKER_SERIES_H
