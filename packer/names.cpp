#include "packer/names.h"

#include <string.h>

#include "package/entry_name.h"
#include "package/format.h"
#include "packer/platform.h"

namespace packer {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

const std::string OWN_FILE_NAME_PROBLEM = std::string("is one the updater gives its own files while it runs (") +
                                          JOURNAL_NAME + ", " + UNINSTALL_LIST_TEMPORARY_NAME + ", ~ou0" +
                                          STAGED_EXTENSION + ", ~ou0" + SET_ASIDE_EXTENSION +
                                          "...); pack the entry under another name";

namespace {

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

// The first short (8.3) name Windows gives a long one: the stem's first six
// characters, "~1", the extension's first three. `name` is ASCII.
std::string ShortNameOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot, 4);
  return stem.substr(0, 6) + "~1" + extension;
}

}  // namespace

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

std::string WithThousands(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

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
  const std::string field = NameFieldOf(cp932);
  std::string fault = FaultText(field.data());
  if (!fault.empty()) return fault + "; the updater would refuse it";
  if (NamesOwnFile(field.data())) return OWN_FILE_NAME_PROBLEM;
  // The update extends the uninstall list after writing the entries: an entry
  // of that name would replace the list first. 8.3 spelling included.
  const std::string folded = FoldedName(cp932);
  if (folded == FoldedName(UNINSTALL_LIST_NAME) || folded == FoldedName(ShortNameOf(UNINSTALL_LIST_NAME))) {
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
}  // namespace packer
