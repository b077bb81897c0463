// Code page 932 as Windows reads it: how bytes make characters, and which
// characters the code page defines. MultiByteToWideChar(932,
// MB_ERR_INVALID_CHARS) refuses every other code; without the flag it puts
// "・" (U+30FB) or a private-use character in its place, so two names that
// differ only there would be written as one file. No platform calls: the
// updater, the packer and the host stand-in share these answers.
#ifndef CODEPAGE_CODE_PAGE_932_H
#define CODEPAGE_CODE_PAGE_932_H

// A byte that starts a double-byte character (0x81-0x9F, 0xE0-0xFC).
bool IsCodePage932LeadByte(unsigned char byte);

// A byte that may end one (0x40-0x7E, 0x80-0xFC).
bool IsCodePage932TrailByte(unsigned char byte);

// A byte that is a defined character on its own: 0x00-0x80 and the half-width
// katakana 0xA1-0xDF. A lead byte, 0xA0 and 0xFD-0xFF are none.
bool IsCodePage932DefinedByte(unsigned char byte);

// A lead byte and the byte after it that make a defined character; false for
// any byte that is no trail byte.
bool IsCodePage932DefinedPair(unsigned char lead, unsigned char trail);

#endif  // CODEPAGE_CODE_PAGE_932_H
