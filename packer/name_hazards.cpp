/*
 * Looks for names that misbehave on Windows: two names in one folder where one could be the 8.3
 * short name of the other, CP932 names whose double-byte character ends in the byte of "\" or "|",
 * and list lines that hold a name only inside a longer line. Names are compared after FoldedName
 * turns them into UTF-16, split at the last backslash. The short-name test rebuilds the stem and
 * extension from the long name and matches them against the parts before the tilde and after the
 * dot. Each check returns a one-line problem, or "" when it finds none.
 */
#include "packer/name_hazards.h"

#include "codepage/code_page_932.h"
#include "packer/names.h"

namespace packer {

namespace {

// These are the characters IsEightDotThree refuses in a short name; ShortNameLetters drops the
// space and turns the rest into "_".
const std::u16string SHORT_NAME_INVALID = u" +,;=[]";

// The part after the last "\" of a folded name, and the part before it.
void SplitLast(const std::u16string& folded, std::u16string* folder, std::u16string* file) {
  // With no backslash the folder is empty and the file is the whole name; "a\b\c.txt" gives folder
  // "a\b" and file "c.txt".
  const size_t slash = folded.rfind(u'\\');
  *folder = slash == std::u16string::npos ? u"" : folded.substr(0, slash);
  *file = slash == std::u16string::npos ? folded : folded.substr(slash + 1);
}

bool IsEightDotThree(const std::u16string& name) {
  const size_t dot = name.find(u'.');
  // A second dot or a leading dot rules 8.3 out; with no dot both finds give npos and the whole
  // name is stem.
  if (dot != name.rfind(u'.') || dot == 0) return false;
  const size_t stem = dot == std::u16string::npos ? name.size() : dot;
  const size_t extension = dot == std::u16string::npos ? 0 : name.size() - dot - 1;
  // For example, "readme.txt" has a stem of 6 and an extension of 3 and passes, while
  // "longname1.txt" has a stem of 9 and fails.
  if (stem > 8 || extension > 3) return false;
  return name.find_first_of(SHORT_NAME_INVALID) == std::u16string::npos;
}

// The letters a short name is made of: spaces and dots dropped, the letters
// no short name may hold as "_".
std::u16string ShortNameLetters(const std::u16string& part) {
  std::u16string letters;
  for (char16_t unit : part) {
    // Dots are dropped too, so only the split at the last dot in IsShortFormOf keeps stem and
    // extension apart: "my file.v1" taken as one part gives "myfilev1".
    if (unit == u' ' || unit == u'.') continue;
    letters.push_back(SHORT_NAME_INVALID.find(unit) == std::u16string::npos ? unit : u'_');
  }
  return letters;
}

}  // namespace

bool IsShortFormOf(const std::u16string& short_name, const std::u16string& long_name) {
  // A long name that fits 8.3 may still get a short name of its own (in lower
  // case, it does on some volumes): it is not spared.
  if (short_name == long_name || !IsEightDotThree(short_name)) return false;
  const size_t tilde = short_name.find(u'~');
  // The tilde must follow at least one letter and be followed by digits up to the dot or the end.
  if (tilde == std::u16string::npos || tilde == 0) return false;
  const size_t dot = short_name.find(u'.');
  const size_t number_end = dot == std::u16string::npos ? short_name.size() : dot;
  if (number_end <= tilde + 1) return false;
  for (size_t i = tilde + 1; i < number_end; ++i) {
    if (short_name[i] < u'0' || short_name[i] > u'9') return false;
  }
  // The long name splits at its last dot, unless that dot leads the name, in which case the whole
  // name is the stem.
  const size_t long_dot = long_name.rfind(u'.');
  const bool has_extension = long_dot != std::u16string::npos && long_dot != 0;
  const std::u16string stem = ShortNameLetters(has_extension ? long_name.substr(0, long_dot) : long_name);
  const std::u16string extension =
      ShortNameLetters(has_extension ? long_name.substr(long_dot + 1) : u"").substr(0, 3);
  // The stem gets what is left of 8 after the tilde and digits. The digits end by position 8 and
  // the tilde is at 1 or later, so at most 6 digits fit and the room is at least 1. For example,
  // "longfilename.text" against "longfi~1.tex" gives 1 digit, room 6, stem "longfi" and extension
  // "tex": a match.
  const size_t stem_room = 8 - 1 - (number_end - tilde - 1);
  const std::u16string wanted_stem = stem.substr(0, stem.size() < stem_room ? stem.size() : stem_room);
  const std::u16string given_extension = dot == std::u16string::npos ? u"" : short_name.substr(dot + 1);
  // A long name with no letters left in its stem never has a short form here.
  return !wanted_stem.empty() && short_name.substr(0, tilde) == wanted_stem && given_extension == extension;
}

std::string ShortNameClash(const std::string& a, const std::string& b) {
  std::u16string folder_a, file_a, folder_b, file_b;
  SplitLast(FoldedName(a), &folder_a, &file_a);
  SplitLast(FoldedName(b), &folder_b, &file_b);
  // Only names in one folder can clash, and the test runs both ways, since either name may be the
  // short form of the other.
  if (folder_a != folder_b) return "";
  const std::string* short_one = nullptr;
  const std::string* long_one = nullptr;
  if (IsShortFormOf(file_a, file_b)) {
    short_one = &a;
    long_one = &b;
  } else if (IsShortFormOf(file_b, file_a)) {
    short_one = &b;
    long_one = &a;
  } else {
    return "";
  }
  return "Windows may give " + Quoted(Cp932ToDisplay(*long_one)) + " the 8.3 short name " +
         Quoted(Cp932ToDisplay(*short_one)) + ": writing the one may overwrite the other; rename one of them";
}

std::string ShortNameProblem(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    // Each pair is tested once, j before i; only the first clash found is reported, and an empty
    // or clash-free list gives "".
    for (size_t j = 0; j < i; ++j) {
      const std::string clash = ShortNameClash(names[j], names[i]);
      if (!clash.empty()) return clash;
    }
  }
  return "";
}

std::string WesternProblem(const std::string& cp932) {
  for (size_t i = 0; i + 1 < cp932.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(cp932[i]);
    if (!IsCodePage932LeadByte(byte)) continue;
    const unsigned char trail = static_cast<unsigned char>(cp932[i + 1]);
    // The byte after a lead byte is tested only for the two values that are "\" and "|" in a
    // single-byte code page.
    if (trail == '\\' || trail == '|') {
      return std::string("a Windows with a Western code page (1252) reads the second byte of its character ") +
             Quoted(Cp932ToDisplay(cp932.substr(i, 2))) + " as " + (trail == '\\' ? "\"\\\", a folder separator" : "\"|\", which no file name may hold") +
             ", and the updater there refuses the whole update; rename the file if players outside Japan install it";
    }
    // The trail byte is skipped so it is never taken for a lead byte; a lead byte in the last
    // position has no trail and is not tested.
    ++i;
  }
  return "";
}

std::string ListHoldsInside(const std::string& list_text, const std::string& cp932) {
  // An empty name would match everywhere, so it finds nothing.
  if (cp932.empty()) return "";
  std::string inside;
  // Searching again from at + 1 reaches every occurrence, overlapping ones too, so one line may be
  // examined more than once.
  for (size_t at = list_text.find(cp932); at != std::string::npos; at = list_text.find(cp932, at + 1)) {
    const size_t start = list_text.rfind('\n', at) == std::string::npos ? 0 : list_text.rfind('\n', at) + 1;
    size_t end = list_text.find('\n', at);
    if (end == std::string::npos) end = list_text.size();
    std::string line = list_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is the name, or a full path ending in it (an installer may
    // list those), lists the file itself.
    const bool full_path = (line.size() > 2 && line[1] == ':') || line.compare(0, 2, "\\\\") == 0;
    // The line lists the name if it is the name, or a drive or UNC path ending in this occurrence
    // with a backslash right before it: "C:\Game\data\a.dat" lists "data\a.dat", but
    // "C:\Game\xdata\a.dat" does not.
    if (line == cp932 || (full_path && line.size() > cp932.size() && at + cp932.size() == start + line.size() &&
                          line[line.size() - cp932.size() - 1] == '\\')) {
      // A line that lists the name wins over lines that only hold it, whatever their order.
      return "";
    }
    // Otherwise the first line that holds the name inside it is returned.
    if (inside.empty()) inside = line;
  }
  return inside;
}

}  // namespace packer
