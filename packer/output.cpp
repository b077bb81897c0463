#include "packer/output.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "packer/platform.h"

namespace packer {

size_t Utf8Character(const std::string& text, size_t at, uint32_t* code) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const unsigned char first = bytes[0];
  size_t length = 0;
  uint32_t value = 0, least = 0;
  if (first < 0x80) {
    *code = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, value = first & 0x1F, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (bytes[k] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

namespace {

// Whether a character shows as itself and does nothing else.
bool ShowsAsItself(uint32_t c) {
  return !(c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // control characters
           c == 0xAD || c == 0x061C || c == 0x180E ||  // soft hyphen, Arabic letter mark, Mongolian separator
           (c >= 0x200B && c <= 0x200F) ||             // zero-width characters, left-to-right and right-to-left marks
           (c >= 0x2028 && c <= 0x202E) ||             // line and paragraph separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x206F) ||             // word joiner, invisible operators, isolates
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||  // byte order mark, annotation controls
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||  // noncharacters
           (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||            // private use
           (c >= 0xE0000 && c <= 0xE0FFF));                          // tags
}

std::string Hex(uint32_t value, int digits) {
  char text[12];
  snprintf(text, sizeof text, "%0*lx", digits, static_cast<unsigned long>(value));
  return text;
}

}  // namespace

std::string EscapedByte(unsigned char byte) { return "\\x" + Hex(byte, 2); }

std::string Printable(const std::string& text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const size_t length = Utf8Character(text, at, &code);
    if (length == 0 || (length == 1 && !ShowsAsItself(code))) {
      shown += EscapedByte(static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (ShowsAsItself(code)) {
      shown.append(text, at, length);
    } else {
      shown += code > 0xFFFF ? "\\U" + Hex(code, 8) : "\\u" + Hex(code, 4);
    }
    at += length;
  }
  return shown;
}

bool BackslashNeedsDoubling(const std::string& shown, size_t at) {
  return at < shown.size() && strchr("xuU\\", shown[at]) != nullptr;
}

std::string PrintableName(const std::string& text) {
  // The parts between backslashes, each as Printable shows it (a backslash
  // is never inside a character), then joined: a backslash doubled where the
  // part after it starts like an escape, or is empty before another one.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (std::string& part : parts) part = Printable(part);
  std::string shown = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    const bool doubled = BackslashNeedsDoubling(parts[i], 0) || (parts[i].empty() && i + 1 < parts.size());
    shown += (doubled ? "\\\\" : "\\") + parts[i];
  }
  return shown;
}

std::string AlreadyShown(const std::string& shown) { return std::string(1, '\0') + shown + std::string(1, '\0'); }

std::string ShownLine(const std::string& line) {
  std::string shown;
  // A backslash of unmarked text waits until the text shown after it is
  // known: doubled when that would read as an escape, or is another one.
  bool waiting = false;
  auto then = [&](const std::string& next) {
    if (next.empty()) return;
    if (waiting) shown += BackslashNeedsDoubling(next, 0) ? "\\\\" : "\\";
    waiting = false;
    shown += next;
  };
  bool marked = false;
  size_t start = 0;
  for (size_t at = 0; at <= line.size(); ++at) {
    const bool end = at == line.size();
    if (!end && line[at] != '\0' && (marked || line[at] != '\\')) continue;
    then(Printable(line.substr(start, at - start)));
    start = at + 1;
    if (end) break;
    if (line[at] == '\0') {
      marked = !marked;
    } else {
      if (waiting) shown += "\\\\";  // one backslash before another: doubled
      waiting = true;
    }
  }
  if (waiting) shown += "\\";
  return shown;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    size_t length = Utf8Character(text, at, &code);
    if (length == 0) {
      code = 0xFFFD;
      length = 1;
    }
    if (code == '"' || code == '\\') {
      json += '\\';
      json += static_cast<char>(code);
    } else if (code == 0xFFFD || !ShowsAsItself(code)) {
      if (code > 0xFFFF) {
        const uint32_t above = code - 0x10000;
        json += "\\u" + Hex(0xD800 + (above >> 10), 4) + "\\u" + Hex(0xDC00 + (above & 0x3FF), 4);
      } else {
        json += "\\u" + Hex(code, 4);
      }
    } else {
      json.append(text, at, length);
    }
    at += length;
  }
  return json + "\"";
}

namespace {

// The length of the progress line on the terminal; 0 when none is shown.
size_t g_progress_length = 0;

// Ends the progress line, so that what follows starts a line of its own.
void EndProgress() {
  if (g_progress_length == 0) return;
  PrintError("\n");
  g_progress_length = 0;
}

}  // namespace

void ShowProgress(const std::string& line) {
  static const bool terminal = ErrorIsTerminal();
  if (!terminal) return;
  std::string text = ShownLine(line);
  const size_t length = text.size();
  // Spaces over the rest of a longer line before.
  if (length < g_progress_length) text.append(g_progress_length - length, ' ');
  PrintError("\r" + text);
  g_progress_length = length > 0 ? length : 1;
}

void Say(const std::string& line) {
  EndProgress();
  PrintOut(ShownLine(line) + "\n");
}

void Complain(const std::string& line) {
  EndProgress();
  PrintError("packer: " + ShownLine(line) + "\n");
}

int Fail(const std::string& problem) {
  Complain(problem);
  return EXIT_STATUS_FAILED;
}

}  // namespace packer
