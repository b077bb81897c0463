// What the packer says to the maker: its exit statuses, and every line it
// prints, which passes through here so that a name or a path can only be
// shown, never act on the terminal.
#ifndef PACKER_OUTPUT_H
#define PACKER_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace packer {

// The exit statuses, the same for every command.
const int EXIT_STATUS_DONE = 0;
const int EXIT_STATUS_FAILED = 1;  // refused or failed; verify: not every entry identical and listed
const int EXIT_STATUS_USAGE = 2;   // a command line that cannot be understood

// The text with everything escaped that a terminal would act on or that does
// not show as itself: a byte that is not part of UTF-8 as "\xNN"; control
// characters (0x00-0x1F, 0x7F, U+0080-U+009F) as "\xNN" or "\u0085"; and
// characters that are invisible or reorder the text around them (zero-width
// characters, bidirectional controls, line and paragraph separators, private
// use, noncharacters) as "\uNNNN" or "\UNNNNNNNN". Everything else, the
// backslash included, stays as it is: paths are full of backslashes.
std::string Printable(const std::string& text);
// A name (or a path relative to a folder) as Printable shows it, with one
// more rule, so that every shown name has one reading: a backslash that
// would read as the start of an escape (before "x", "u", "U", another
// backslash, or a character shown escaped) is shown doubled. A folder "a"
// and its file "x1b" show as "a\\x1b", a name holding ESC as "a\x1b".
std::string PrintableName(const std::string& text);
// Whether a backslash before the text at `at` of a shown name would read as
// the start of an escape: what PrintableName shows doubled.
bool BackslashNeedsDoubling(const std::string& shown, size_t at);
// The character that starts at `at` in UTF-8 text, decoded strictly (no
// overlong forms, no surrogates): its length in bytes, or 0 when the byte
// there starts none.
size_t Utf8Character(const std::string& text, size_t at, uint32_t* code);
// One byte as Printable escapes it: "\x1b".
std::string EscapedByte(unsigned char byte);
// Text shown already (a name as Cp932ToDisplay or PrintableName show it),
// marked where it goes into a line, so that ShownLine leaves its backslashes
// as they are. The mark is a NUL byte on either side: no path or system
// message holds one.
std::string AlreadyShown(const std::string& shown);
// A line as the packer shows it: the text marked AlreadyShown only as
// Printable shows it, the rest (paths, numbers, words) as PrintableName
// shows a name, a backslash doubled where it would read as an escape,
// also where the text after it is a name. So "C:\game\xdata" shows as
// "C:\game\\xdata" and cannot be read as holding the character 0xDA.
std::string ShownLine(const std::string& line);
// The text as a JSON string, quotes included: what Printable escapes as a
// character becomes "\uNNNN" (two of them past U+FFFF), and a byte that is not
// part of UTF-8 becomes U+FFFD, so that the result is always valid JSON.
std::string JsonString(const std::string& text);

// A line that tells how far a long task has come, on standard error and only
// when it is a terminal: each call rewrites the line in place; the next
// message of any other kind ends it first.
void ShowProgress(const std::string& line);

// One line of a command's output, to standard output, through ShownLine.
void Say(const std::string& line);
// "packer: " and one line, to standard error, through ShownLine.
void Complain(const std::string& line);
// Complain, then EXIT_STATUS_FAILED.
int Fail(const std::string& problem);

}  // namespace packer

#endif  // PACKER_OUTPUT_H
