#include "packer/check.h"

#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/program.h"
#include "program_image/pe_image.h"

namespace packer {

namespace {

// Where the entries' bytes end (at least the data area's start).
uint64_t DataEnd(const PackedFile& packed) {
  uint64_t end = packed.data_start;
  for (const ListedEntry& entry : packed.entries) {
    if (entry.file_offset + entry.size > end) end = entry.file_offset + entry.size;
  }
  return end;
}

}  // namespace

CheckReport CheckPackedFile(InputFile& file) {
  CheckReport report;
  const std::string& path = file.path();
  std::string error;

  // The program part.
  std::string head;
  size_t head_size = file.size() < PACKAGE_OFFSET ? static_cast<size_t>(file.size()) : PACKAGE_OFFSET;
  if (!ReadWhole(file, 0, head_size, &head, &error)) {
    report.problems.push_back(error);
    return report;
  }
  pe::Image image;
  pe::Directory certificate = {0, 0};
  std::string problem = ImageProblem(path, head, &image);
  if (!problem.empty()) {
    report.problems.push_back(problem);
  } else {
    certificate = pe::CertificateTable(image);
    // The padding before the package; a signature made before packing lies
    // there and is judged below.
    uint64_t nonzero = 0;
    for (uint64_t at = image.end; at < head.size(); ++at) {
      bool in_certificate = at >= certificate.address && at - certificate.address < certificate.size;
      if (head[at] != '\0' && !in_certificate) ++nonzero;
    }
    if (nonzero) {
      report.problems.push_back(path + ": " + std::to_string(nonzero) + " bytes between the image's end (" +
                                std::to_string(image.end) + ") and offset " + std::to_string(PACKAGE_OFFSET) +
                                " are not zero");
    }
  }

  // The package, as the updater reads it and decides on it.
  PackedFile packed;
  if (!ReadPackedFile(file, &packed, &error)) {
    report.problems.push_back(error);
    return report;
  }
  report.updater = packed.updater;
  report.installs = packed.updater.fault == PACKAGE_INSTALLS;
  if (RefusesDirectory(packed.updater)) {
    report.problems.push_back(VerdictProblem(packed, packed.updater));
    return report;
  }
  report.entry_count = packed.entry_count;
  if (!packed.signature_matches) {
    report.problems.push_back(path + ": no " + Quoted(PACKAGE_SIGNATURE) + " signature at offset " +
                              std::to_string(PACKAGE_OFFSET));
  }
  if (packed.entry_count == 0) report.problems.push_back(path + ": the package holds no entries");

  // A signature made after packing lies at the end, after the entries' bytes;
  // signing puts a few zero bytes of padding before it.
  uint64_t data_limit = file.size();
  const uint64_t data_end = DataEnd(packed);
  if (certificate.size == 0) {
    report.signature = path + ": carries no code signature";
  } else if (certificate.address >= data_end && uint64_t{certificate.address} + certificate.size == file.size()) {
    report.signature = path + ": carries a code signature at its end (" + std::to_string(certificate.size) +
                       " bytes at offset " + std::to_string(certificate.address) + ")";
    data_limit = certificate.address;
  } else {
    report.signature = path + ": carries a code signature that does not lie at its end";
    report.problems.push_back(
        path + ": its code signature (" + std::to_string(certificate.size) + " bytes at offset " +
        std::to_string(certificate.address) + ") does not lie at its end, after the package: it was signed " +
        "before packing and no longer matches the file; pack the unsigned program, then sign the packed file");
  }

  // Each entry as the updater judges it, then the makers' own rules.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < packed.entries.size(); ++i) {
    const ListedEntry& entry = packed.entries[i];
    const std::string which = path + ": entry " + std::to_string(i) + " " + Quoted(FieldToDisplay(entry.name));
    const PackageVerdict verdict = EntryVerdict(packed, i);
    if (verdict.fault != PACKAGE_INSTALLS) {
      report.problems.push_back(path + ": " + VerdictProblem(packed, verdict));
    } else {
      names.push_back(FieldName(entry.name));
      const std::string fault = NameProblem(names.back());
      if (!fault.empty()) report.problems.push_back(which + ": its name " + fault);
      if (entry.file_offset + entry.size > data_limit) {
        report.problems.push_back(which + " ends at file offset " + std::to_string(entry.file_offset + entry.size) +
                                  ", past the end of the package, where the signature starts");
      }
    }
    if (entry.size > ENTRY_SIZE_BOUND) {
      report.problems.push_back(which + " is " + WithThousands(entry.size) + " bytes, more than the " +
                                WithThousands(ENTRY_SIZE_BOUND) + " an entry may hold");
    }
  }
  std::string duplicate = DuplicateProblem(names);
  if (!duplicate.empty()) report.problems.push_back(path + ": " + duplicate);
  return report;
}

}  // namespace packer
