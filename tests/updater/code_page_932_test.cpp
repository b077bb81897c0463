// The table of defined code page 932 characters against the platform's own
// MultiByteToWideChar: on Windows (under Wine) the system's, on the host the
// stand-in's, which must split, refuse and convert as Windows does.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage/code_page_932.h"
#include "platform/win32.h"

namespace {

typedef std::basic_string<WCHAR> Wide;

// MultiByteToWideChar(932) of exactly these bytes; false when it refuses them,
// with the last-error value it gave.
bool Convert(const std::string& bytes, DWORD flags, Wide* wide, DWORD* error) {
  WCHAR units[32];
  SetLastError(0);
  int count = MultiByteToWideChar(932, flags, bytes.data(), static_cast<int>(bytes.size()), units, 32);
  *error = GetLastError();
  wide->assign(units, count > 0 ? count : 0);
  return count > 0;
}

std::string Hex(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    char hex[4];
    snprintf(hex, sizeof hex, "%s%02X", shown.empty() ? "" : " ", byte);
    shown += hex;
  }
  return shown;
}

std::string Hex(const Wide& wide) {
  std::string shown;
  for (WCHAR unit : wide) {
    char hex[8];
    snprintf(hex, sizeof hex, "%sU+%04X", shown.empty() ? "" : " ", static_cast<unsigned>(unit));
    shown += hex;
  }
  return shown;
}

struct ConversionCase {
  std::string bytes;
  DWORD flags;
  Wide wide;  // empty: refused with ERROR_NO_UNICODE_TRANSLATION
};

const DWORD kStrict = MB_ERR_INVALID_CHARS;

const ConversionCase kConversions[] = {
    // Defined: what Windows reads, where iconv would differ or a name could
    // be mistaken.
    {"\x80", kStrict, {0x0080}},                     // iconv refuses it
    {"\x5C\x7E", kStrict, {0x005C, 0x007E}},         // not ¥ and ‾
    {"\xA1\xDF", kStrict, {0xFF61, 0xFF9F}},         // half-width katakana, single bytes
    {"\x83\x5C", kStrict, {0x30BD}},                 // ソ
    {"\x83\x7C", kStrict, {0x30DD}},                 // ポ
    {"\x83\x66\x81\x5B\x83\x5E\x95\x5C", kStrict, {0x30C7, 0x30FC, 0x30BF, 0x8868}},  // データ表
    {"\x81\x60", kStrict, {0xFF5E}},                 // ～
    {"\xEE\xEF", kStrict, {0x2170}},                 // ⅰ, NEC-selected IBM extension
    {"\xFA\x40", kStrict, {0x2170}},                 // ⅰ again, IBM extension
    {"\xF0\x40", kStrict, {0xE000}},                 // user-defined area
    {"\xF9\xFC", kStrict, {0xE757}},
    {"\xFC\x4B", kStrict, {0x9ED1}},                 // the last defined character
    {std::string("a\0b", 3), kStrict, {0x0061, 0x0000, 0x0062}},
    // Undefined: refused under MB_ERR_INVALID_CHARS, replaced without it.
    {"\x85\x40", kStrict, {}},
    {"\xEB\x40", kStrict, {}},
    {"\x81\xAD", kStrict, {}},
    {"\x88\x9E", kStrict, {}},
    {"\xFC\x4C", kStrict, {}},
    {"\xA0", kStrict, {}},
    {"\xFD", kStrict, {}},
    {"\xFE", kStrict, {}},
    {"\xFF", kStrict, {}},
    {"a.arc\x85\x40", kStrict, {}},
    {"\x83", kStrict, {}},                           // a lead byte at the end
    {"\x83\x20", kStrict, {}},                       // before no trail byte
    {std::string("\x83\0", 2), kStrict, {}},
    {"\x85\x40", 0, {0x30FB}},
    {"\x88\x9E", 0, {0x30FB}},
    {"a\xA0", 0, {0x0061, 0xF8F0}},
    {"\xFD\xFE\xFF", 0, {0xF8F1, 0xF8F2, 0xF8F3}},
    {"\x83", 0, {0x30FB}},
    {"\x83\x20", 0, {0x30FB}},                       // the space goes with the lead byte
    {std::string("\x83\0", 2), 0, {0x30FB, 0x0000}},  // the NUL does not
    {"\x80\x83\x5C\xA0\x85\x40", 0, {0x0080, 0x30BD, 0xF8F0, 0x30FB}},
};

TEST(CodePage932, ConvertsAndRefusesAsWindows) {
  for (const ConversionCase& c : kConversions) {
    Wide wide;
    DWORD error = 0;
    const bool converted = Convert(c.bytes, c.flags, &wide, &error);
    const std::string what = Hex(c.bytes) + (c.flags ? " strict" : " lenient");
    EXPECT_EQ(converted, !c.wide.empty()) << what << ": " << Hex(wide);
    EXPECT_EQ(Hex(wide), Hex(c.wide)) << what;
    if (!converted) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << what;
    }
  }
}

// Every single byte, and every two bytes, whether the platform refuses them:
// exactly when the table says that a character in them is undefined.
TEST(CodePage932, TableAgreesWithTheSystemOnEveryByteAndPair) {
  int mismatches = 0;
  auto check = [&mismatches](const std::string& bytes, int expected_units) {
    Wide wide;
    DWORD error = 0;
    const int units = Convert(bytes, kStrict, &wide, &error) ? static_cast<int>(wide.size()) : 0;
    if (units == expected_units) return;
    if (++mismatches <= 20) {
      ADD_FAILURE() << Hex(bytes) << ": the system gives " << units << " units (" << Hex(wide)
                    << "), the table says " << expected_units;
    }
  };
  for (int first = 0; first < 256; ++first) {
    const unsigned char lead = static_cast<unsigned char>(first);
    check(std::string(1, static_cast<char>(first)), IsCodePage932DefinedByte(lead) ? 1 : 0);
    for (int second = 0; second < 256; ++second) {
      const unsigned char next = static_cast<unsigned char>(second);
      int expected = 0;
      if (IsCodePage932LeadByte(lead)) {
        expected = IsCodePage932DefinedPair(lead, next) ? 1 : 0;
      } else if (IsCodePage932DefinedByte(lead) && IsCodePage932DefinedByte(next)) {
        expected = 2;
      }
      check(std::string{static_cast<char>(first), static_cast<char>(second)}, expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
