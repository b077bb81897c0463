// Names that pack and install, but not as the maker means: a name that
// Windows also knows by another's 8.3 short form, a name that the install's
// uninstall list already holds inside a longer one, a name that a Windows
// with a Western code page reads otherwise. No platform calls.
#ifndef PACKER_NAME_HAZARDS_H
#define PACKER_NAME_HAZARDS_H

#include <string>
#include <vector>

namespace packer {

// Whether `short_name` is a short (8.3) name that Windows may give the long
// file name `long_name` (both one part of a path, folded as FoldedName folds):
// the long name's first letters, "~" and a number, and its extension's first
// three letters. Opening the short name then opens the long name's file.
bool IsShortFormOf(const std::u16string& short_name, const std::u16string& long_name);

// The sentence about two entry names (code page 932, whole paths) when they
// lie in one folder and one is a short form of the other; "" otherwise.
std::string ShortNameClash(const std::string& a, const std::string& b);
// The first such pair among the names, as ShortNameClash says it; "" for none.
std::string ShortNameProblem(const std::vector<std::string>& names);

// Why a Windows whose ANSI code page is 1252 cannot install the entry name
// (code page 932): a character whose second byte that code page reads as "\"
// (a folder separator) or "|" (in no file name). The updater there refuses
// the whole update. "" when the name installs, if with other letters.
std::string WesternProblem(const std::string& cp932);

// The line of the uninstall list's text that holds the entry name inside it,
// when the list holds the name only so: the updater, which adds a name only
// when the text lacks it, does not list it, and the uninstaller will not
// remove the file. "" when the list lacks the name, or has it as a line of
// its own or at the end of a full path ("C:\Games\Orvale\a.arc").
std::string ListHoldsInside(const std::string& list_text, const std::string& cp932);

}  // namespace packer

#endif  // PACKER_NAME_HAZARDS_H
