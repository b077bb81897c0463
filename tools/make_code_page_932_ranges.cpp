// Prints codepage/code_page_932_ranges.inc, the table of the characters that
// code page 932 defines, as MultiByteToWideChar(932, MB_ERR_INVALID_CHARS)
// converts them on the system that runs it. iconv is no reference: it refuses
// 0x80, which Windows reads as U+0080. The committed table was made under Wine
// by the Windows build, from the top folder:
//   cmake --build --preset windows --target make_code_page_932_ranges
//   exe=build/windows/tools/make_code_page_932_ranges.exe
//   bash cmake/wine-run.sh --root build/windows/wine $exe > codepage/code_page_932_ranges.inc
// It first checks that the system splits text into characters as
// IsCodePage932LeadByte and IsCodePage932TrailByte say, which the table's
// ranges rely on, and prints nothing (exit status 1) when it does not.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "codepage/code_page_932.h"

namespace {

const UINT kCodePage = 932;

bool Converts(const char* bytes, int count) {
  WCHAR wide[4];
  return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, count, wide, 4) == 1;
}

bool Refused(const char* bytes, int count) {
  WCHAR wide[4];
  return MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, count, wide, 4) == 0 &&
         GetLastError() == ERROR_NO_UNICODE_TRANSLATION;
}

// The lead bytes the system announces, and that a lead byte alone or before a
// byte that is no trail byte is refused.
bool SplitsAsWeDo() {
  CPINFO info;
  if (!GetCPInfo(kCodePage, &info)) return false;
  bool announced[256] = {};
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (int byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) announced[byte] = true;
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (announced[lead] != IsCodePage932LeadByte(static_cast<unsigned char>(lead))) {
      fprintf(stderr, "byte %02X: the system says %s lead byte\n", lead, announced[lead] ? "a" : "no");
      return false;
    }
    if (!announced[lead]) continue;
    const char alone = static_cast<char>(lead);
    if (!Refused(&alone, 1)) {
      fprintf(stderr, "lead byte %02X alone is not refused\n", lead);
      return false;
    }
    for (int trail = 0; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      if (!IsCodePage932TrailByte(static_cast<unsigned char>(trail)) && !Refused(pair, 2)) {
        fprintf(stderr, "%02X %02X converts, but %02X is no trail byte\n", lead, trail, trail);
        return false;
      }
    }
  }
  return true;
}

// Whether `code` is a character at all (a byte that is no lead byte, or a
// lead and a trail byte), and whether the system defines it.
bool IsCharacter(unsigned code) {
  const unsigned char high = static_cast<unsigned char>(code >> 8), low = static_cast<unsigned char>(code);
  return code < 256 ? !IsCodePage932LeadByte(low) : IsCodePage932LeadByte(high) && IsCodePage932TrailByte(low);
}

bool IsDefined(unsigned code) {
  const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  return code < 256 ? Converts(bytes + 1, 1) : Converts(bytes, 2);
}

const char* SystemName() {
  typedef const char*(CDECL * WineVersion)(void);
  WineVersion version = reinterpret_cast<WineVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
  static char name[64];
  if (!version) return "Windows";
  _snprintf(name, sizeof name - 1, "Wine %s", version());
  return name;
}

}  // namespace

int main() {
  if (!SplitsAsWeDo()) return 1;
  unsigned ranges[200][2];
  int count = 0;
  unsigned singles = 0, pairs = 0;
  bool in_range = false;
  for (unsigned code = 0; code < 0x10000; ++code) {
    if (!IsCharacter(code)) continue;
    const bool defined = IsDefined(code);
    if (defined) {
      if (code < 256) ++singles; else ++pairs;
      if (in_range) {
        ranges[count - 1][1] = code;
      } else if (count < 200) {
        ranges[count][0] = ranges[count][1] = code;
        ++count;
      } else {
        fprintf(stderr, "more than 200 ranges\n");
        return 1;
      }
    }
    in_range = defined;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  printf("// Made by tools/make_code_page_932_ranges.cpp under %s, from\n", SystemName());
  printf("// MultiByteToWideChar(932, MB_ERR_INVALID_CHARS): %u single bytes and %u\n", singles, pairs);
  printf("// double-byte characters in %d ranges. Do not edit; make it again.\n", count);
  printf("const unsigned short kCodePage932Defined[][2] = {\n");
  for (int i = 0; i < count; ++i) {
    printf("%s{0x%04X, 0x%04X},%s", i % 4 == 0 ? "    " : " ", ranges[i][0], ranges[i][1],
           i % 4 == 3 || i + 1 == count ? "\n" : "");
  }
  printf("};\n");
  return 0;
}
