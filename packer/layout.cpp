#include "packer/layout.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "package/entry_name.h"
#include "package/package.h"
#include "program_image/pe_image.h"

namespace packer {

const char UPDATER_PROGRAM_HINT[] = "build/windows/app/orvale_updater.exe";

namespace {

const size_t COPY_CHUNK = 1 << 20;
const char LIST_NAME[] = "uninst.lst";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The first character of a name field that code page 932 does not define, as
// its bytes in hex ("85 40", "A0"); the field must have passed the byte-class
// part of CheckEntryName.
std::string UndefinedCharacter(const char field[16]) {
  static const char HEX[] = "0123456789ABCDEF";
  for (int i = 0; i < 16 && field[i] != '\0'; ++i) {
    const unsigned char byte = static_cast<unsigned char>(field[i]);
    const bool pair = IsCodePage932LeadByte(byte) && i + 1 < 16;
    const unsigned char trail = pair ? static_cast<unsigned char>(field[i + 1]) : 0;
    if (pair ? IsCodePage932DefinedPair(byte, trail) : IsCodePage932DefinedByte(byte)) {
      i += pair ? 1 : 0;
      continue;
    }
    std::string shown = {HEX[byte >> 4], HEX[byte & 15]};
    if (pair) shown += std::string(" ") + HEX[trail >> 4] + HEX[trail & 15];
    return shown;
  }
  return "";
}

// Why CheckEntryName refuses the field, as the rest of a sentence about the
// name; "" when it accepts it.
std::string FaultText(const char field[16]) {
  switch (CheckEntryName(field)) {
    case ENTRY_NAME_OK:
      return "";
    case ENTRY_NAME_NO_NUL:
      return "has no NUL within its 16 bytes";
    case ENTRY_NAME_EMPTY:
      return "is empty";
    case ENTRY_NAME_ROOTED:
      return "starts with a backslash or a slash";
    case ENTRY_NAME_COLON:
      return "holds a colon";
    case ENTRY_NAME_EMPTY_PART:
      return "has an empty part (two separators in a row, or one at the end)";
    case ENTRY_NAME_DOTS_ONLY_PART:
      return "has a part made only of dots and spaces";
    case ENTRY_NAME_DEVICE:
      return "names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$)";
    case ENTRY_NAME_CONTROL:
      return "holds a control character (bytes 0x01 to 0x1F)";
    case ENTRY_NAME_RESERVED_CHARACTER:
      return "holds one of < > \" | ? *, which Windows refuses in a file name";
    case ENTRY_NAME_TRAILING_DOT_OR_SPACE:
      return "has a part that ends in a dot or a space, which Windows drops when it writes the file";
    case ENTRY_NAME_BROKEN_CHARACTER:
      return "has a code page 932 lead byte without a valid trail byte";
    case ENTRY_NAME_UNDEFINED_CHARACTER: {
      // Windows writes "・" or the like instead: the file would not bear the name.
      const std::string bytes = UndefinedCharacter(field);
      const bool one = bytes.size() == 2;
      return std::string(one ? "holds the byte " : "holds the bytes ") + bytes +
             ", which code page 932 does not define as a character: Windows would write another character in " +
             (one ? "its" : "their") + " place; pack the entry under another name";
    }
  }
  return "is refused";
}

std::string NameFieldOf(const std::string& cp932) {
  std::string field = cp932;
  field.resize(sizeof(PackFileEntry::name), '\0');
  return field;
}

// The name's parts between separators; the name must have passed the check.
std::vector<std::string> NameParts(const std::string& cp932) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < cp932.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(cp932[i]);
    if (IsCodePage932LeadByte(byte) && i + 1 < cp932.size()) {
      parts.back().append(cp932, i, 2);
      ++i;
    } else if (byte == '\\' || byte == '/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(byte));
    }
  }
  return parts;
}

std::string FieldName(const char field[16]) {
  size_t length = 0;
  while (length < 16 && field[length] != '\0') ++length;
  return std::string(field, length);
}

// Entry names that the update would trip over: the same file twice.
std::string DuplicateProblem(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (FoldedName(names[i]) == FoldedName(names[j])) {
        return "entries " + Quoted(Cp932ToDisplay(names[j])) + " and " + Quoted(Cp932ToDisplay(names[i])) +
               " name the same file on Windows (letter case and / against \\ do not count)";
      }
    }
  }
  return "";
}

// Whether `size` bytes of `file` from `offset` equal `other` from its start.
bool SameContent(InputFile& file, uint64_t offset, InputFile& other, uint64_t size, bool* same, std::string* error) {
  std::vector<char> ours(size < COPY_CHUNK ? static_cast<size_t>(size) : COPY_CHUNK);
  std::vector<char> theirs(ours.size());
  *same = true;
  for (uint64_t done = 0; done < size && *same;) {
    size_t want = size - done < ours.size() ? static_cast<size_t>(size - done) : ours.size();
    if (!file.ReadAt(offset + done, ours.data(), want, error) || !other.ReadAt(done, theirs.data(), want, error)) {
      return false;
    }
    *same = memcmp(ours.data(), theirs.data(), want) == 0;
    done += want;
  }
  return true;
}

bool ReadWhole(InputFile& file, uint64_t offset, size_t size, std::string* bytes, std::string* error) {
  bytes->assign(size, '\0');
  return size == 0 || file.ReadAt(offset, &(*bytes)[0], size, error);
}

// Where the entries' bytes end (at least the data area's start).
uint64_t DataEnd(const Listing& listing) {
  uint64_t end = listing.data_start;
  for (const ListedEntry& entry : listing.entries) {
    if (entry.file_offset + entry.size > end) end = entry.file_offset + entry.size;
  }
  return end;
}

// The path under `folder` that an entry's name leads to, converted for the
// platform; the parts before the last are its folders.
bool EntryPath(const std::string& folder, const std::string& cp932, std::vector<std::string>* steps,
               std::string* error) {
  steps->clear();
  std::string path = folder;
  for (const std::string& part : NameParts(cp932)) {
    std::string utf8;
    if (!Cp932ToUtf8(part, &utf8)) {
      *error = "entry name " + Quoted(Cp932ToDisplay(cp932)) + " cannot be converted from code page 932";
      return false;
    }
    path = JoinPath(path, utf8);
    steps->push_back(path);
  }
  return true;
}

// The entries of a listing whose names pass the updater's check and whose
// bytes lie in the file; false with the first that does not.
bool UsableEntries(const Listing& listing, uint64_t data_limit, std::string* error) {
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    std::string which = "entry " + std::to_string(i) + " " + Quoted(FieldToDisplay(entry.name));
    std::string fault = FaultText(entry.name);
    if (!fault.empty()) {
      *error = which + ": its name " + fault;
      return false;
    }
    if (entry.file_offset + entry.size > data_limit) {
      *error = which + " runs past the end of the file";
      return false;
    }
    names.push_back(FieldName(entry.name));
  }
  *error = DuplicateProblem(names);
  return error->empty();
}

}  // namespace

std::string WithThousands(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// ---- names

std::string Cp932ToDisplay(const std::string& cp932) {
  std::string utf8;
  if (Cp932ToUtf8(cp932, &utf8)) return utf8;
  static const char HEX[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : cp932) {
    if (c >= 0x20 && c < 0x7F) {
      shown.push_back(static_cast<char>(c));
    } else {
      shown += "\\x";
      shown.push_back(HEX[c >> 4]);
      shown.push_back(HEX[c & 15]);
    }
  }
  return shown;
}

std::string FieldToDisplay(const char field[16]) { return Cp932ToDisplay(FieldName(field)); }

std::string NameProblem(const std::string& cp932) {
  if (cp932.empty()) return "is empty";
  if (cp932.size() > 15) {
    return "is " + std::to_string(cp932.size()) + " bytes in code page 932; a name holds 1 to 15 bytes";
  }
  // A NUL inside the name would cut it short in the field.
  if (memchr(cp932.data(), '\0', cp932.size()) != nullptr) return "holds a NUL byte";
  std::string fault = FaultText(NameFieldOf(cp932).data());
  if (!fault.empty()) return fault + "; the updater would refuse it";
  // The update extends the uninstall list after writing the entries: an entry
  // of that name would replace the list first. 8.3 spelling included.
  const std::string folded = FoldedName(cp932);
  if (folded == "UNINST.LST" || folded == "UNINST~1.LST") {
    return "would replace the install folder's uninstall list, which the update is about to extend";
  }
  return "";
}

std::string FoldedName(const std::string& cp932) {
  std::string folded;
  for (size_t i = 0; i < cp932.size(); ++i) {
    unsigned char lead = static_cast<unsigned char>(cp932[i]);
    if (!IsCodePage932LeadByte(lead) || i + 1 == cp932.size()) {
      if (lead >= 'a' && lead <= 'z') lead = static_cast<unsigned char>(lead - 'a' + 'A');
      folded.push_back(lead == '/' ? '\\' : static_cast<char>(lead));
      continue;
    }
    unsigned char trail = static_cast<unsigned char>(cp932[++i]);
    if (lead == 0x82 && trail >= 0x81 && trail <= 0x9A) {
      trail = static_cast<unsigned char>(trail - 0x81 + 0x60);  // full-width a-z
    } else if (lead == 0x83 && trail >= 0xBF && trail <= 0xD6) {
      trail = static_cast<unsigned char>(trail - 0xBF + 0x9F);  // Greek
    } else if (lead == 0x84 && trail >= 0x70 && trail <= 0x7E) {
      trail = static_cast<unsigned char>(trail - 0x70 + 0x40);  // Cyrillic, up to н
    } else if (lead == 0x84 && trail >= 0x80 && trail <= 0x91) {
      trail = static_cast<unsigned char>(trail - 0x80 + 0x4F);  // Cyrillic, from о
    } else if (lead == 0xFA && trail >= 0x40 && trail <= 0x53) {
      // Small Roman numerals, and the second set of capitals: the capitals.
      lead = 0x87;
      trail = static_cast<unsigned char>(0x54 + (trail - 0x40) % 10);
    }
    folded.push_back(static_cast<char>(lead));
    folded.push_back(static_cast<char>(trail));
  }
  return folded;
}

std::string FolderOfName(const std::string& cp932) {
  std::vector<std::string> parts = NameParts(cp932);
  std::string folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder += parts[i] + "\\";
  return folder;
}

EntryArgument ParseEntryArgument(const std::string& argument) {
  EntryArgument given;
  size_t equals = argument.find('=');
  if (equals != std::string::npos) {
    given.name = argument.substr(0, equals);
    given.path = argument.substr(equals + 1);
  } else {
    given.name = BaseName(argument);
    given.path = argument;
  }
  return given;
}

// ---- the layout

bool PlanLayout(std::vector<PlannedEntry>* entries, std::string* error) {
  uint64_t data_start = DIRECTORY_OFFSET + sizeof(PackFileEntry) * entries->size();
  uint64_t offset = 0;
  for (PlannedEntry& entry : *entries) {
    std::string shown = Quoted(Cp932ToDisplay(entry.name));
    if (entry.size > ENTRY_SIZE_BOUND) {
      *error = "entry " + shown + " is " + WithThousands(entry.size) + " bytes; the updater holds an entry " +
               "whole in memory, and an entry may hold at most " + WithThousands(ENTRY_SIZE_BOUND) +
               " bytes (1 GiB): split it";
      return false;
    }
    if (data_start + offset >= ENTRY_POSITION_LIMIT) {
      *error = "entry " + shown + " would start at file offset " + std::to_string(data_start + offset) +
               "; the updater reaches only offsets below " + std::to_string(ENTRY_POSITION_LIMIT);
      return false;
    }
    entry.offset = static_cast<uint32_t>(offset);
    offset += entry.size;
  }
  return true;
}

std::string BuildDirectory(const std::vector<PlannedEntry>& entries) {
  std::string bytes(PACKAGE_SIGNATURE, sizeof(PackFileHeader::signature));
  PutU32(&bytes, static_cast<uint32_t>(entries.size()));
  for (const PlannedEntry& entry : entries) {
    bytes += NameFieldOf(entry.name);
    PutU32(&bytes, entry.offset);
    PutU32(&bytes, static_cast<uint32_t>(entry.size));
    bytes.append(sizeof(PackFileEntry::reserved), '\0');
  }
  return bytes;
}

// ---- the updater program

namespace {

// What is wrong with the program itself, whatever follows it: not a Windows
// program, one for another machine or subsystem, or an image that reaches past
// the package offset.
std::string ImageProblem(const std::string& path, const std::string& head, pe::Image* image) {
  const std::string give = "give the updater, " + std::string(UPDATER_PROGRAM_HINT);
  std::string problem;
  if (!pe::ParseImage(head, image, &problem)) {
    return path + " is not a Windows program (" + problem + "); " + give;
  }
  if (image->machine != pe::MACHINE_I386 || image->magic != pe::MAGIC_PE32) {
    char machine[8];
    snprintf(machine, sizeof machine, "0x%04X", image->machine);
    return path + " is a program for another machine (" + machine +
           (image->magic == pe::MAGIC_PE32 ? "" : ", 64-bit") + "), not a 32-bit x86 one; " + give;
  }
  if (image->subsystem != pe::SUBSYSTEM_WINDOWS_GUI) {
    return path + " is a program for another subsystem (" + std::to_string(image->subsystem) +
           ") than the Windows GUI; " + give;
  }
  if (image->end > PACKAGE_OFFSET) {
    return path + ": its image ends at offset " + std::to_string(image->end) + "; it must end at or before " +
           std::to_string(PACKAGE_OFFSET) + ", where the package starts";
  }
  return "";
}

// Why `head` (the first bytes of the file at `path`, up to 65,552 of them) and
// `file_size` are not an unpacked, unsigned updater program that the package
// can follow, as one line that says what to do; "" when they are.
std::string ProgramProblem(const std::string& path, const std::string& head, uint64_t file_size) {
  pe::Image image;
  std::string problem = ImageProblem(path, head, &image);
  if (!problem.empty()) return problem;
  if (head.size() >= DIRECTORY_OFFSET &&
      head.compare(PACKAGE_OFFSET, sizeof(PackFileHeader::signature), PACKAGE_SIGNATURE) == 0) {
    return path + " already holds a package; give the unpacked updater, " + UPDATER_PROGRAM_HINT;
  }
  if (pe::CertificateTable(image).size != 0) {
    return path + " is signed; appending the package would break the signature: pack the unsigned program, " +
           "then sign the packed file";
  }
  // Bytes after the image would end up where the padding before the package goes.
  bool only_zeros = file_size <= PACKAGE_OFFSET;
  for (uint64_t at = image.end; only_zeros && at < head.size(); ++at) only_zeros = head[at] == '\0';
  if (!only_zeros) {
    return path + " has " + std::to_string(file_size - image.end) + " bytes after its image, which ends at " +
           std::to_string(image.end) + "; give the program as the linker made it, " + UPDATER_PROGRAM_HINT;
  }
  return "";
}

// Whether the program's manifest (type 24, id 1) asks for administrator rights.
bool AsksForAdministrator(const std::string& head) {
  pe::Image image;
  std::vector<pe::Resource> resources;
  std::string problem;
  if (!pe::ParseImage(head, &image, &problem) || !pe::Resources(head, image, &resources, &problem)) {
    return false;
  }
  for (const pe::Resource& resource : resources) {
    std::vector<pe::ManifestElement> elements;
    if (resource.type != pe::RESOURCE_MANIFEST || resource.id != pe::RESOURCE_PROCESS_MANIFEST ||
        !pe::ManifestElements(resource.data, &elements, &problem)) {
      continue;
    }
    for (const pe::ManifestElement& element : elements) {
      if (element.name == "requestedExecutionLevel" &&
          pe::AttributeOf(element, "level") == "requireAdministrator") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ---- packing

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
  size_t head_size = program.size() < DIRECTORY_OFFSET ? static_cast<size_t>(program.size()) : DIRECTORY_OFFSET;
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

// ---- reading packed files

bool ReadListing(InputFile& file, Listing* listing, std::string* error) {
  *listing = Listing();
  listing->file_size = file.size();
  unsigned char header[sizeof(PackFileHeader)];
  if (file.size() < DIRECTORY_OFFSET) {
    *error = file.path() + " is " + std::to_string(listing->file_size) +
             " bytes, too short for a package header at offset " + std::to_string(PACKAGE_OFFSET);
    return false;
  }
  if (!file.ReadAt(PACKAGE_OFFSET, header, sizeof header, error)) return false;
  listing->signature_matches = memcmp(header, PACKAGE_SIGNATURE, sizeof(PackFileHeader::signature)) == 0;
  listing->entry_count = GetU32(header + 12);
  if (listing->entry_count > MAX_PACKAGE_ENTRIES) {
    *error = file.path() + " announces " + std::to_string(listing->entry_count) +
             " entries; the updater refuses more than " + std::to_string(MAX_PACKAGE_ENTRIES);
    return false;
  }
  const size_t directory_size = sizeof(PackFileEntry) * listing->entry_count;
  listing->data_start = DIRECTORY_OFFSET + directory_size;
  if (listing->data_start > file.size()) {
    *error = file.path() + ": the directory of " + std::to_string(listing->entry_count) +
             " entries runs past the end of the file";
    return false;
  }
  std::string directory;
  if (!ReadWhole(file, DIRECTORY_OFFSET, directory_size, &directory, error)) return false;
  for (uint32_t i = 0; i < listing->entry_count; ++i) {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(directory.data()) + 32 * i;
    ListedEntry entry;
    memcpy(entry.name, record, sizeof(entry.name));
    entry.offset = GetU32(record + 16);
    entry.size = GetU32(record + 20);
    entry.file_offset = listing->data_start + entry.offset;
    listing->entries.push_back(entry);
  }
  return true;
}

std::string ListingJson(const std::string& path, const Listing& listing) {
  auto text = [](const std::string& utf8) {
    std::string quoted = "\"";
    for (unsigned char c : utf8) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", c);
        quoted += escape;
      } else {
        quoted += static_cast<char>(c);
      }
    }
    return quoted + "\"";
  };
  std::string json = "{\"file\": " + text(path) + ", \"file_size\": " + std::to_string(listing.file_size) +
                     ", \"entry_count\": " + std::to_string(listing.entry_count) +
                     ", \"data_start\": " + std::to_string(listing.data_start) + ", \"entries\": [";
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    std::string hex;
    for (unsigned char c : FieldName(entry.name)) {
      char digits[4];
      snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    json += std::string(i ? ", " : "") + "{\"name\": " + text(FieldToDisplay(entry.name)) + ", \"name_cp932\": \"" +
            hex + "\", \"offset\": " + std::to_string(entry.offset) + ", \"file_offset\": " +
            std::to_string(entry.file_offset) + ", \"size\": " + std::to_string(entry.size) + "}";
  }
  return json + "]}\n";
}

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

  // The package.
  Listing listing;
  if (!ReadListing(file, &listing, &error)) {
    report.problems.push_back(error);
    return report;
  }
  report.entry_count = listing.entry_count;
  if (!listing.signature_matches) {
    report.problems.push_back(path + ": no " + Quoted(PACKAGE_SIGNATURE) + " signature at offset " +
                              std::to_string(PACKAGE_OFFSET));
  }
  if (listing.entry_count == 0) report.problems.push_back(path + ": the package holds no entries");

  // A signature made after packing lies at the end, after the entries' bytes;
  // signing puts a few zero bytes of padding before it.
  uint64_t data_limit = file.size();
  const uint64_t data_end = DataEnd(listing);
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

  std::vector<std::string> names;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& entry = listing.entries[i];
    const std::string which = path + ": entry " + std::to_string(i) + " " + Quoted(FieldToDisplay(entry.name));
    std::string fault = FaultText(entry.name);
    if (fault.empty()) {
      names.push_back(FieldName(entry.name));
      fault = NameProblem(names.back());
    }
    if (!fault.empty()) report.problems.push_back(which + ": its name " + fault);
    if (entry.file_offset >= ENTRY_POSITION_LIMIT) {
      report.problems.push_back(which + " starts at file offset " + std::to_string(entry.file_offset) +
                                "; the updater reaches only offsets below " + std::to_string(ENTRY_POSITION_LIMIT));
    } else if (entry.file_offset + entry.size > data_limit) {
      report.problems.push_back(which + " ends at file offset " + std::to_string(entry.file_offset + entry.size) +
                                ", past the end of " +
                                (data_limit == file.size() ? "the file (" + std::to_string(file.size()) + " bytes)"
                                                           : "the package, where the signature starts"));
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

bool Extract(InputFile& file, const std::string& folder, bool force, std::vector<std::string>* written,
             std::string* error) {
  written->clear();
  Listing listing;
  if (!ReadListing(file, &listing, error) || !UsableEntries(listing, file.size(), error)) return false;

  // Every target first: nothing is written unless all of them can be.
  PathKind folder_kind = KindOf(folder);
  if (folder_kind != PATH_MISSING && folder_kind != PATH_FOLDER) {
    *error = folder + " is not a folder";
    return false;
  }
  std::vector<std::vector<std::string>> paths;
  for (const ListedEntry& entry : listing.entries) {
    std::vector<std::string> steps;
    if (!EntryPath(folder, FieldName(entry.name), &steps, error)) return false;
    // Folders on the way must be real folders (not links that lead elsewhere).
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      PathKind kind = KindOf(steps[i]);
      if (kind != PATH_MISSING && kind != PATH_FOLDER) {
        *error = steps[i] + " is not a folder";
        return false;
      }
    }
    PathKind kind = KindOf(steps.back());
    if (kind == PATH_FILE && !force) {
      *error = steps.back() + " exists; give --force to replace it";
      return false;
    }
    if (kind != PATH_MISSING && kind != PATH_FILE) {
      *error = steps.back() + " exists and is not a file";
      return false;
    }
    paths.push_back(steps);
  }

  if (folder_kind == PATH_MISSING && !MakeFolder(folder, error)) return false;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const std::vector<std::string>& steps = paths[i];
    for (size_t step = 0; step + 1 < steps.size(); ++step) {
      if (KindOf(steps[step]) == PATH_MISSING && !MakeFolder(steps[step], error)) return false;
    }
    OutputFile out;
    const ListedEntry& entry = listing.entries[i];
    if (!out.Create(steps.back(), error) || !out.CopyFrom(file, entry.file_offset, entry.size, error) ||
        !out.Commit(force, error)) {
      return false;
    }
    written->push_back(steps.back());
  }
  return true;
}

bool Verify(InputFile& file, const std::string& folder, VerifyReport* report, std::string* error) {
  *report = VerifyReport();
  Listing listing;
  if (!ReadListing(file, &listing, error) || !UsableEntries(listing, file.size(), error)) return false;
  if (KindOf(folder) != PATH_FOLDER) {
    *error = folder + " is not a folder";
    return false;
  }

  // The list's lines, as the uninstaller reads them: the text ends at the
  // first NUL; a line may end in a carriage return.
  std::vector<std::string> lines;
  const std::string list_path = JoinPath(folder, LIST_NAME);
  if (KindOf(list_path) == PATH_FILE) {
    InputFile list;
    std::string text;
    if (!list.Open(list_path, error) || !ReadWhole(list, 0, static_cast<size_t>(list.size()), &text, error)) {
      return false;
    }
    report->list_found = true;
    text.resize(strnlen(text.c_str(), text.size()));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
  }

  for (const ListedEntry& entry : listing.entries) {
    const std::string name = FieldName(entry.name);
    VerifiedEntry verified = {Cp932ToDisplay(name), ENTRY_MISSING, false};
    std::vector<std::string> steps;
    if (!EntryPath(folder, name, &steps, error)) return false;
    if (KindOf(steps.back()) == PATH_FILE) {
      InputFile installed;
      bool same = false;
      if (!installed.Open(steps.back(), error)) return false;
      if (installed.size() == entry.size &&
          !SameContent(file, entry.file_offset, installed, entry.size, &same, error)) {
        return false;
      }
      verified.state = same ? ENTRY_IDENTICAL : ENTRY_DIFFERENT;
    }
    // A line of its own, or a path whose last part it is.
    for (const std::string& line : lines) {
      verified.listed = verified.listed || line == name ||
                        (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
                         line[line.size() - name.size() - 1] == '\\');
    }
    report->entries.push_back(verified);
  }
  return true;
}

}  // namespace packer
