#include "codepage/code_page_932.h"

namespace {

// kCodePage932Defined: the defined characters as ranges of codes, a single
// byte as its value and a double-byte character as lead * 256 + trail. A
// range holds every character from its first to its last code; the codes in
// between that are no character (a lead byte alone, a pair whose second byte
// is no trail byte) are told apart before the table is read.
#include "codepage/code_page_932_ranges.inc"

bool InDefinedRange(unsigned code) {
  for (const unsigned short* range : kCodePage932Defined) {
    if (code < range[0]) return false;
    if (code <= range[1]) return true;
  }
  return false;
}

}  // namespace

bool IsCodePage932LeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsCodePage932TrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

bool IsCodePage932DefinedByte(unsigned char byte) {
  return !IsCodePage932LeadByte(byte) && InDefinedRange(byte);
}

bool IsCodePage932DefinedPair(unsigned char lead, unsigned char trail) {
  return IsCodePage932LeadByte(lead) && IsCodePage932TrailByte(trail) && InDefinedRange(lead * 256u + trail);
}
