#include "packer/names.h"

#include <stdio.h>
#include <string.h>

#include "package/entry_name.h"
#include "package/format.h"
#include "packer/name_hazards.h"
#include "packer/output.h"
#include "packer/platform.h"

namespace packer {

std::string Counted(uint64_t count, const char* one, const char* many) {
  return WithThousands(count) + " " + (count == 1 ? one : many);
}

std::string Quoted(const std::string& text) { return AlreadyShown("\"" + text + "\""); }

// The updater refuses a name whose folder in the install folder is named like
// one of its own files: that folder would stand where they are made.
const std::string OWN_FOLDER_NAME_PROBLEM = std::string("lies in a folder named like a file the updater makes "
                                                        "while it runs (") + JOURNAL_NAME + ", " +
                                            UNINSTALL_LIST_TEMPORARY_NAME + ", ~ou0" + STAGED_EXTENSION + "...); "
                                            "the updater would refuse it";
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

// One code page 932 character as the UTF-16 unit Windows reads it as (every
// such character lies in the Basic Multilingual Plane); 0 when the bytes are
// no character. 80 is U+0080 on Windows, which iconv lacks.
char16_t CharacterUnit(const std::string& character) {
  if (character == "\x80") return 0x80;
  std::string utf8;
  if (!Cp932ToUtf8(character, &utf8) || utf8.empty()) return 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8.data());
  if (utf8.size() == 1 && u[0] < 0x80) return u[0];
  if (utf8.size() == 2 && (u[0] & 0xE0) == 0xC0) return static_cast<char16_t>((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
  if (utf8.size() == 3 && (u[0] & 0xF0) == 0xE0) {
    return static_cast<char16_t>((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
  }
  return 0;
}

// The upper case Windows compares file names by, for every letter code page
// 932 holds: ASCII, full-width Latin, Greek, Cyrillic (ё among them) and the
// small Roman numerals. Other letters of those blocks come along, as Windows
// folds them too.
char16_t UpperCase(char16_t unit) {
  if ((unit >= u'a' && unit <= u'z') || (unit >= 0xFF41 && unit <= 0xFF5A) || (unit >= 0x0430 && unit <= 0x044F) ||
      (unit >= 0x03B1 && unit <= 0x03C9 && unit != 0x03C2)) {
    return static_cast<char16_t>(unit - 0x20);
  }
  if (unit >= 0x0450 && unit <= 0x045F) return static_cast<char16_t>(unit - 0x50);
  if (unit >= 0x2170 && unit <= 0x217F) return static_cast<char16_t>(unit - 0x10);
  return unit;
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

std::string ConversionFault(const std::string& utf8) {
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = Utf8Character(utf8, at, &code);
    if (length == 0) {
      char byte[8];
      snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(utf8[at]));
      return "it is not UTF-8 (byte " + std::string(byte) + " at offset " + std::to_string(at) + ")";
    }
    std::string cp932;
    const std::string character = utf8.substr(at, length);
    if (!Utf8ToCp932(character, &cp932)) {
      char unicode[12];
      snprintf(unicode, sizeof unicode, "U+%04lX", static_cast<unsigned long>(code));
      return "it holds " + std::string(unicode) + " '" + character + "', which has no exact form in code page 932";
    }
    at += length;
  }
  return "its characters have no exact form there together";
}

std::string ConversionProblem(const std::string& utf8) {
  return "cannot be converted to code page 932: " + ConversionFault(utf8) +
         "; give the entry another name as NAME=PATH";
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
  std::vector<std::u16string> folded;
  for (const std::string& name : names) folded.push_back(FoldedName(name));
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const std::string both = "entries " + Quoted(Cp932ToDisplay(names[j])) + " and " + Quoted(Cp932ToDisplay(names[i]));
      if (folded[i] == folded[j]) {
        return both + " name the same file on Windows (letter case, / against \\ and two codes of one character do "
                      "not count)";
      }
      // The updater writes the one as a file and then cannot write the other
      // inside a folder of that name, or the other way round.
      const size_t shorter = folded[i].size() < folded[j].size() ? i : j;
      const size_t longer = shorter == i ? j : i;
      if (folded[longer].compare(0, folded[shorter].size() + 1, folded[shorter] + u'\\') == 0) {
        return both + " cannot both be installed: " + Quoted(Cp932ToDisplay(names[shorter])) +
               " would be a file and the folder of " + Quoted(Cp932ToDisplay(names[longer])) + " at once";
      }
    }
  }
  return ShortNameProblem(names);
}

// The path under `folder` that an entry's name leads to, converted for the
// platform; the parts before the last are its folders.
bool EntryParts(const std::string& cp932, std::vector<std::string>* parts, std::string* error) {
  parts->clear();
  for (const std::string& part : NameParts(cp932)) {
    std::string utf8;
    if (!Cp932ToUtf8(part, &utf8)) {
      *error = "entry name " + Quoted(Cp932ToDisplay(cp932)) + " cannot be converted from code page 932";
      return false;
    }
    parts->push_back(utf8);
  }
  return true;
}

bool EntryPath(const std::string& folder, const std::string& cp932, std::vector<std::string>* steps,
               std::string* error) {
  std::vector<std::string> parts;
  if (!EntryParts(cp932, &parts, error)) return false;
  steps->clear();
  std::string path = folder;
  for (const std::string& part : parts) {
    path = JoinPath(path, part);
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
  // Character by character, so that only what does not show is escaped, and
  // as its code page 932 bytes: the same on both platforms, whose conversions
  // differ on a few codes (80 is U+0080, a control character, on Windows).
  std::vector<std::string> pieces;  // each character as shown
  for (size_t i = 0; i < cp932.size();) {
    const size_t length = IsCodePage932LeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size() ? 2 : 1;
    const std::string character = cp932.substr(i, length);
    std::string utf8;
    if (Cp932ToUtf8(character, &utf8) && !utf8.empty() && Printable(utf8) == utf8) {
      pieces.push_back(utf8);
    } else {
      pieces.emplace_back();
      for (unsigned char byte : character) pieces.back() += EscapedByte(byte);
    }
    i += length;
  }
  // A backslash that would read as the start of an escape is doubled, as
  // PrintableName does: every shown name has one reading.
  std::string shown;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool doubled = pieces[i] == "\\" && i + 1 < pieces.size() && BackslashNeedsDoubling(pieces[i + 1], 0);
    shown += doubled ? "\\\\" : pieces[i];
  }
  return shown;
}

std::string FieldToDisplay(const char field[16]) { return Cp932ToDisplay(FieldName(field)); }

std::string NameProblem(const std::string& cp932) {
  if (cp932.empty()) return "is empty";
  if (cp932.size() > MAX_ENTRY_NAME_BYTES) {
    return "is " + std::to_string(cp932.size()) + " bytes in code page 932; a name holds 1 to " +
           std::to_string(MAX_ENTRY_NAME_BYTES) + " bytes";
  }
  // A NUL inside the name would cut it short in the field.
  if (memchr(cp932.data(), '\0', cp932.size()) != nullptr) return "holds a NUL byte";
  const std::string field = NameFieldOf(cp932);
  std::string fault = FaultText(field.data());
  if (!fault.empty()) return fault + "; the updater would refuse it";
  if (NamesOwnFile(field.data())) return OWN_FILE_NAME_PROBLEM;
  if (NameMeetsOwnFile(field.data())) return OWN_FOLDER_NAME_PROBLEM;
  // The update extends the uninstall list after writing the entries: an entry
  // of that name would replace the list first. 8.3 spelling included.
  const std::u16string folded = FoldedName(cp932);
  if (folded == FoldedName(UNINSTALL_LIST_NAME) || folded == FoldedName(ShortNameOf(UNINSTALL_LIST_NAME))) {
    return "would replace the install folder's uninstall list, which the update is about to extend";
  }
  // Every install holds its uninstall list as a file: no folder of that name
  // can hold an entry there.
  const std::u16string first_part = folded.substr(0, folded.find(u'\\'));
  if (first_part != folded && (first_part == FoldedName(UNINSTALL_LIST_NAME) ||
                               first_part == FoldedName(ShortNameOf(UNINSTALL_LIST_NAME)))) {
    return "lies in a folder named like the install folder's uninstall list, which is a file in every install";
  }
  return "";
}

std::u16string FoldedName(const std::string& cp932) {
  std::u16string folded;
  for (size_t i = 0; i < cp932.size();) {
    const unsigned char byte = static_cast<unsigned char>(cp932[i]);
    const size_t length = IsCodePage932LeadByte(byte) && i + 1 < cp932.size() ? 2 : 1;
    const char16_t unit = CharacterUnit(cp932.substr(i, length));
    if (unit != 0) {
      folded.push_back(unit == u'/' ? u'\\' : UpperCase(unit));
    } else {
      // Not a character at all: its bytes, as units no character has.
      for (size_t k = 0; k < length; ++k) {
        folded.push_back(static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(cp932[i + k])));
      }
    }
    i += length;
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
