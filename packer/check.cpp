#include "packer/check.h"

#include <stdio.h>
#include <string.h>

#include "package/format.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/output.h"
#include "packer/program.h"
#include "program_image/pe_image.h"

namespace packer {

namespace {

// Signing pads the file with zero bytes to a multiple of 8 before it appends
// the certificate table.
const uint64_t SIGNING_ALIGNMENT = 8;

// The certificate table as Windows reads it: one WIN_CERTIFICATE, its length
// (header included) filling the table up to the next multiple of 8, revision
// 2.0, an Authenticode (PKCS #7 signed data) signature.
const uint32_t CERTIFICATE_HEADER_SIZE = 8;
const uint16_t CERTIFICATE_REVISION = 0x0200;
const uint16_t CERTIFICATE_TYPE_PKCS_SIGNED_DATA = 0x0002;

// Why the table of `size` bytes at `address` is not one well-formed
// certificate, as the rest of a sentence; "" when it is.
std::string CertificateFault(InputFile& file, uint32_t address, uint32_t size, std::string* error) {
  if (size < CERTIFICATE_HEADER_SIZE) return "it is shorter than a certificate's header";
  unsigned char header[CERTIFICATE_HEADER_SIZE];
  if (!file.ReadAt(address, header, sizeof header, error)) return "";
  const uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
  const uint16_t revision = static_cast<uint16_t>(header[4] | header[5] << 8);
  const uint16_t type = static_cast<uint16_t>(header[6] | header[7] << 8);
  const uint64_t padded = (uint64_t{length} + SIGNING_ALIGNMENT - 1) / SIGNING_ALIGNMENT * SIGNING_ALIGNMENT;
  if (length < CERTIFICATE_HEADER_SIZE || length > size) {
    return "its certificate's length (" + std::to_string(length) + ") does not fit the table";
  }
  if (padded != size) {
    return "its certificate (" + Counted(length, "byte", "bytes") + ") does not fill the table: " +
           "Windows reads one certificate there";
  }
  char text[64];
  if (revision != CERTIFICATE_REVISION) {
    snprintf(text, sizeof text, "its certificate's revision is 0x%04X, not 0x%04X", revision, CERTIFICATE_REVISION);
    return text;
  }
  if (type != CERTIFICATE_TYPE_PKCS_SIGNED_DATA) {
    snprintf(text, sizeof text, "its certificate's type is %u, not an Authenticode signature (%u)", type,
             CERTIFICATE_TYPE_PKCS_SIGNED_DATA);
    return text;
  }
  return "";
}

std::string EntryWhich(const PackedFile& packed, size_t index) {
  return "entry " + std::to_string(index) + " " + Quoted(FieldToDisplay(packed.entries[index].name));
}

// Whether `size` bytes of `file` from `offset` are all zero.
bool AllZero(InputFile& file, uint64_t offset, size_t size, bool* zero, std::string* error) {
  std::string bytes;
  if (!ReadWhole(file, offset, size, &bytes, error)) return false;
  *zero = bytes.find_first_not_of('\0') == std::string::npos;
  return true;
}

// The number of records that follow the announced ones and continue their
// layout, when the bytes after the last entry are exactly those records and
// their data: the entry count was lowered, and every entry is read that many
// records too early. 0 when they are not.
uint32_t HiddenRecords(InputFile& file, const PackedFile& packed, uint64_t data_end, uint64_t content_end,
                       std::string* error) {
  const uint32_t count = packed.entry_count;
  uint64_t available = (file.size() - PACKAGE_DIRECTORY_OFFSET) / sizeof(PackFileEntry);
  const uint32_t room = MAX_PACKAGE_ENTRIES - count;
  const uint32_t more = available - count < room ? static_cast<uint32_t>(available - count) : room;
  std::vector<PackFileEntry> records(more);
  if (more == 0 || !file.ReadAt(PackageDataStart(count), records.data(), more * sizeof(PackFileEntry), error)) {
    return 0;
  }
  uint64_t end = data_end - packed.data_start;
  for (uint32_t k = 1; k <= more; ++k) {
    const PackFileEntry& record = records[k - 1];
    if (record.offset != end || record.name[0] == '\0') return 0;
    end += record.size;
    if (PackageDataStart(count + k) + end == content_end) return k;
  }
  return 0;
}

// What the packer never writes: entries that are not back to back from the
// data area's start, bytes after the last one other than a code signature at
// the end, a signature anywhere else.
void LayoutProblems(InputFile& file, const PackedFile& packed, const pe::Directory& certificate,
                    CheckReport* report) {
  const std::string& path = packed.path;
  std::string error;
  uint64_t end = 0;  // in the data area
  for (size_t i = 0; i < packed.entries.size(); ++i) {
    const ListedEntry& entry = packed.entries[i];
    const std::string before = i == 0 ? std::string("the directory") : EntryWhich(packed, i - 1);
    if (entry.offset > end) {
      report->problems.push_back(path + ": the data area has " + Counted(entry.offset - end, "byte", "bytes") +
                                 " between the end of " + before + " and " + EntryWhich(packed, i) +
                                 " that no entry holds: the packer lays entries back to back");
    } else if (entry.offset < end) {
      report->problems.push_back(path + ": " + EntryWhich(packed, i) + " starts at offset " +
                                 std::to_string(entry.offset) + " of the data area, inside the bytes before it (" +
                                 "which end at " + std::to_string(end) + "): entries overlap, which the packer " +
                                 "never writes");
    }
    if (entry.offset + uint64_t{entry.size} > end) end = entry.offset + uint64_t{entry.size};
  }
  const uint64_t data_end = packed.data_start + end;

  // A signature made after packing lies at the end, after the entries' bytes
  // and a few zero bytes of padding.
  uint64_t content_end = file.size();
  const uint64_t signature_end = uint64_t{certificate.address} + certificate.size;
  const std::string signature = "its code signature (" + Counted(certificate.size, "byte", "bytes") + " at offset " +
                                std::to_string(certificate.address) + ")";
  // The table read as the loader reads it, wherever it lies; a header cut
  // off by the file's end is told as cut short only.
  std::string fault;
  if (certificate.size != 0 &&
      (certificate.size < CERTIFICATE_HEADER_SIZE ||
       uint64_t{certificate.address} + CERTIFICATE_HEADER_SIZE <= file.size())) {
    fault = CertificateFault(file, certificate.address, certificate.size, &error);
    if (!error.empty()) {
      report->problems.push_back(error);
      return;
    }
  }
  const std::string damaged = path + ": carries a damaged signature";
  if (!fault.empty()) {
    report->problems.push_back(path + ": " + signature + " is damaged: " + fault +
                               "; Windows would take the file for unsigned or refuse it: sign the packed file " +
                               "again");
  }
  if (certificate.size == 0) {
    report->signature = path + ": carries no code signature";
  } else if (certificate.address < PACKAGE_OFFSET) {
    report->signature = fault.empty() ? path + ": carries a code signature that does not lie at its end" : damaged;
    report->problems.push_back(path + ": " + signature + " does not lie at its end, after the package: it " +
                               "was signed before packing and no longer matches the file; pack the unsigned " +
                               "program, then sign the packed file");
  } else if (certificate.address < data_end) {
    report->signature = fault.empty() ? path + ": carries a code signature that does not lie at its end" : damaged;
    report->problems.push_back(path + ": " + signature + " starts among the entries' bytes, which end at " +
                               std::to_string(data_end) + ": it was not made for this package; sign the packed " +
                               "file again");
  } else if (signature_end > file.size()) {
    report->signature = fault.empty() ? path + ": carries a code signature cut short" : damaged;
    report->problems.push_back(path + ": " + signature + " runs past the end of the file (" +
                               std::to_string(file.size()) + " bytes): the file is cut short; the download or " +
                               "copy is incomplete");
    // Only bytes that are there are judged; signing's padding among them.
    content_end = certificate.address < file.size() ? certificate.address : file.size();
    if (content_end > data_end && content_end - data_end < SIGNING_ALIGNMENT) {
      bool zero = true;
      if (!AllZero(file, data_end, static_cast<size_t>(content_end - data_end), &zero, &error)) {
        report->problems.push_back(error);
        return;
      }
      if (zero) return;
    }
  } else if (signature_end < file.size()) {
    report->signature = fault.empty() ? path + ": carries a code signature that does not lie at its end" : damaged;
    report->problems.push_back(path + ": the file goes on " + Counted(file.size() - signature_end, "byte", "bytes") +
                               " past the end of " + signature + ", which does not cover them: the file was " +
                               "changed after signing; sign the packed file as the last step");
    content_end = certificate.address;
  } else {
    if (fault.empty()) {
      report->signature = path + ": carries a code signature at its end (" +
                          Counted(certificate.size, "byte", "bytes") + " at offset " +
                          std::to_string(certificate.address) + ")";
    } else {
      report->signature = damaged;
    }
    content_end = certificate.address;
    bool zero = true;
    const uint64_t padding = content_end - data_end;
    if (padding < SIGNING_ALIGNMENT && !AllZero(file, data_end, static_cast<size_t>(padding), &zero, &error)) {
      report->problems.push_back(error);
      return;
    }
    if (padding < SIGNING_ALIGNMENT && zero) return;
  }
  if (content_end <= data_end) return;

  const uint32_t hidden = HiddenRecords(file, packed, data_end, content_end, &error);
  if (!error.empty()) {
    report->problems.push_back(error);
  } else if (hidden > 0) {
    report->problems.push_back(
        path + ": the header announces " + Counted(packed.entry_count, "entry", "entries") + ", but the " +
        "directory holds " + std::to_string(packed.entry_count + hidden) + ": the entry count was lowered, so the updater " +
        "reads every entry " + std::to_string(hidden * sizeof(PackFileEntry)) + " bytes too early (shifted)");
  } else {
    report->problems.push_back(path + ": the file goes on " + Counted(content_end - data_end, "byte", "bytes") +
                               " past the last entry, which ends at file offset " + std::to_string(data_end) +
                               (content_end == file.size() ? "" : " (up to its code signature)") +
                               ": something was added to the packed file; pack it again");
  }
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
  // Not the pack command's advice: the file wanted here is the packed one.
  std::string problem = ImageProblem(path, head, &image, "give check the packed updater that pack wrote");
  if (!problem.empty()) {
    report.problems.push_back(problem);
  } else {
    certificate = pe::CertificateTable(image);
    // The padding before the package; a signature made before packing lies
    // there and is judged with the package, and so does the check block.
    PackageCheckBlock block;
    const bool checked = head.size() == PACKAGE_OFFSET && image.end <= CHECK_BLOCK_OFFSET &&
                         (memcpy(&block, &head[CHECK_BLOCK_OFFSET], sizeof block), CheckBlockIsPresent(block));
    const uint64_t padding_end = checked ? CHECK_BLOCK_OFFSET : head.size();
    uint64_t nonzero = 0;
    for (uint64_t at = image.end; at < padding_end; ++at) {
      bool in_certificate = at >= certificate.address && at - certificate.address < certificate.size;
      if (head[at] != '\0' && !in_certificate) ++nonzero;
    }
    if (nonzero) {
      report.problems.push_back(path + ": the padding between the image's end (" + std::to_string(image.end) +
                                ") and offset " + std::to_string(PACKAGE_OFFSET) + " holds " +
                                Counted(nonzero, "byte", "bytes") + " other than zero; pack the program again");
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
  report.check = packed.checked ? path + ": carries check values over its header, directory and entries' bytes"
                                : path + ": carries no check values (packed before the packer wrote them): " +
                                      "damage to its bytes goes unseen";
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

  // Each entry as the updater judges it on its own, then the makers' rules; a
  // file cut short is told once, at the first entry it cuts.
  std::vector<std::string> names;
  bool cut_told = false;
  for (uint32_t i = 0; i < packed.entries.size(); ++i) {
    const ListedEntry& entry = packed.entries[i];
    const std::string which = path + ": " + EntryWhich(packed, i);
    PackageVerdict verdict = EntryVerdict(packed, i);
    // An entry within the file is read, as the updater would, against its check value.
    bool intact = true;
    if (verdict.fault == PACKAGE_INSTALLS && !EntryIntact(file, packed, i, &intact, &error)) {
      report.problems.push_back(error);
      report.installs = false;
      return report;
    }
    if (!intact) {
      verdict.fault = PACKAGE_ENTRY_DAMAGED;
      // The updater stops at the first damaged entry it reads.
      if (report.installs) report.updater = verdict;
      report.installs = false;
      report.problems.push_back(path + ": " + VerdictProblem(packed, verdict));
    }
    if (verdict.fault == PACKAGE_ENTRY_CUT) {
      if (!cut_told) report.problems.push_back(path + ": " + VerdictProblem(packed, verdict));
      cut_told = true;
    } else if (verdict.fault != PACKAGE_INSTALLS) {
      if (verdict.fault != PACKAGE_ENTRY_DAMAGED) report.problems.push_back(path + ": " + VerdictProblem(packed, verdict));
    } else {
      names.push_back(FieldName(entry.name));
      const std::string fault = NameProblem(names.back());
      if (!fault.empty()) report.problems.push_back(which + ": its name " + fault);
    }
    if (entry.size > ENTRY_SIZE_BOUND) {
      report.problems.push_back(which + " is " + WithThousands(entry.size) + " bytes, more than the " +
                                WithThousands(ENTRY_SIZE_BOUND) + " an entry may hold");
    }
  }
  std::string duplicate = DuplicateProblem(names);
  if (!duplicate.empty()) report.problems.push_back(path + ": " + duplicate);
  LayoutProblems(file, packed, certificate, &report);
  return report;
}

int CheckCommand(const std::string& path) {
  InputFile file;
  std::string error;
  if (!file.Open(path, &error)) return Fail(error);
  CheckReport report = CheckPackedFile(file);
  for (const std::string& problem : report.problems) Complain(problem);
  if (!report.check.empty()) Say(report.check);
  if (!report.signature.empty()) Say(report.signature);
  if (!report.problems.empty()) return EXIT_STATUS_FAILED;
  Say(path + ": a package of " + Counted(report.entry_count, "entry", "entries") + " that the updater can install");
  return EXIT_STATUS_DONE;
}

}  // namespace packer
