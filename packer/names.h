// Entry names: code page 932 as stored, shown to the maker as UTF-8, checked
// against the updater's rules and the packer's own, and folded as Windows
// compares them. No platform calls but the name conversion of platform.h.
#ifndef PACKER_NAMES_H
#define PACKER_NAMES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace packer {

// A count with thousands separated by commas, for messages.
std::string WithThousands(uint64_t value);
// "1 entry", "2 entries", "1,024 bytes": a count and its noun, for messages.
std::string Counted(uint64_t count, const char* one, const char* many);
// The text in double quotes, for messages.
std::string Quoted(const std::string& text);

// Why a name given in UTF-8 has no code page 932 form, as the rest of a
// sentence about it: the first character that has none ("U+00E9 'é'") or the
// first byte that is not UTF-8, and the way out.
std::string ConversionProblem(const std::string& utf8);
// The middle of that sentence: which character, or which byte.
std::string ConversionFault(const std::string& utf8);
// A code page 932 name as UTF-8 for showing; the bytes of a character that
// does not convert, or that Printable would escape, are shown as \xNN, and a
// backslash that would read as the start of an escape is doubled, as
// PrintableName does.
std::string Cp932ToDisplay(const std::string& cp932);
// The bytes of a name field up to its NUL (or all 16).
std::string FieldName(const char field[16]);
// The name field as shown to the maker: the bytes up to the NUL (or all 16).
std::string FieldToDisplay(const char field[16]);
// The 16-byte field that stores a name, NUL-padded.
std::string NameFieldOf(const std::string& cp932);
// The rest of a sentence about a name that NamesOwnFile refuses.
extern const std::string OWN_FILE_NAME_PROBLEM;
// The same of a name whose folder takes such a name (NameMeetsOwnFile).
extern const std::string OWN_FOLDER_NAME_PROBLEM;
// Why CheckEntryName refuses the field, as the rest of a sentence about the
// name; "" when it accepts it.
std::string FaultText(const char field[16]);
// Why a code page 932 name cannot go into a package, or "" when it can: its
// length, the updater's own tests of the 16-byte field (CheckEntryName,
// NamesOwnFile), and the uninstall list, which an entry must not replace.
std::string NameProblem(const std::string& cp932);
// The name as Windows compares names: read as UTF-16, as Windows reads code
// page 932 (so that two codes of one character, like EE EF and FA 40 for
// "ⅰ", are one), in upper case as Windows folds it (ASCII, full-width Latin,
// Greek, Cyrillic, the small Roman numerals), and "/" taken for "\". Two
// names that fold alike are one file.
std::u16string FoldedName(const std::string& cp932);
// Entry names that the update would trip over: the same file twice, a file
// that another name takes for its folder ("a" and "a\b"), or a file that
// Windows may know by another's 8.3 short name; "" when there are none.
std::string DuplicateProblem(const std::vector<std::string>& names);
// The folder part of a name with its last separator ("data\"), or "".
std::string FolderOfName(const std::string& cp932);
// The parts of an entry's name (its folders, then its file), converted for
// the platform.
bool EntryParts(const std::string& cp932, std::vector<std::string>* parts, std::string* error);
// The path under `folder` that an entry's name leads to, converted for the
// platform; the parts before the last are its folders.
bool EntryPath(const std::string& folder, const std::string& cp932, std::vector<std::string>* steps,
               std::string* error);

// "NAME=PATH" names the entry NAME; a plain PATH takes the file's base name.
// The name is split off at the first '=', so a path that holds '=' needs a name.
struct EntryArgument {
  std::string name;  // UTF-8, as given
  std::string path;
};
EntryArgument ParseEntryArgument(const std::string& argument);

}  // namespace packer

#endif  // PACKER_NAMES_H
