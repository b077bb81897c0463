// The entry name check that the updater and the packer share, on both builds.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "package/entry_name.h"

namespace {

struct NameCase {
  std::string field;  // NUL-padded to 16 bytes below
  EntryNameFault fault;
};

// Code page 932 spelled out in bytes, so that nothing leans on a converter.
const NameCase kNames[] = {
    // Accepted.
    {"a.arc", ENTRY_NAME_OK},
    {"sub\\a.arc", ENTRY_NAME_OK},
    {"sub/dir\\a", ENTRY_NAME_OK},
    {".hidden", ENTRY_NAME_OK},
    {"a..b", ENTRY_NAME_OK},
    {"...a", ENTRY_NAME_OK},
    {"a b", ENTRY_NAME_OK},
    {"123456789012345", ENTRY_NAME_OK},
    {"a=b+c,d;e[f]{g}", ENTRY_NAME_OK},
    {"\x83\x7C\x81\x5B\x83\x59.arc", ENTRY_NAME_OK},   // ポーズ.arc: 7C is a trail byte, not "|"
    {"\x83\x66\x81\x5B\x83\x5E\x95\x5C", ENTRY_NAME_OK},  // データ表: ends in the trail byte 5C
    {"\x83\x5C", ENTRY_NAME_OK},                         // ソ alone
    {"\x83\x7C", ENTRY_NAME_OK},                         // ポ alone
    {"\x83\x5C.arc", ENTRY_NAME_OK},                     // ソ.arc
    {"\x95\x5C\\a.arc", ENTRY_NAME_OK},                  // 表\a.arc: a folder named 表
    {"\x83\x5C\x83\x5C", ENTRY_NAME_OK},                 // ソソ
    {"\x81\x40", ENTRY_NAME_OK},                         // the full-width space is no space
    {"\xB1\xB2.arc", ENTRY_NAME_OK},                     // half-width katakana are single bytes
    {"\x81\x60", ENTRY_NAME_OK},                         // trail byte 0x60
    {"\x81\xFC", ENTRY_NAME_OK},                         // the highest trail byte
    {"\xFC\x40", ENTRY_NAME_OK},                         // the highest lead byte
    {"\x82\x62\x82\x6E\x82\x6D", ENTRY_NAME_OK},         // ＣＯＮ in full-width letters is a file
    {"COM0", ENTRY_NAME_OK},
    {"COM10", ENTRY_NAME_OK},
    {"NULL.arc", ENTRY_NAME_OK},
    {"console", ENTRY_NAME_OK},
    {"a.nul", ENTRY_NAME_OK},
    {"CONIN", ENTRY_NAME_OK},
    {"CONIN$$", ENTRY_NAME_OK},
    // Characters that code page 932 defines, the unusual ones included.
    {"\x80", ENTRY_NAME_OK},                             // U+0080 on Windows
    {"a\x80.arc", ENTRY_NAME_OK},
    {"\xA1\xDF", ENTRY_NAME_OK},                         // the first and last half-width katakana
    {"\xEE\xEF", ENTRY_NAME_OK},                         // ⅰ, NEC-selected IBM extension
    {"\xFA\x40", ENTRY_NAME_OK},                         // ⅰ again, IBM extension
    {"\xF0\x40", ENTRY_NAME_OK},                         // user-defined area
    {"\xF9\xFC", ENTRY_NAME_OK},                         // its end
    {"\xFC\x4B", ENTRY_NAME_OK},                         // the last defined character
    {"\x81\xAC", ENTRY_NAME_OK},                         // just before the gap 81 AD-81 B7
    {"\x88\x9F", ENTRY_NAME_OK},                         // 亜, just after the gap 88 40-88 9E
    {"\x87\x7E", ENTRY_NAME_OK},                         // before 7F, which is no trail byte

    // Leaving the install folder, or naming no file.
    {"", ENTRY_NAME_EMPTY},
    {"\\a", ENTRY_NAME_ROOTED},
    {"/a", ENTRY_NAME_ROOTED},
    {"\\\\srv\\a", ENTRY_NAME_ROOTED},
    {"c:a", ENTRY_NAME_COLON},
    {"a:stream", ENTRY_NAME_COLON},
    {".", ENTRY_NAME_DOTS_ONLY_PART},
    {"..", ENTRY_NAME_DOTS_ONLY_PART},
    {"...", ENTRY_NAME_DOTS_ONLY_PART},
    {" ", ENTRY_NAME_DOTS_ONLY_PART},
    {". .", ENTRY_NAME_DOTS_ONLY_PART},
    {"..\\a", ENTRY_NAME_DOTS_ONLY_PART},
    {"a\\..\\b", ENTRY_NAME_DOTS_ONLY_PART},
    {"a/..", ENTRY_NAME_DOTS_ONLY_PART},
    {"a\\ .", ENTRY_NAME_DOTS_ONLY_PART},
    {"a\\\\b", ENTRY_NAME_EMPTY_PART},
    {"a\\", ENTRY_NAME_EMPTY_PART},
    {"a/", ENTRY_NAME_EMPTY_PART},
    {"\x83\x5C\\", ENTRY_NAME_EMPTY_PART},  // ソ then a real separator at the end

    // Devices.
    {"NUL", ENTRY_NAME_DEVICE},
    {"con.arc", ENTRY_NAME_DEVICE},
    {"Com1", ENTRY_NAME_DEVICE},
    {"lpt9.x.arc", ENTRY_NAME_DEVICE},
    {"aux .arc", ENTRY_NAME_DEVICE},  // spaces before the extension are dropped too
    {"sub\\prn", ENTRY_NAME_DEVICE},
    {"CONIN$", ENTRY_NAME_DEVICE},
    {"conout$", ENTRY_NAME_DEVICE},
    {"CoNoUt$.txt", ENTRY_NAME_DEVICE},
    {"sub\\Conin$", ENTRY_NAME_DEVICE},

    // Names that Windows would write under another name, or not at all.
    {"x.arc.", ENTRY_NAME_TRAILING_DOT_OR_SPACE},
    {"x.arc ", ENTRY_NAME_TRAILING_DOT_OR_SPACE},
    {"data.\\x.arc", ENTRY_NAME_TRAILING_DOT_OR_SPACE},
    {"data \\x.arc", ENTRY_NAME_TRAILING_DOT_OR_SPACE},
    {"\x83\x5C.", ENTRY_NAME_TRAILING_DOT_OR_SPACE},
    {"a\x01", ENTRY_NAME_CONTROL},
    {"\x1F.arc", ENTRY_NAME_CONTROL},
    {"a\tb", ENTRY_NAME_CONTROL},
    {"a\nb", ENTRY_NAME_CONTROL},
    {"a<b", ENTRY_NAME_RESERVED_CHARACTER},
    {"a>b", ENTRY_NAME_RESERVED_CHARACTER},
    {"a\"b", ENTRY_NAME_RESERVED_CHARACTER},
    {"a|b", ENTRY_NAME_RESERVED_CHARACTER},
    {"a?b.arc", ENTRY_NAME_RESERVED_CHARACTER},
    {"x*.arc", ENTRY_NAME_RESERVED_CHARACTER},
    {"sub\\*", ENTRY_NAME_RESERVED_CHARACTER},
    {"\x83", ENTRY_NAME_BROKEN_CHARACTER},           // a lead byte at the end
    {"a.arc\x95", ENTRY_NAME_BROKEN_CHARACTER},
    {"\x83\x3F", ENTRY_NAME_BROKEN_CHARACTER},       // 3F is "?", no trail byte
    {"\x83\x20.arc", ENTRY_NAME_BROKEN_CHARACTER},
    {"\x83\x7F", ENTRY_NAME_BROKEN_CHARACTER},
    {"\x83\xFD", ENTRY_NAME_BROKEN_CHARACTER},
    {"\xE0\x2F\x61", ENTRY_NAME_BROKEN_CHARACTER},   // a slash after a lead byte
    {"\x83\x5C..", ENTRY_NAME_TRAILING_DOT_OR_SPACE},  // ソ.. is one part, not a separator and ".."

    // Characters that code page 932 leaves undefined: Windows would write
    // another name, the same for all of them in a row.
    {"\x85\x40", ENTRY_NAME_UNDEFINED_CHARACTER},       // written as "・"
    {"\xEB\x40", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\x81\xAD", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\x88\x9E", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\xEE\xED", ENTRY_NAME_UNDEFINED_CHARACTER},       // the gap between EE EC and EE EF
    {"\xFC\x4C", ENTRY_NAME_UNDEFINED_CHARACTER},       // after the last defined character
    {"\xA0", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\xFD", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\xFE", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\xFF", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"a.arc\xA0", ENTRY_NAME_UNDEFINED_CHARACTER},
    {"\x83\x5C\x85\x40.arc", ENTRY_NAME_UNDEFINED_CHARACTER},  // ソ then 85 40
    {"sub\\\x88\x9E", ENTRY_NAME_UNDEFINED_CHARACTER},  // in the file part
    {"\xFD\\a.arc", ENTRY_NAME_UNDEFINED_CHARACTER},     // in a folder part
    {"\x85\x40\\..", ENTRY_NAME_UNDEFINED_CHARACTER},   // the first fault in the name counts
};

TEST(EntryName, AcceptsWhatWindowsWritesAsNamedAndRefusesTheRest) {
  for (const NameCase& c : kNames) {
    char field[16];
    memset(field, 0, sizeof field);
    ASSERT_LT(c.field.size(), sizeof field);
    memcpy(field, c.field.data(), c.field.size());
    std::string shown;
    for (unsigned char byte : c.field) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02X", byte);
      shown += hex;
    }
    EXPECT_EQ(CheckEntryName(field), c.fault) << '"' << c.field << "\" bytes" << shown;
    EXPECT_EQ(IsSafeEntryName(field), c.fault == ENTRY_NAME_OK) << shown;
  }
}

TEST(EntryName, OnlyTheBytesBeforeTheNulCount) {
  char after_nul[16] = {'a', '\0', '\\', '.', '.', ':', '*', '\x83'};
  EXPECT_EQ(CheckEntryName(after_nul), ENTRY_NAME_OK);
  // A lead byte just before the NUL has no trail byte: the NUL is not one.
  char lead_last[16] = {'a', '\x83', '\0', '\x40'};
  EXPECT_EQ(CheckEntryName(lead_last), ENTRY_NAME_BROKEN_CHARACTER);
  char full[16];
  memcpy(full, "0123456789abcdef", 16);
  EXPECT_EQ(CheckEntryName(full), ENTRY_NAME_NO_NUL);
  EXPECT_FALSE(IsSafeEntryName(full));
  // A 15-byte name whose last byte is a lead byte.
  char fifteen[16];
  memcpy(fifteen, "01234567890123\x83", 16);
  EXPECT_EQ(CheckEntryName(fifteen), ENTRY_NAME_BROKEN_CHARACTER);
}

}  // namespace
