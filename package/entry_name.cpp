#include "package/entry_name.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StemIs(const char* stem, int length, const char* device) {
  for (int i = 0; i < length; ++i) {
    if (device[i] == '\0' || Upper(stem[i]) != device[i]) return false;
  }
  return device[length] == '\0';
}

// Windows opens a device, not a file, for CON, PRN, AUX, NUL, COM1-9, LPT1-9
// and the console's CONIN$ and CONOUT$, whatever extension follows and
// whatever spaces end the stem: such a name would write to a port, or
// "install" nothing and still be listed. A stem that matches is all ASCII, so
// comparing bytes cannot mistake a trail byte for a letter.
bool NamesDevice(const char* part, int length) {
  int stem = 0;
  while (stem < length && part[stem] != '.') ++stem;
  while (stem > 0 && part[stem - 1] == ' ') --stem;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (StemIs(part, stem, device)) return true;
  }
  if (stem != 4 || part[3] < '1' || part[3] > '9') return false;
  return StemIs(part, 3, "COM") || StemIs(part, 3, "LPT");
}

EntryNameFault CheckPart(const char* part, int length) {
  if (length == 0) return ENTRY_NAME_EMPTY_PART;
  bool ordinary = false;
  for (int i = 0; i < length; ++i) {
    if (part[i] != '.' && part[i] != ' ') ordinary = true;
  }
  // Such parts name the folder itself or its parent once the platform has
  // stripped trailing dots and spaces.
  if (!ordinary) return ENTRY_NAME_DOTS_ONLY_PART;
  // "x.arc." would be written as "x.arc" but listed as "x.arc.". A trail byte
  // is never a dot or a space, so the last byte tells.
  if (part[length - 1] == '.' || part[length - 1] == ' ') return ENTRY_NAME_TRAILING_DOT_OR_SPACE;
  if (NamesDevice(part, length)) return ENTRY_NAME_DEVICE;
  return ENTRY_NAME_OK;
}

}  // namespace

EntryNameFault CheckEntryName(const char field[16]) {
  int length = 0;
  while (length < 16 && field[length] != '\0') ++length;
  if (length == 16) return ENTRY_NAME_NO_NUL;
  if (length == 0) return ENTRY_NAME_EMPTY;
  if (IsSeparator(field[0])) return ENTRY_NAME_ROOTED;

  // One character at a time; the bytes that Windows refuses in a name first,
  // then each part between separators.
  EntryNameFault part_fault = ENTRY_NAME_OK;
  int part_start = 0;
  for (int i = 0; i <= length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(field[i]);
    if (i < length && IsCodePage932LeadByte(byte)) {
      // Windows would turn a lead byte with no trail byte into another name.
      const unsigned char trail = static_cast<unsigned char>(field[i + 1]);
      if (!IsCodePage932TrailByte(trail)) return ENTRY_NAME_BROKEN_CHARACTER;
      if (!IsCodePage932DefinedPair(byte, trail)) return ENTRY_NAME_UNDEFINED_CHARACTER;
      ++i;
      continue;
    }
    if (i < length && !IsCodePage932DefinedByte(byte)) return ENTRY_NAME_UNDEFINED_CHARACTER;
    if (i < length && byte < 0x20) return ENTRY_NAME_CONTROL;
    if (byte == ':') return ENTRY_NAME_COLON;
    if (byte == '<' || byte == '>' || byte == '"' || byte == '|' || byte == '?' || byte == '*') {
      return ENTRY_NAME_RESERVED_CHARACTER;
    }
    if (i < length && !IsSeparator(field[i])) continue;
    if (part_fault == ENTRY_NAME_OK) part_fault = CheckPart(field + part_start, i - part_start);
    part_start = i + 1;
  }
  return part_fault;
}

bool IsSafeEntryName(const char field[16]) { return CheckEntryName(field) == ENTRY_NAME_OK; }
