// The packer, run as the maker runs it, on both builds (packer.exe under
// Wine): the layout it writes, read back here independently of its own
// reading code; list, check, extract and verify; every refusal and warning.
//   packer_test PACKER [gtest options]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage/code_page_932.h"
#include "tests/support/package_builder.h"
#include "tests/support/pe_fixture.h"
#include "tests/support/test_files.h"
#include "package/format.h"
#include "packer/check.h"
#include "packer/diff.h"
#include "packer/extract.h"
#include "packer/layout.h"
#include "packer/names.h"
#include "packer/opened_file.h"
#include "packer/output.h"
#include "packer/pack.h"
#include "packer/series.h"
#include "program_image/pe_image.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A path as the packer's messages show it.
std::string AsShown(const std::string& path) { return packer::ShownLine(path); }

std::string& PackerPath() {
  static std::string path;
  return path;
}

// "データ.arc" in code page 932, spelled out so that the test does not lean on
// the packer's own conversion.
const std::string kDataArcCp932 = "\x83\x66\x81\x5B\x83\x5E.arc";

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

std::string Slurp(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A packed file's bytes without its check block, as a packer before check
// values wrote them: a test that changes the directory or the data then sees
// the packer judge the layout, not the damage.
std::string Unchecked(std::string bytes) {
  bytes.replace(65536 - 92, 92, 92, '\0');
  return bytes;
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

uint32_t LittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

void PatchU32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A path as a JSON string holds it.
std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The first thing in the text that a terminal would act on, or that would
// not show as itself, as a description; "" when there is none. Line feeds
// end lines and are allowed.
std::string Steering(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const unsigned char first = static_cast<unsigned char>(text[at]);
    const size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return "byte " + std::to_string(first) + " at " + std::to_string(at);
    uint32_t code = length == 1 ? first : first & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return "byte " + std::to_string(first) + " at " + std::to_string(at);
      code = code << 6 | (next & 0x3F);
    }
    const bool control = (code < 0x20 && code != '\n') || (code >= 0x7F && code <= 0x9F);
    const bool invisible = (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                           (code >= 0x2060 && code <= 0x2069) || code == 0xFEFF;
    if (control || invisible) return "character " + std::to_string(code) + " at " + std::to_string(at);
    at += length;
  }
  return "";
}

// A strict reading of JSON (RFC 8259): whether the text is one value and
// nothing else but white space, its strings valid UTF-8 without raw control
// characters, their escapes well formed and surrogates paired.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}
  bool Valid() {
    Space();
    if (!Value()) return false;
    Space();
    return at_ == text_.size();
  }

 private:
  bool Value() {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return Sequence('}', true);
      case '[':
        return Sequence(']', false);
      case '"':
        return String();
      default:
        break;
    }
    return Number() || Word("true") || Word("false") || Word("null");
  }
  // An object's members or an array's elements, up to `close`.
  bool Sequence(char close, bool members) {
    ++at_;
    Space();
    if (Take(close)) return true;
    do {
      Space();
      if (members && !(String() && (Space(), Take(':')))) return false;
      Space();
      if (!Value()) return false;
      Space();
    } while (Take(','));
    return Take(close);
  }
  bool String() {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ >= text_.size()) return false;
        const char e = text_[at_++];
        if (e == 'u') {
          unsigned unit = 0;
          if (!Hex4(&unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            if (!(Take('\\') && Take('u') && Hex4(&low) && low >= 0xDC00 && low <= 0xDFFF)) return false;
          }
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        }
      } else if (c >= 0x80) {
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || c > 0xF4) return false;
        for (size_t k = 1; k < length; ++k) {
          if (at_ >= text_.size() || (static_cast<unsigned char>(text_[at_++]) & 0xC0) != 0x80) return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    const size_t start = at_;
    Take('-');
    if (!Take('0') && !Digits()) {
      at_ = start;
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool Digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }
  bool Hex4(unsigned* unit) {
    if (text_.size() - at_ < 4) return false;
    const std::string digits = text_.substr(at_, 4);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *unit = static_cast<unsigned>(std::stoul(digits, nullptr, 16));
    at_ += 4;
    return true;
  }
  bool Word(const char* word) {
    if (text_.compare(at_, strlen(word), word) != 0) return false;
    at_ += strlen(word);
    return true;
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Space() {
    while (at_ < text_.size() && strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }

  const std::string& text_;
  size_t at_ = 0;
};

struct PackerRun {
  int status;  // the exit status, or -1 when the packer did not exit normally
  std::string out;
  std::string err;
};

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
  return wide;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring QuotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}
#else
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}
#endif

// Every file, folder and link under `folder`, by its path relative to it:
// a file's bytes, "/" for a folder, "->" and its target for a link. Empty
// when there is no `folder`.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(folder))) return tree;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const fs::path path = it->path();
    const fs::file_status status = fs::symlink_status(path);
    tree[path.lexically_relative(folder).generic_u8string()] =
        fs::is_symlink(status)     ? "->" + fs::read_symlink(path).u8string()
        : fs::is_directory(status) ? "/"
                                   : Slurp(path.u8string());
  }
  return tree;
}

// A tree as Tree gives it, with each content longer than a line as its size
// and a hash: what a failure shows.
std::map<std::string, std::string> Summary(std::map<std::string, std::string> tree) {
  for (auto& item : tree) {
    if (item.second.size() > 40) {
      item.second = std::to_string(item.second.size()) + " bytes #" + std::to_string(std::hash<std::string>()(item.second));
    }
  }
  return tree;
}

// Makes what `tree` (as Tree gives it, without links) describes under `folder`.
void Plant(const fs::path& folder, const std::map<std::string, std::string>& tree) {
  fs::create_directories(folder);
  for (const auto& item : tree) {
    const fs::path path = folder / fs::u8path(item.first);
    if (item.second == "/") {
      fs::create_directories(path);
    } else {
      Spit(path.u8string(), item.second);
    }
  }
}

// packer::Extract in this process, with `on_open` called with the path of
// each folder it opens, before it makes anything there.
bool ExtractHere(const std::string& packed, const fs::path& folder, bool force,
                 std::function<void(const fs::path&)> on_open, std::string* error) {
  packer::InputFile file;
  if (!file.Open(packed, error)) return false;
  packer::SetFolderOpenedHook(
      [](const std::string& path, void* context) {
        (*static_cast<std::function<void(const fs::path&)>*>(context))(PathOf(path));
      },
      &on_open);
  std::vector<std::string> written;
  const bool done = packer::Extract(file, folder.u8string(), force, &written, error);
  packer::SetFolderOpenedHook(nullptr, nullptr);
  return done;
}

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::path root = fs::absolute(fs::u8path("scratch") / fs::u8path("packer_" + name));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    ASSERT_TRUE(fs::create_directories(root / "out"));
    dir_ = root.u8string();
    out_dir_ = (root / "out").u8string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(PathOf(dir_), ignored);
  }

  std::string In(const std::string& name) const { return (PathOf(dir_) / PathOf(name)).u8string(); }
  std::string Out(const std::string& name) const { return (PathOf(out_dir_) / PathOf(name)).u8string(); }

  std::string Input(const std::string& name, const std::string& bytes) {
    std::string path = In(name);
    Spit(path, bytes);
    return path;
  }

  // The updater program as the build leaves it (a fixture of the same shape).
  std::string Program(const ProgramShape& shape = ProgramShape(), const std::string& name = "updater.exe") {
    return Input(name, ProgramBytes(shape));
  }

  // Runs the packer with these arguments; `prefix` is shell text run first on
  // Linux (limits for the packer's own process).
  PackerRun Packer(const std::vector<std::string>& arguments, const std::string& prefix = "") {
    std::string out = In("stdout.txt"), err = In("stderr.txt");
    PackerRun run;
#ifdef _WIN32
    (void)prefix;
    std::wstring line = QuotedArgument(Wide(PackerPath()));
    for (const std::string& argument : arguments) line += L" " + QuotedArgument(Wide(argument));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_file = CreateFileW(Wide(out).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err_file = CreateFileW(Wide(err).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION process = {};
    run.status = -1;
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      ADD_FAILURE() << "cannot start " << PackerPath() << ", error " << GetLastError();
    }
    CloseHandle(out_file);
    CloseHandle(err_file);
#else
    // A packer that hangs fails the test instead of stopping it.
    std::string command = prefix + "exec timeout -s KILL 120 " + ShellQuote(PackerPath());
    for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
    command = "bash -c " + ShellQuote(command) + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    int raw = system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    run.out = Slurp(out);
    run.err = Slurp(err);
    fs::remove(PathOf(out));
    fs::remove(PathOf(err));
    return run;
  }

  std::set<std::string> Content(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(PathOf(folder))) names.insert(item.path().filename().u8string());
    return names;
  }
  std::set<std::string> OutDirContent() const { return Content(out_dir_); }

  // A packed updater of the given entries, made by the packer; asserts success.
  std::string Packed(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& name = "setup.exe") {
    std::vector<std::string> arguments = {"pack", "-o", Out(name), Program()};
    for (size_t i = 0; i < entries.size(); ++i) {
      arguments.push_back(entries[i].first + "=" + Input("entry" + std::to_string(i), entries[i].second));
    }
    PackerRun run = Packer(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return Out(name);
  }

  std::string dir_;
  std::string out_dir_;
};

// One directory record read straight from the file.
struct Record {
  std::string name_field;  // all 16 bytes
  uint32_t offset;
  uint32_t size;
  std::string reserved;
};

Record RecordAt(const std::string& file, uint32_t index) {
  size_t at = 65552 + 32 * static_cast<size_t>(index);
  return {file.substr(at, 16), LittleEndian32(file, at + 16), LittleEndian32(file, at + 20), file.substr(at + 24, 8)};
}

TEST_F(PackerTest, LaysOutProgramPaddingHeaderDirectoryAndDataByteByByte) {
  ProgramShape shape;
  shape.size = 49152;
  const std::string program = ProgramBytes(shape);
  const std::string first = PatternBytes(4501, 2);
  const std::string third = PatternBytes(3 * 1024 * 1024 + 17, 3);  // crosses copy chunks
  std::string program_path = Input("updater.exe", program);
  std::string out = Out("setup.exe");

  PackerRun run = Packer({"pack", "-o", out, program_path, "データ.arc=" + Input("first.bin", first),
                          Input("empty.dat", ""), "sub/データ.a=" + Input("third.bin", third)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "packed 3 entries, 3,150,246 bytes, into " + out +
                         " (3,215,894 bytes); updater program 49,152 bytes\n");
  // The slash is stored as the backslash that Windows and the uninstall list use.
  EXPECT_EQ(run.err,
            "packer: warning: sub\\データ.a: the updater creates no folders; every player's install must already "
            "have sub\\\n");

  const std::string file = Slurp(out);
  const size_t data_start = 65552 + 32 * 3;
  ASSERT_EQ(file.size(), data_start + first.size() + third.size());
  EXPECT_EQ(file.substr(0, program.size()), program);
  // Zero padding, then the check block: its mark, the count, the value over
  // the header and each record's name, offset and size, each entry's value,
  // zero for the records not there, and its own value.
  const size_t block = 65536 - 92;
  EXPECT_EQ(file.substr(program.size(), block - program.size()), std::string(block - program.size(), '\0'));
  EXPECT_EQ(file.substr(block, 16), "PackCheck CRC-32");
  EXPECT_EQ(LittleEndian32(file, block + 16), 3u);
  std::string head = file.substr(65536, 16);
  for (uint32_t i = 0; i < 3; ++i) head += file.substr(65552 + 32 * i, 24);
  EXPECT_EQ(LittleEndian32(file, block + 20), BitwiseCrc32(head));
  EXPECT_EQ(LittleEndian32(file, block + 24), BitwiseCrc32(first));
  EXPECT_EQ(LittleEndian32(file, block + 28), BitwiseCrc32(""));
  EXPECT_EQ(LittleEndian32(file, block + 32), BitwiseCrc32(third));
  EXPECT_EQ(file.substr(block + 36, 13 * 4), std::string(13 * 4, '\0'));
  EXPECT_EQ(LittleEndian32(file, block + 88), BitwiseCrc32(file.substr(block, 88)));
  EXPECT_EQ(file.substr(65536, 12), "PackFile    ");
  EXPECT_EQ(LittleEndian32(file, 65548), 3u);
  const Record expected[] = {
      {kDataArcCp932 + std::string(6, '\0'), 0, 4501, std::string(8, '\0')},
      {"empty.dat" + std::string(7, '\0'), 4501, 0, std::string(8, '\0')},
      {"sub\\\x83\x66\x81\x5B\x83\x5E.a" + std::string(4, '\0'), 4501, static_cast<uint32_t>(third.size()),
       std::string(8, '\0')},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    Record record = RecordAt(file, i);
    EXPECT_EQ(record.name_field, expected[i].name_field) << "record " << i;
    EXPECT_EQ(record.offset, expected[i].offset) << "record " << i;
    EXPECT_EQ(record.size, expected[i].size) << "record " << i;
    EXPECT_EQ(record.reserved, expected[i].reserved) << "record " << i;
  }
  EXPECT_TRUE(file.compare(data_start, first.size(), first) == 0);
  EXPECT_TRUE(file.compare(data_start + first.size(), third.size(), third) == 0);
  EXPECT_EQ(OutDirContent(), std::set<std::string>{"setup.exe"});

  // The same inputs give the same bytes.
  ASSERT_EQ(Packer({"pack", "-o", Out("again.exe"), program_path, "データ.arc=" + In("first.bin"), In("empty.dat"),
                    "sub/データ.a=" + In("third.bin")})
                .status,
            0);
  EXPECT_TRUE(Slurp(Out("again.exe")) == file);
}

TEST_F(PackerTest, SixteenEntriesAreLaidOutBackToBack) {
  std::vector<std::string> arguments = {"pack", "-o", Out("setup.exe"), Program()};
  std::string data;
  for (int i = 0; i < 16; ++i) {
    std::string bytes = PatternBytes(static_cast<size_t>(i * 7), 10 + i);
    data += bytes;
    arguments.push_back("e" + std::to_string(i) + ".arc=" + Input("in" + std::to_string(i), bytes));
  }
  PackerRun run = Packer(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = Slurp(Out("setup.exe"));
  EXPECT_EQ(LittleEndian32(file, 65548), 16u);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    Record record = RecordAt(file, i);
    std::string name = "e" + std::to_string(i) + ".arc";
    EXPECT_EQ(record.name_field, name + std::string(16 - name.size(), '\0'));
    EXPECT_EQ(record.offset, offset);
    EXPECT_EQ(record.size, i * 7);
    offset += i * 7;
  }
  EXPECT_EQ(file.substr(65552 + 32 * 16), data);
}

TEST_F(PackerTest, ListShowsFileOffsetsDataOffsetsSizesAndNames) {
  const std::string good = Packed({{"データ.arc", "12345"}, {"b.arc", ""}, {"sub/c", "xyz"}}, "good.exe");
  PackerRun run = Packer({"list", good});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "3 entries, data area at file offset 65648\n"
            "file offset     offset       size  name\n"
            "      65648          0          5  データ.arc\n"
            "      65653          5          0  b.arc\n"
            "      65653          5          3  sub\\c\n");
  run = Packer({"list", "--json", good});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"file\": \"" + JsonEscaped(good) + "\", \"file_size\": 65656, \"entry_count\": 3, " +
                "\"data_start\": 65648, \"entries\": [" +
                "{\"name\": \"データ.arc\", \"name_cp932\": \"8366815b835e2e617263\", \"offset\": 0, " +
                "\"file_offset\": 65648, \"size\": 5}, " +
                "{\"name\": \"b.arc\", \"name_cp932\": \"622e617263\", \"offset\": 5, \"file_offset\": 65653, " +
                "\"size\": 0}, " +
                "{\"name\": \"sub\\\\c\", \"name_cp932\": \"7375625c63\", \"offset\": 5, \"file_offset\": 65653, " +
                "\"size\": 3}]}\n");
}

// Control characters, invisible characters and bytes that are not UTF-8, in a
// path or a name given on the command line or in a name stored in a package:
// every command shows them escaped, one message a line, and list --json stays
// valid JSON.
TEST_F(PackerTest, NamesAndPathsCannotActOnTheTerminal) {
  std::vector<std::string> hostile = {"\x1b[2J\x1b[H", "\r", "\n", "\b", "\x7f", "\xc2\x9b" "31m",
                                      "\xe2\x80\xae" "cra.exe"};
#ifndef _WIN32
  hostile.push_back("\xff\xfe");  // a Windows command line is UTF-16: no such bytes arrive
#endif
  const std::string program = Program();
  const std::string entry = Input("entry.bin", "data");
  const std::string folder = Out("folder");
  fs::create_directory(PathOf(folder));
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  for (const std::string& h : hostile) {
    const std::string missing = In("m" + h + ".exe");
    const std::vector<std::vector<std::string>> runs = {
        {"list", missing},
        {"list", "--json", missing},
        {"check", missing},
        {"extract", missing, folder},
        {"verify", missing, folder},
        {"pack", "-o", Out("o" + h), program, "a" + h + ".arc=" + entry},
        {"pack", "-o", Out("o" + h), In("p" + h + ".exe"), "a.arc=" + entry},
        {"frobnicate" + h},
        {"pack", "-" + h},
    };
    for (const auto& arguments : runs) {
      PackerRun run = Packer(arguments);
      const std::string what = testing::PrintToString(arguments);
      EXPECT_EQ(Steering(run.out), "") << what << ": " << run.out;
      EXPECT_EQ(Steering(run.err), "") << what << ": " << run.err;
      EXPECT_LE(lines(run.out), 1) << what << ": " << run.out;
      EXPECT_LE(lines(run.err), 1) << what << ": " << run.err;
      if (arguments.size() > 1 && arguments[1] == "--json" && run.status == 0) {
        EXPECT_TRUE(JsonReader(run.out).Valid()) << run.out;
      }
    }
  }

  // Names stored in a package: a control sequence, a carriage return and a
  // line feed (which the updater refuses), DEL (which it installs), bytes that
  // are no code page 932 text.
  const std::string good = Unchecked(Slurp(Packed({{"ok.arc", "12345"}, {"b.arc", "678"}}, "good.exe")));
  struct Stored {
    std::string name;
    std::string shown;      // as list shows it
    std::string json_name;  // as list --json gives it
  };
  const Stored stored[] = {
      {"\x1b[2J", "\\x1b[2J", "\"\\u001b[2J\""},
      {"a\r\nb", "a\\x0d\\x0ab", "\"a\\u000d\\u000ab\""},
      {"a\x7f.arc", "a\\x7f.arc", "\"a\\u007f.arc\""},
      {"\x85\x40.arc", "\\x85\\x40.arc", "null"},
      {"x\x83", "x\\x83", "null"},
  };
  for (const Stored& c : stored) {
    std::string bytes = good;
    bytes.replace(65552 + 32, 16, c.name + std::string(16 - c.name.size(), '\0'));
    const std::string path = Out("planted.exe");
    Spit(path, bytes);
    PackerRun list = Packer({"list", path});
    EXPECT_EQ(list.status, 0) << c.shown;
    EXPECT_EQ(lines(list.out), 4) << list.out;
    EXPECT_NE(list.out.find("          5          3  " + c.shown + "\n"), std::string::npos) << list.out;
    PackerRun json = Packer({"list", "--json", path});
    EXPECT_TRUE(JsonReader(json.out).Valid()) << json.out;
    EXPECT_EQ(lines(json.out), 1) << json.out;
    EXPECT_NE(json.out.find("{\"name\": " + c.json_name + ", \"name_cp932\""), std::string::npos) << json.out;
    const std::string target = Out("extracted");
    const std::vector<std::vector<std::string>> runs = {{"check", path}, {"verify", path, folder}, {"extract", path, target}};
    for (const auto& arguments : runs) {
      PackerRun run = Packer(arguments);
      EXPECT_EQ(Steering(run.out + run.err), "") << arguments[0] << " " << c.shown << ": " << run.out << run.err;
      // Every line on standard error is a message of its own.
      std::istringstream messages(run.err);
      for (std::string line; std::getline(messages, line);) EXPECT_EQ(line.rfind("packer: ", 0), 0u) << line;
    }
    EXPECT_EQ(Steering(list.out + list.err + json.out + json.err), "") << c.shown;
    std::error_code ignored;
    fs::remove_all(PathOf(target), ignored);
  }

#ifndef _WIN32
  // A packed file whose path holds a control sequence and bytes that are not
  // UTF-8, and an entry named after such a file.
  const std::string odd = In("set\x1b[2J\xff.exe");
  Spit(odd, good);
  PackerRun json = Packer({"list", "--json", odd});
  EXPECT_TRUE(JsonReader(json.out).Valid()) << json.out;
  EXPECT_EQ(json.out.rfind("{\"file\": \"" + JsonEscaped(In("set")) + "\\u001b[2J\\ufffd.exe\", ", 0), 0u) << json.out;
  PackerRun check = Packer({"check", odd});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find(In("set") + "\\x1b[2J\\xff.exe: a package of 2 entries"), std::string::npos) << check.out;
  const std::string named = Input("d\x1b[1m.arc", "x");
  PackerRun pack = Packer({"pack", "-o", Out("setup.exe"), program, named});
  EXPECT_EQ(pack.err,
            "packer: entry name \"d\\x1b[1m.arc\" holds a control character (bytes 0x01 to 0x1F); the updater would "
            "refuse it\n");
#endif
}

// A path in a message shows one-to-one: its backslash before "x" is doubled,
// so that a file "x1b.exe" in a folder cannot be taken for a name holding ESC.
TEST_F(PackerTest, APathInAMessageIsShownOneToOne) {
  const std::string folder = In("a");
  PackerRun literal = Packer({"check", folder + "\\x1b.exe"});
  EXPECT_EQ(literal.status, 1);
  EXPECT_NE(literal.err.find("cannot read " + folder + "\\\\x1b.exe: "), std::string::npos) << literal.err;
#ifndef _WIN32
  // On Linux the backslash is part of the file's name; ESC is a byte.
  PackerRun escape = Packer({"check", folder + "\x1b.exe"});
  EXPECT_NE(escape.err.find("cannot read " + folder + "\\x1b.exe: "), std::string::npos) << escape.err;
  EXPECT_NE(escape.err, literal.err);
#endif
}

// A count of one takes the singular, in every command's output.
TEST_F(PackerTest, ACountOfOneIsSingular) {
  const std::string packed = Packed({{"a.arc", "x"}});
  const std::string folder = Out("game");
  fs::create_directory(PathOf(folder));
  const std::string bytes = Slurp(packed);
  const std::string cut = Out("cut.exe"), tiny = In("tiny.exe");
  Spit(cut, bytes.substr(0, 65560));
  Spit(tiny, "M");
  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // on standard output or standard error
  };
  const Case cases[] = {
      {{"pack", "-o", Out("again.exe"), Program(), "a.arc=" + Input("one", "x")}, "packed 1 entry, 1 byte, into "},
      {{"list", packed}, "1 entry, data area at file offset 65584\n"},
      {{"check", packed}, ": a package of 1 entry that the updater can install\n"},
      {{"verify", packed, folder}, "1 entry: 0 identical, 0 different, 1 missing; "},
      {{"check", cut}, ": the directory of 1 entry runs past the end of the file"},
      {{"list", tiny}, tiny + " is 1 byte, too short for a package header"},
  };
  for (const Case& c : cases) {
    PackerRun run = Packer(c.arguments);
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << testing::PrintToString(c.arguments) << ": " << said;
    for (const char* plural : {" 1 entries", " 1 bytes", "(1 bytes"}) {
      EXPECT_EQ(said.find(plural), std::string::npos) << testing::PrintToString(c.arguments) << ": " << said;
    }
  }
}

#ifndef _WIN32
// A long pack tells how far it has come on a terminal, in one line rewritten
// in place and ended before the next message; elsewhere it says nothing of
// it. The terminal is a pseudo-terminal made by script(1).
TEST_F(PackerTest, ALongPackShowsItsProgressOnATerminalOnly) {
  if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give the packer a terminal";
  const std::string big = Input("big.bin", "");
  fs::resize_file(PathOf(big), packer::PROGRESS_STEP + 1);  // sparse until written
  const std::vector<std::string> arguments = {"pack", "-o", Out("setup.exe"), Program(), "sub/big=" + big,
                                              "small=" + Input("small.bin", "x")};
  const std::string warning = "packer: warning: sub\\big: the updater creates no folders";

  PackerRun plain = Packer(arguments);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("writing"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.rfind(warning, 0), 0u) << plain.err;

  std::string command = ShellQuote(PackerPath());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  const std::string screen = In("screen.txt");
  ASSERT_EQ(system(("script -qec " + ShellQuote(command) + " /dev/null >" + ShellQuote(screen) + " 2>&1").c_str()), 0);
  const std::string shown = Slurp(screen);
  const std::string progress = "\rwriting: 64 of 64 MiB, entry 1 of 2 \"sub\\big\"";
  const size_t at = shown.find(progress);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find("writing", at + progress.size()), std::string::npos) << "one step, one line: " << shown;
  // The terminal turns a line feed into a carriage return and a line feed.
  EXPECT_EQ(shown.substr(at + progress.size(), 2 + warning.size()), "\r\n" + warning) << shown;
  EXPECT_NE(shown.find("packed 2 entries"), std::string::npos) << shown;
}
#endif

#ifndef _WIN32
// A FIFO given as the packed file is refused at once by every command that
// reads one; opening it for reading would wait for a writer.
TEST_F(PackerTest, EveryCommandRefusesAFifoAtOnce) {
  const std::string fifo = In("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = Out("folder");
  fs::create_directory(PathOf(folder));
  const std::vector<std::vector<std::string>> commands = {
      {"check", fifo}, {"list", fifo}, {"list", "--json", fifo}, {"extract", fifo, folder}, {"verify", fifo, folder}};
  for (const auto& command : commands) {
    PackerRun run = Packer(command);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(command);
    EXPECT_EQ(run.err, "packer: cannot read " + fifo + ": not a regular file\n") << testing::PrintToString(command);
  }
}
#endif

TEST_F(PackerTest, CheckAcceptsWhatPackWritesAndTellsTheSignature) {
  const std::string packed = Packed({{"データ.arc", "12345"}});
  PackerRun run = Packer({"check", packed});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, packed + ": carries check values over its header, directory and entries' bytes\n" + packed +
                         ": carries no code signature\n" + packed + ": a package of 1 entry that the updater can install\n");
  EXPECT_EQ(run.err, "");

  // A certificate table at the end, after the package, as signing leaves it.
  std::string signed_file = Slurp(packed);
  pe::Image image;
  std::string problem;
  ASSERT_TRUE(pe::ParseImage(signed_file, &image, &problem)) << problem;
  const size_t directory = image.header_offset + 24 + 96 + 8 * pe::DIRECTORY_CERTIFICATE;
  signed_file += std::string(3, '\0');  // signing pads to 8 bytes
  PatchU32(&signed_file, directory, static_cast<uint32_t>(signed_file.size()));
  PatchU32(&signed_file, directory + 4, 24);
  // One certificate: its length, revision 2.0, type PKCS signed data.
  signed_file += std::string("\x18\0\0\0\0\x02\x02\0", 8) + PatternBytes(16, 7);
  Spit(Out("signed.exe"), signed_file);
  run = Packer({"check", Out("signed.exe")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("carries a code signature at its end (24 bytes at offset 65592)"), std::string::npos)
      << run.out;
}

// Each limit of a package at the limit itself, which check accepts, and one
// beyond, which it refuses: 16 entries, names of 15 bytes, entries of 1 GiB,
// entries starting below 2^31 (the updater's own limit; so the whole package
// stays near 2 GiB), zero padding up to 65,535. The large files are sparse:
// check never reads the entries' bytes.
TEST_F(PackerTest, CheckHoldsEachLimitAtTheLimit) {
  const uint32_t gib = 1u << 30;
  struct Case {
    const char* what;
    std::string head;  // the file's first bytes
    uint64_t size;     // its size, the rest zero
    PackageFault fault;
    std::string message;  // check's refusal; "" when it accepts the file
  };
  std::vector<Case> cases;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 16; ++i) entries.push_back({"e" + std::to_string(i), "x"});
  const std::string sixteen = Unchecked(Slurp(Packed(entries, "sixteen.exe")));
  cases.push_back({"16 entries", sixteen, sixteen.size(), PACKAGE_INSTALLS, ""});
  std::string bytes = sixteen;
  PatchU32(&bytes, 65548, 17);
  cases.push_back({"17 entries", bytes, bytes.size(), PACKAGE_TOO_MANY_ENTRIES,
                   "announces 17 entries; the updater refuses more than 16"});

  const std::string one = Unchecked(Slurp(Packed({{"abcdefghijk.arc", "x"}}, "one.exe")));  // a name of 15 bytes
  cases.push_back({"a name of 15 bytes", one, one.size(), PACKAGE_INSTALLS, ""});
  bytes = one;
  bytes.replace(65552, 16, "abcdefghijk.arcx");
  cases.push_back({"a name of 16 bytes", bytes, bytes.size(), PACKAGE_BAD_NAME,
                   "entry 0 \"abcdefghijk.arcx\": its name has no NUL within its 16 bytes"});

  // The padding's last byte, right before the header at 65,536.
  bytes = one;
  bytes[65535] = 1;
  cases.push_back({"padding at 65,535", bytes, bytes.size(), PACKAGE_INSTALLS,
                   "and offset 65536 holds 1 byte other than zero"});

  // One entry of 1 GiB, and of one byte more: the updater does not bound an
  // entry, the packer does.
  const size_t data = 65552 + 32;
  bytes = one.substr(0, data);
  PatchU32(&bytes, 65552 + 20, gib);
  cases.push_back({"an entry of 1 GiB", bytes, data + gib, PACKAGE_INSTALLS, ""});
  PatchU32(&bytes, 65552 + 20, gib + 1);
  cases.push_back({"an entry of 1 GiB and a byte", bytes, data + gib + 1, PACKAGE_INSTALLS,
                   "entry 0 \"abcdefghijk.arc\" is 1,073,741,825 bytes, more than the 1,073,741,824 an entry may hold"});

  // The third of three entries starts at 2^31 - 1, the last offset the
  // updater reaches, or at 2^31, the first it does not.
  const std::string three = Unchecked(Slurp(Packed({{"a.arc", "1"}, {"b.arc", "2"}, {"c.arc", "3"}}, "three.exe")));
  for (const uint64_t third_start : {uint64_t{0x7FFFFFFF}, uint64_t{0x80000000}}) {
    const uint32_t second_size = static_cast<uint32_t>(third_start - gib - 65648);
    bytes = three.substr(0, 65552 + 3 * 32);
    PatchU32(&bytes, 65552 + 16, 0);
    PatchU32(&bytes, 65552 + 20, gib);
    PatchU32(&bytes, 65552 + 32 + 16, gib);
    PatchU32(&bytes, 65552 + 32 + 20, second_size);
    PatchU32(&bytes, 65552 + 64 + 16, gib + second_size);
    PatchU32(&bytes, 65552 + 64 + 20, 1);
    if (third_start < 0x80000000u) {
      cases.push_back({"the last entry at 2^31 - 1", bytes, third_start + 1, PACKAGE_INSTALLS, ""});
    } else {
      cases.push_back({"the last entry at 2^31", bytes, third_start + 1, PACKAGE_OUT_OF_REACH,
                       "entry 2 \"c.arc\" starts at file offset 2147483648; the updater reaches only offsets below "
                       "2147483648, which bounds the whole package: split the update into two updaters"});
    }
  }

  for (const Case& c : cases) {
    const std::string path = Out("limit.exe");
    Spit(path, c.head);
    if (c.size > c.head.size()) fs::resize_file(PathOf(path), c.size);
    packer::CheckReport report;
    {
      packer::InputFile file;  // closed again before the file is removed
      std::string error;
      ASSERT_TRUE(file.Open(path, &error)) << error;
      report = packer::CheckPackedFile(file);
    }
    EXPECT_EQ(report.updater.fault, c.fault) << c.what;
    PackerRun run = Packer({"check", path});
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
      EXPECT_EQ(run.err, "") << c.what;
    } else {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
    fs::remove(PathOf(path));
  }
}

// Each limit that pack enforces, at the limit itself and one beyond. Where
// the accepted case would write gigabytes, -o names a folder: pack then stops
// at its last check before it writes, every limit passed. Sparse inputs,
// never read.
TEST_F(PackerTest, PackHoldsEachLimitAtTheLimit) {
  const uint64_t gib = 1u << 30;
  const std::string entry = Input("entry.bin", "data");
  auto sparse = [&](const std::string& name, uint64_t size) {
    const std::string path = Input(name, "");
    fs::resize_file(PathOf(path), size);
    return path;
  };
  const std::string one_gib = sparse("gib.bin", gib);
  const std::string over = sparse("over.bin", gib + 1);
  // After a GiB, the third of three entries starts at 2^31 - 1 or at 2^31.
  const std::string to_last = sparse("to_last.bin", gib - 65648 - 1);
  const std::string to_beyond = sparse("to_beyond.bin", gib - 65648);
  ProgramShape shape;
  // The program ends before the check block, 92 bytes before the package.
  shape.size = 65536 - 92;
  const std::string whole = Program(shape, "whole.exe");
  shape.size = 65536 - 91;
  const std::string past = Program(shape, "past.exe");
  const std::string program = Program();
  const std::string out = Out("setup.exe");
  const std::string folder = out_dir_;
  const std::string is_folder = "the output " + folder + " is a folder";

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;  // the refusal; "" when the package is made
  };
  std::vector<std::string> sixteen = {"pack", "-o", out, program}, seventeen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("e" + std::to_string(i) + "=" + entry);
  seventeen = sixteen;
  seventeen.push_back("e16=" + entry);
  const Case cases[] = {
      {"16 entries", sixteen, ""},
      {"17 entries", seventeen, "17 entries given; a package holds at most 16"},
      {"a name of 15 bytes", {"pack", "-o", out, program, "abcdefghijk.arc=" + entry}, ""},
      {"a name of 16 bytes",
       {"pack", "-o", out, program, "abcdefghijkl.arc=" + entry},
       "entry name \"abcdefghijkl.arc\" is 16 bytes in code page 932; a name holds 1 to 15 bytes"},
      {"a Japanese name of 15 bytes", {"pack", "-o", out, program, "データファイ.ab=" + entry}, ""},
      {"a Japanese name of 16 bytes",
       {"pack", "-o", out, program, "データファイ.abc=" + entry},
       "is 16 bytes in code page 932"},
      {"an entry of 1 GiB", {"pack", "-o", folder, program, "big=" + one_gib}, is_folder},
      {"an entry of 1 GiB and a byte",
       {"pack", "-o", out, program, "big=" + over},
       "entry \"big\" is 1,073,741,825 bytes; the updater holds an entry whole in memory, and an entry may hold at "
       "most 1,073,741,824 bytes (1 GiB): split it"},
      {"the last entry at 2^31 - 1",
       {"pack", "-o", folder, program, "one=" + one_gib, "two=" + to_last, "late=" + entry},
       is_folder},
      {"the last entry at 2^31",
       {"pack", "-o", out, program, "one=" + one_gib, "two=" + to_beyond, "late=" + entry},
       "entry \"late\" would start at file offset 2147483648; the updater reaches only offsets below 2147483648"},
      {"a program of 65,444 bytes", {"pack", "-o", out, whole, "a=" + entry}, ""},
      {"a program of 65,445 bytes",
       {"pack", "-o", out, past, "a=" + entry},
       past + ": its image ends at offset 65445; it must end at or before 65444, where the package's check block "
              "starts"},
  };
  for (const Case& c : cases) {
    PackerRun run = Packer(c.arguments);
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
      PackerRun check = Packer({"check", out});
      EXPECT_EQ(check.status, 0) << c.what << ": " << check.err;
    } else {
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_EQ(run.err.rfind("packer: ", 0), 0u) << c.what << ": " << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
      EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << c.what;
    }
    std::error_code ignored;
    fs::remove(PathOf(out), ignored);
  }
}

// A signed file cut short (in its signature or in its entries) is an
// incomplete download, not a program signed before packing; bytes after the
// signature were added after signing; and only signing's own padding may lie
// between the last entry and the signature.
TEST_F(PackerTest, CheckTellsASignatureCutShortFromOneMadeTooEarly) {
  const std::string packed = Packed({{"a.arc", "12345"}, {"b.arc", "678"}});
  std::string unsigned_file = Slurp(packed);
  pe::Image image;
  std::string problem;
  ASSERT_TRUE(pe::ParseImage(unsigned_file, &image, &problem)) << problem;
  const size_t directory = image.header_offset + 24 + 96 + 8 * pe::DIRECTORY_CERTIFICATE;
  // A certificate table of one WIN_CERTIFICATE: its length, revision 2.0,
  // type PKCS signed data, then the signature's bytes.
  auto certificate = [](uint32_t length, uint32_t revision_and_type, size_t size) {
    std::string table(8, '\0');
    PatchU32(&table, 0, length);
    PatchU32(&table, 4, revision_and_type);
    return table + PatternBytes(size - 8, 7);
  };
  const std::string well_formed = certificate(40, 0x00020200, 40);
  // Signed as signing does it: zero bytes to a multiple of 8, then the table.
  auto signed_with = [&](const std::string& padding, const std::string& table = std::string()) {
    const std::string& bytes = table.empty() ? well_formed : table;
    std::string file = unsigned_file + padding;
    PatchU32(&file, directory, static_cast<uint32_t>(file.size()));
    PatchU32(&file, directory + 4, static_cast<uint32_t>(bytes.size()));
    return file + bytes;
  };
  const std::string good = signed_with("");  // 65624 bytes already a multiple of 8
  const std::string cut = ": the file is cut short; the download or copy is incomplete";
  struct Case {
    const char* what;
    std::string bytes;
    std::string signature;  // what check prints of it
    std::string message;    // the problem, "" for none
  };
  const Case cases[] = {
      {"signed", good, "carries a code signature at its end (40 bytes at offset 65624)", ""},
      {"padded by signing", signed_with(std::string(7, '\0')),
       "carries a code signature at its end (40 bytes at offset 65631)", ""},
      {"cut inside the signature", good.substr(0, good.size() - 1), "carries a code signature cut short",
       "its code signature (40 bytes at offset 65624) runs past the end of the file (65663 bytes)" + cut},
      {"cut at the signature", good.substr(0, 65624), "carries a code signature cut short",
       "runs past the end of the file (65624 bytes)" + cut},
      {"cut inside the entries", good.substr(0, 65620), "carries a code signature cut short",
       "entry 0 \"a.arc\" ends at file offset 65621, past the end of the file (65620 bytes)" + cut},
      {"added after signing", good + "tail", "carries a code signature that does not lie at its end",
       "the file goes on 4 bytes past the end of its code signature (40 bytes at offset 65624), which does not "
       "cover them: the file was changed after signing; sign the packed file as the last step"},
      {"more than signing's padding", signed_with(std::string(8, '\0')),
       "carries a code signature at its end (40 bytes at offset 65632)",
       "the file goes on 8 bytes past the last entry, which ends at file offset 65624 (up to its code signature)"},
      {"padding not zero", signed_with("\1"), "carries a code signature at its end (40 bytes at offset 65625)",
       "the file goes on 1 byte past the last entry"},
      // Signing's padding of a file cut inside its signature is no added byte.
      {"padded by signing, cut", signed_with(std::string(2, '\0')).substr(0, 65626 + 20),
       "carries a code signature cut short", "runs past the end of the file (65646 bytes)" + cut},
      // A table that is not one well-formed certificate.
      {"not a certificate", signed_with("", "GARBAGE!" + PatternBytes(32, 7)), "carries a damaged signature",
       "its code signature (40 bytes at offset 65624) is damaged: its certificate's length (1112686919) does "
       "not fit the table"},
      {"length past the table", signed_with("", certificate(48, 0x00020200, 40)), "carries a damaged signature",
       "its certificate's length (48) does not fit the table"},
      {"cut, the directory shrunk to match", signed_with("", certificate(80, 0x00020200, 80).substr(0, 40)),
       "carries a damaged signature", "its certificate's length (80) does not fit the table"},
      {"two certificates", signed_with("", well_formed + well_formed), "carries a damaged signature",
       "its certificate (40 bytes) does not fill the table: Windows reads one certificate there"},
      {"another revision", signed_with("", certificate(40, 0x00020100, 40)), "carries a damaged signature",
       "its certificate's revision is 0x0100, not 0x0200"},
      {"another type", signed_with("", certificate(40, 0x00010200, 40)), "carries a damaged signature",
       "its certificate's type is 1, not an Authenticode signature (2)"},
      // Read as the loader reads it wherever it lies: past the end, with bytes
      // after it, among the entries.
      {"damaged, bytes added after it", signed_with("", "GARBAGE!" + PatternBytes(32, 7)) + "tail",
       "carries a damaged signature", "its certificate's length (1112686919) does not fit the table"},
      {"damaged, cut short", signed_with("", "GARBAGE!" + PatternBytes(32, 7)).substr(0, good.size() - 1),
       "carries a damaged signature", "its certificate's length (1112686919) does not fit the table"},
      {"damaged among the entries", [&] {
         std::string file = good.substr(0, 65624);
         PatchU32(&file, directory, 65616);
         PatchU32(&file, directory + 4, 8);
         return file;
       }(),
       "carries a damaged signature", "its code signature (8 bytes at offset 65616) is damaged"},
      {"table far past the end", [&] {
         std::string file = good;
         PatchU32(&file, directory, 0xFFFFFFF0u);
         return file;
       }(),
       // Told by the bytes that are there, not up to the table's offset.
       "carries a code signature cut short", "the file goes on 40 bytes past the last entry, which ends at file "
       "offset 65624: something was added"},
  };
  for (const Case& c : cases) {
    Spit(Out("signed.exe"), c.bytes);
    PackerRun run = Packer({"check", Out("signed.exe")});
    EXPECT_EQ(run.status, c.message.empty() ? 0 : 1) << c.what << ": " << run.err;
    EXPECT_NE(run.out.find(Out("signed.exe") + ": " + c.signature + "\n"), std::string::npos) << c.what << ": " << run.out;
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "") << c.what;
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
    EXPECT_EQ(run.err.find("signed before packing"), std::string::npos) << c.what << ": " << run.err;
    // Bytes past the last entry are told only when they are there.
    if (c.message.find("past the last entry") == std::string::npos) {
      EXPECT_EQ(run.err.find("past the last entry"), std::string::npos) << c.what << ": " << run.err;
    }
  }
}

// Each row damages a good packed file of two entries ("a.arc" of 5 bytes,
// "b.arc" of 3) in one way; check must name the damage and fail.
TEST_F(PackerTest, CheckNamesEachBrokenLayout) {
  const std::string good_path = Packed({{"a.arc", "12345"}, {"b.arc", "678"}}, "good.exe");
  const std::string good = Unchecked(Slurp(good_path));
  pe::Image image;
  std::string problem;
  ASSERT_TRUE(pe::ParseImage(good, &image, &problem)) << problem;
  const size_t certificate = image.header_offset + 24 + 96 + 8 * pe::DIRECTORY_CERTIFICATE;
  const size_t second_name = 65552 + 32;
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"no package", good.substr(0, 65536), "too short for a package header at offset 65536"});
  cases.push_back({"header cut", good.substr(0, 65551), "too short for a package header"});
  std::string bytes = good;
  bytes.replace(65536, 8, "PACKFILE");
  cases.push_back({"signature", bytes, "no \"PackFile    \" signature at offset 65536"});
  bytes = good;
  PatchU32(&bytes, 65548, 17);
  cases.push_back({"17 entries", bytes, "announces 17 entries; the updater refuses more than 16"});
  bytes = good;
  PatchU32(&bytes, 65548, 0x80000002u);
  cases.push_back({"top bit count", bytes, "announces 2,147,483,650 entries"});
  bytes = good;
  PatchU32(&bytes, 65548, 9);
  cases.push_back({"directory cut", bytes, "the directory of 9 entries runs past the end of the file"});
  bytes = good;
  PatchU32(&bytes, 65548, 0);
  cases.push_back({"no entries", bytes, "the package holds no entries"});
  cases.push_back({"data cut", good.substr(0, good.size() - 1),
                   "entry 1 \"b.arc\" ends at file offset 65624, past the end of the file (65623 bytes): the file is "
                   "cut short; the download or copy is incomplete"});
  cases.push_back({"cut inside the first entry", good.substr(0, 65616 + 2),
                   "entry 0 \"a.arc\" ends at file offset 65621, past the end of the file (65618 bytes): the file is "
                   "cut short"});
  // Layouts the updater installs, wrongly or with bytes it never reads, and
  // the packer never writes.
  const size_t data = 65616;
  bytes = good;
  bytes.insert(data + 5, "?");
  PatchU32(&bytes, second_name + 16, 6);
  cases.push_back({"gap", bytes,
                   "the data area has 1 byte between the end of entry 0 \"a.arc\" and entry 1 \"b.arc\" that no entry "
                   "holds: the packer lays entries back to back"});
  bytes = good;
  bytes.insert(data, "??");
  PatchU32(&bytes, 65552 + 16, 2);
  PatchU32(&bytes, second_name + 16, 7);
  cases.push_back({"gap before the first", bytes,
                   "the data area has 2 bytes between the end of the directory and entry 0 \"a.arc\" that no entry "
                   "holds"});
  bytes = good.substr(0, good.size() - 1);
  PatchU32(&bytes, second_name + 16, 4);
  cases.push_back({"overlap", bytes,
                   "entry 1 \"b.arc\" starts at offset 4 of the data area, inside the bytes before it (which end at 5): "
                   "entries overlap, which the packer never writes"});
  cases.push_back({"bytes after the last entry", good + "junk",
                   "the file goes on 4 bytes past the last entry, which ends at file offset 65624: something was added "
                   "to the packed file; pack it again"});
  bytes = good;
  PatchU32(&bytes, 65548, 1);
  cases.push_back({"count lowered", bytes,
                   "the header announces 1 entry, but the directory holds 2: the entry count was lowered, so the "
                   "updater reads every entry 32 bytes too early (shifted)"});
  // Lowered by one where the directory held three: the first two are read
  // 32 bytes early; without a record's shape after them, only extra bytes.
  bytes = Unchecked(Slurp(Packed({{"a.arc", "12345"}, {"b.arc", "678"}, {"c.arc", "9"}}, "three.exe")));
  PatchU32(&bytes, 65548, 2);
  cases.push_back({"count lowered by one of three", bytes, "the header announces 2 entries, but the directory holds 3"});
  bytes = good + std::string(32, 'x');
  cases.push_back({"32 bytes after the last entry", bytes, "the file goes on 32 bytes past the last entry"});
  bytes = good;
  PatchU32(&bytes, second_name + 16, 0x7FFFFFFFu);
  cases.push_back({"offset", bytes, "entry 1 \"b.arc\" starts at file offset 2147549263; the updater reaches"});
  bytes = good;
  PatchU32(&bytes, second_name + 16, 0x80000000u - 65616);  // exactly 2^31, the first unreachable
  cases.push_back({"offset 2^31", bytes, "entry 1 \"b.arc\" starts at file offset 2147483648; the updater"});
  bytes = good;
  PatchU32(&bytes, second_name + 20, (1u << 30) + 1);
  cases.push_back({"over the bound", bytes, "entry 1 \"b.arc\" is 1,073,741,825 bytes, more than the 1,073,741,824"});
  bytes = good;
  bytes.replace(second_name, 16, std::string("..\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  cases.push_back({"dots", bytes, "entry 1 \"..\": its name has a part made only of dots and spaces"});
  bytes = good;
  bytes.replace(second_name, 16, "0123456789abcdef");
  cases.push_back({"no NUL", bytes, "its name has no NUL within its 16 bytes"});
  bytes = good;
  bytes.replace(second_name, 6, std::string("\\b.arc", 6));
  cases.push_back({"rooted", bytes, "its name starts with a backslash or a slash"});
  bytes = good;
  bytes.replace(second_name, 6, std::string("b.arc.", 6));
  cases.push_back({"trailing dot", bytes, "its name has a part that ends in a dot or a space"});
  // Characters that code page 932 does not define: Windows would write another name.
  bytes = good;
  bytes.replace(second_name, 8, std::string("\x85\x40.arc\0", 8));
  cases.push_back({"undefined pair", bytes,
                   "entry 1 \"\\x85\\x40.arc\": its name holds the bytes 85 40, which code page 932 does not define as "
                   "a character: Windows would write another character in their place; pack the entry under another "
                   "name"});
  bytes = good;
  bytes.replace(second_name, 8, std::string("\x83\x5C\xA0.arc\0", 8));
  cases.push_back({"undefined byte after ソ", bytes,
                   "its name holds the byte A0, which code page 932 does not define as a character: Windows would "
                   "write another character in its place"});
  bytes = good;
  bytes.replace(second_name, 5, "A.ARC");
  cases.push_back({"same file", bytes, "entries \"a.arc\" and \"A.ARC\" name the same file on Windows"});
  // Two codes of one character: "ⅰ" written by the NEC-selected rows and by
  // the IBM rows; "≒" by row 87 and by row 81.
  bytes = good;
  bytes.replace(65552, 6, std::string("\xEE\xEF.arc", 6));
  bytes.replace(second_name, 6, std::string("\xFA\x40.ARC", 6));
  cases.push_back({"one character, two codes", bytes, "entries \"ⅰ.arc\" and \"ⅰ.ARC\" name the same file on Windows"});
  bytes = good;
  bytes.replace(65552, 6, std::string("\x87\x90.arc", 6));
  bytes.replace(second_name, 6, std::string("\x81\xE0.arc", 6));
  cases.push_back({"row 87 against row 81", bytes, "entries \"≒.arc\" and \"≒.arc\" name the same file"});
  bytes = good;
  bytes.replace(second_name, 8, std::string("A.arc\\b\0", 8));
  cases.push_back({"a file and its folder", bytes, "entries \"a.arc\" and \"A.arc\\b\" cannot both be installed"});
  bytes = good;
  bytes.replace(second_name, 11, std::string("uninst.lst\0", 11));
  cases.push_back({"the list", bytes, "its name would replace the install folder's uninstall list"});
  bytes = good;
  bytes[30000] = 1;
  cases.push_back({"padding", bytes,
                   "the padding between the image's end (24576) and offset 65536 holds 1 byte other than zero"});
  bytes = good;
  bytes[65535] = 1;  // the padding's last byte, right before the header
  cases.push_back({"padding's last byte", bytes, "holds 1 byte other than zero"});
  bytes = good;
  bytes[24576] = 1;  // its first, right after the image
  bytes[24577] = 2;
  cases.push_back({"padding's first bytes", bytes, "holds 2 bytes other than zero"});
  // Not a packed updater at all: the advice is check's, never pack's.
  const std::string packed_wanted = "; give check the packed updater that pack wrote";
  bytes = good;
  bytes.replace(0, 2, "ZM");
  cases.push_back({"no program", bytes, "is not a Windows program (no MZ header)" + packed_wanted});
  cases.push_back({"a text file", "not a program at all\n",
                   "is not a Windows program (no MZ header)" + packed_wanted});
  bytes = good;
  bytes.replace(image.header_offset + 4, 2, std::string("\x64\x86", 2));
  cases.push_back({"another machine", bytes, "is a program for another machine (0x8664), not a 32-bit x86 one" +
                                                 packed_wanted});
  // Signed before packing: the signature lies in the program part.
  bytes = good;
  PatchU32(&bytes, certificate, 30000);
  PatchU32(&bytes, certificate + 4, 64);
  bytes.replace(30000, 64, PatternBytes(64, 8));
  cases.push_back({"signed before packing", bytes,
                   "its code signature (64 bytes at offset 30000) does not lie at its end, after the package: it was "
                   "signed before packing"});
  bytes = good;
  PatchU32(&bytes, 0x58 + 56, 0);
  cases.push_back({"SizeOfImage 0", bytes,
                   "Windows would not start it: its SizeOfImage (0x0) is smaller than its headers and sections need"});
  bytes = good;
  PatchU32(&bytes, 0x58 + 224 + 40 + 12, 0x1000);
  cases.push_back({"sections overlapping", bytes, "starts at 0x1000, inside section 1 \".text\""});

  for (const Case& c : cases) {
    std::string path = Out("broken.exe");
    Spit(path, c.bytes);
    PackerRun run = Packer({"check", path});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out.find("can install"), std::string::npos) << c.what;
    EXPECT_EQ(run.err.find("give the updater"), std::string::npos) << c.what << ": " << run.err;
  }
}

// check, extract and verify decide as the updater does: its own CheckPackage
// on the header and directory it reads, with the low 32 bits of the file's
// size. Each row damages a good packed file of two entries ("a.arc" of 5
// bytes, "b.arc" of 3); the report carries the updater's verdict.
TEST_F(PackerTest, CheckExtractAndVerifyTakeTheUpdatersDecision) {
  const std::string good = Unchecked(Slurp(Packed({{"a.arc", "12345"}, {"b.arc", "678"}}, "good.exe")));
  const size_t first_name = 65552, second_name = 65552 + 32;
  struct Case {
    const char* what;
    std::string bytes;
    PackageFault fault;
    uint32_t entry;
    std::string message;  // what check, extract and verify say of it
  };
  std::vector<Case> cases;
  cases.push_back({"as packed", good, PACKAGE_INSTALLS, 0, ""});
  std::string bytes = good;
  bytes.replace(second_name, 8, std::string("~ou0.new", 8));
  cases.push_back({"the updater's staged name", bytes, PACKAGE_OWN_FILE_NAME, 1,
                   "entry 1 \"~ou0.new\": its name is one the updater gives its own files while it runs"});
  bytes = good;
  bytes.replace(first_name, 8, std::string("~OU.JNL\0", 8));
  cases.push_back({"the journal in capitals", bytes, PACKAGE_OWN_FILE_NAME, 0, "entry 0 \"~OU.JNL\": its name is one"});
  bytes = good;
  bytes.replace(second_name, 8, std::string("~ou.lst\0", 8));
  cases.push_back({"the list's new copy", bytes, PACKAGE_OWN_FILE_NAME, 1, "entry 1 \"~ou.lst\": its name is one"});
  bytes = good;
  bytes.replace(second_name, 10, std::string("~ou.lst\\b\0", 10));
  cases.push_back({"in a folder named like the list's new copy", bytes, PACKAGE_OWN_FILE_NAME, 1,
                   "entry 1 \"~ou.lst\\b\": its name lies in a folder named like a file the updater makes"});
  bytes = good;
  PatchU32(&bytes, 65548, 17);
  cases.push_back({"17 entries", bytes, PACKAGE_TOO_MANY_ENTRIES, 0, "announces 17 entries"});
  cases.push_back({"header cut", good.substr(0, 65551), PACKAGE_NO_HEADER, 0, "too short for a package header"});
  cases.push_back({"directory cut", good.substr(0, 65552 + 40), PACKAGE_DIRECTORY_CUT, 0,
                   "the directory of 2 entries runs past the end of the file"});
  cases.push_back({"data cut", good.substr(0, good.size() - 1), PACKAGE_ENTRY_CUT, 1,
                   "entry 1 \"b.arc\" ends at file offset 65624, past the end of the file (65623 bytes)"});
  bytes = good;
  PatchU32(&bytes, second_name + 16, 0x80000000u - 65616);
  cases.push_back({"out of reach", bytes, PACKAGE_OUT_OF_REACH, 1, "entry 1 \"b.arc\" starts at file offset 2147483648"});
  bytes = good;
  bytes.replace(first_name, 6, std::string("a:.arc", 6));
  cases.push_back({"bad name", bytes, PACKAGE_BAD_NAME, 0, "entry 0 \"a:.arc\": its name holds a colon"});

  for (const Case& c : cases) {
    const std::string path = Out("damaged.exe");
    Spit(path, c.bytes);
    packer::InputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, &error)) << error;
    const packer::CheckReport report = packer::CheckPackedFile(file);
    EXPECT_EQ(report.updater.fault, c.fault) << c.what;
    EXPECT_EQ(report.updater.entry, c.entry) << c.what;
    EXPECT_EQ(report.installs, c.fault == PACKAGE_INSTALLS) << c.what;
    EXPECT_EQ(report.updater.name_fault, c.fault == PACKAGE_BAD_NAME ? ENTRY_NAME_COLON : ENTRY_NAME_OK) << c.what;

    const std::string target = Out("extracted");
    const std::vector<std::vector<std::string>> commands = {{"check", path}, {"extract", path, target}};
    for (const auto& command : commands) {
      PackerRun run = Packer(command);
      EXPECT_EQ(run.status, c.fault == PACKAGE_INSTALLS ? 0 : 1) << c.what << " " << command[0] << ": " << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
    if (c.fault != PACKAGE_INSTALLS) {
      EXPECT_FALSE(fs::exists(PathOf(target))) << c.what;
      fs::create_directory(PathOf(target));
      PackerRun run = Packer({"verify", path, target});
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.what;
    }
    std::error_code ignored;
    fs::remove_all(PathOf(target), ignored);
  }
}

// Damage to what pack wrote, as a download, a copy or a disk may do it:
// check names what is damaged and fails, extract and verify refuse the
// package before they write or compare anything, and list refuses a damaged
// directory. Without its check block the same damage goes unseen, and check
// says that the file carries no check values.
TEST_F(PackerTest, EveryCommandNamesADamagedPackage) {
  const std::string one = PatternBytes(3000, 1), two = PatternBytes(2000, 2), three = PatternBytes(1000, 3);
  const std::string good =
      Slurp(Packed({{"data1.arc", one}, {"data2.arc", two}, {"data3.arc", three}}, "good.exe"));
  const size_t records = 65552, data = records + 3 * 32;
  const std::string damaged = ": its bytes differ from what was packed; download it again";
  const std::string head = ": the package's header or directory is damaged" + damaged;
  const std::string second = ": entry 1 \"data2.arc\" is damaged" + damaged;
  struct Case {
    const char* what;
    size_t at;
    uint32_t mask;
    std::vector<std::string> messages;  // check's, each on a line of its own
    bool listed;                        // list still shows the directory
  };
  const Case cases[] = {
      {"a bit of the signature", 65536 + 1, 0x02, {head}, false},
      {"the count", 65536 + 12, 0x01,
       {": the package's header is damaged: it announces 2 entries where 3 entries were packed; download it again"},
       false},
      {"a bit of a name", records + 32 + 1, 0x10, {head}, false},
      {"a bit of a size", records + 64 + 20, 0x01, {head}, false},
      {"the first bit of data2.arc", data + 3000, 0x01, {second}, true},
      {"a middle bit of data2.arc", data + 4000, 0x40, {second}, true},
      {"the last bit of data2.arc", data + 4999, 0x80, {second}, true},
      {"a burst across data1.arc and data2.arc", data + 2998, 0xFFFFFF,
       {": entry 0 \"data1.arc\" is damaged" + damaged, second}, true},
  };
  for (const Case& c : cases) {
    for (const bool checked : {true, false}) {
      std::string bytes = checked ? good : Unchecked(good);
      for (size_t k = 0; k < 4 && c.mask >> (8 * k); ++k) bytes[c.at + k] ^= static_cast<char>((c.mask >> (8 * k)) & 0xFF);
      const std::string path = Out("damaged.exe"), target = Out("extracted");
      Spit(path, bytes);
      PackerRun check = Packer({"check", path});
      if (!checked) {
        // Only what the layout shows: a changed size or count, or nothing at all.
        EXPECT_NE(check.out.find(": carries no check values (packed before the packer wrote them): damage to its "
                                 "bytes goes unseen\n"),
                  std::string::npos)
            << c.what << ": " << check.out;
        EXPECT_EQ(check.err.find("is damaged"), std::string::npos) << c.what << ": " << check.err;
        continue;
      }
      EXPECT_EQ(check.status, 1) << c.what;
      for (const std::string& message : c.messages) {
        EXPECT_NE(check.err.find(path + message + "\n"), std::string::npos) << c.what << ": " << check.err;
      }
      EXPECT_EQ(check.out.find("can install"), std::string::npos) << c.what;

      PackerRun extract = Packer({"extract", path, target});
      EXPECT_EQ(extract.status, 1) << c.what;
      EXPECT_NE(extract.err.find(c.messages[0]), std::string::npos) << c.what << ": " << extract.err;
      EXPECT_FALSE(fs::exists(PathOf(target))) << c.what;

      fs::create_directory(PathOf(target));
      PackerRun verify = Packer({"verify", path, target});
      EXPECT_EQ(verify.status, 1) << c.what;
      EXPECT_NE(verify.err.find(c.messages[0]), std::string::npos) << c.what << ": " << verify.err;
      EXPECT_EQ(verify.out, "") << c.what;
      std::error_code ignored;
      fs::remove_all(PathOf(target), ignored);

      PackerRun list = Packer({"list", path});
      EXPECT_EQ(list.status, c.listed ? 0 : 1) << c.what << ": " << list.err;
      if (!c.listed) {
        EXPECT_NE(list.err.find(c.messages[0]), std::string::npos) << c.what << ": " << list.err;
      }
    }
  }
}

TEST_F(PackerTest, EveryRefusalNamesTheProblemAndLeavesNoOutput) {
  const std::string program = Program();
  const std::string entry = Input("entry.bin", "data");
  const std::string folder = In("folder");
  fs::create_directory(PathOf(folder));
  // Sparse inputs of 1 GiB and one byte more: never read, as they are refused
  // or only counted.
  const std::string gib = Input("gib.bin", "");
  fs::resize_file(PathOf(gib), 1u << 30);
  const std::string over = Input("over.bin", "");
  fs::resize_file(PathOf(over), (1u << 30) + 1);
  // After a GiB, the third of three entries starts at exactly 2^31.
  const std::string short_of_gib = Input("short.bin", "");
  fs::resize_file(PathOf(short_of_gib), (1u << 30) - 65648);
  ProgramShape shape;
  shape.machine = 0x8664;
  shape.magic = 0x020B;
  const std::string wide = Program(shape, "wide.exe");
  shape = ProgramShape();
  shape.subsystem = 3;
  const std::string console = Program(shape, "console.exe");
  shape = ProgramShape();
  shape.size = 70000;
  const std::string big = Program(shape, "big.exe");
  shape = ProgramShape();
  shape.certificate_offset = shape.size;
  shape.certificate_size = 16;
  const std::string signed_program = Input("signed.exe", ProgramBytes(shape) + PatternBytes(16, 9));
  const std::string trailing = Input("trailing.exe", ProgramBytes() + "junk");
  const std::string text = Input("notes.txt", "not a program at all\n");
  // Programs that Windows would not start, each damaged in one field of its
  // headers: SizeOfImage, the file alignment, the second section's address.
  auto damaged = [&](const char* name, size_t at, uint32_t value) {
    std::string bytes = ProgramBytes();
    PatchU32(&bytes, at, value);
    return Input(name, bytes);
  };
  const size_t optional = 0x58, second_section = optional + 224 + 40;
  const std::string no_size = damaged("no_size.exe", optional + 56, 0);
  const std::string odd_alignment = damaged("odd_alignment.exe", optional + 36, 0x300);
  const std::string overlapping = damaged("overlapping.exe", second_section + 12, 0x1000);
  const std::string unaligned = damaged("unaligned.exe", second_section + 12, 0x7010);
  // A packed updater, made outside the output folder.
  PackerRun made = Packer({"pack", "-o", In("packed.exe"), program, "a.arc=" + entry});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string packed = In("packed.exe");

  const std::string out = Out("setup.exe");
  std::vector<std::string> seventeen = {"pack", "-o", out, program};
  for (int i = 0; i < 17; ++i) seventeen.push_back("e" + std::to_string(i) + "=" + entry);
  const std::string give = "; give the updater, build/windows/app/orvale_updater.exe";

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;
    std::string prefix = "";  // shell text run before the packer (Linux)
  };
  std::vector<Case> cases = {
      // The program given.
      {"a text file", {"pack", "-o", out, text, "a=" + entry}, text + " is not a Windows program (no MZ header)" + give},
      {"SizeOfImage 0",
       {"pack", "-o", out, no_size, "a=" + entry},
       no_size + ": Windows would not start it: its SizeOfImage (0x0) is smaller than its headers and sections "
       "need (0x8000)" + give},
      {"file alignment not a power of two",
       {"pack", "-o", out, odd_alignment, "a=" + entry},
       odd_alignment + ": Windows would not start it: its file alignment (0x300) is not a power of two" },
      {"sections overlapping",
       {"pack", "-o", out, overlapping, "a=" + entry},
       overlapping + ": Windows would not start it: section 2 \".rsrc\" starts at 0x1000, inside section 1 "
       "\".text\", which end at 0x7000: sections overlap or are out of order" + give},
      {"section unaligned",
       {"pack", "-o", out, unaligned, "a=" + entry},
       AsShown(unaligned) + ": Windows would not start it: section 2 \".rsrc\" starts at 0x7010, not at a multiple of "
       "the section alignment (0x1000)" + give},
      {"a 64-bit program",
       {"pack", "-o", out, wide, "a=" + entry},
       wide + " is a program for another machine (0x8664, 64-bit), not a 32-bit x86 one" + give},
      {"a console program",
       {"pack", "-o", out, console, "a=" + entry},
       console + " is a program for another subsystem (3) than the Windows GUI" + give},
      {"already packed",
       {"pack", "-o", out, packed, "a=" + entry},
       packed + " already holds a package; give the unpacked updater, build/windows/app/orvale_updater.exe"},
      {"signed",
       {"pack", "-o", out, signed_program, "a=" + entry},
       signed_program + " is signed; appending the package would break the signature: pack the unsigned program, "
                        "then sign the packed file"},
      {"image too big",
       {"pack", "-o", out, big, "a=" + entry},
       big + ": its image ends at offset 70000; it must end at or before 65536, where the package starts"},
      {"bytes after the image",
       {"pack", "-o", out, trailing, "a=" + entry},
       trailing + " has 4 bytes after its image, which ends at 24576; give the program as the linker made it"},
      // The package.
      {"no entries", {"pack", "-o", out, program}, "no entries given; a package must carry at least one file"},
      {"17 entries", seventeen, "17 entries given; a package holds at most 16"},
      {"name of 16 bytes",
       {"pack", "-o", out, program, "abcdefghijkl.arc=" + entry},
       "entry name \"abcdefghijkl.arc\" is 16 bytes in code page 932; a name holds 1 to 15 bytes"},
      {"Japanese name of 16 bytes",
       {"pack", "-o", out, program, "データファイル.a=" + entry},
       "is 16 bytes in code page 932"},
      {"empty name", {"pack", "-o", out, program, "=" + entry}, "entry name \"\" is empty"},
      {"path ending in a separator", {"pack", "-o", out, program, folder + "/"}, "entry name \"\" is empty"},
      // The character is named, and the way out: a name of the maker's choice.
      {"emoji",
       {"pack", "-o", out, program, "\xF0\x9F\x98\x80.arc=" + entry},
       "entry name \"\xF0\x9F\x98\x80.arc\" cannot be converted to code page 932: it holds U+1F600 '\xF0\x9F\x98\x80', "
       "which has no exact form in code page 932; give the entry another name as NAME=PATH"},
      {"yen sign",
       {"pack", "-o", out, program, "\xC2\xA5.arc=" + entry},
       "cannot be converted to code page 932: it holds U+00A5 '\xC2\xA5', which has no exact form"},
      {"accent in a file's name",
       {"pack", "-o", out, program, Input("caf\xC3\xA9.arc", "x")},
       "entry name \"caf\xC3\xA9.arc\" cannot be converted to code page 932: it holds U+00E9 '\xC3\xA9', which has no "
       "exact form in code page 932; give the entry another name as NAME=PATH"},
      {"right-to-left override",
       {"pack", "-o", out, program, "a\xE2\x80\xAE.arc=" + entry},
       "it holds U+202E '\\u202e', which has no exact form"},
      // Names are read as UTF-8: code page 932 bytes given as they are never reach the package.
      {"code page 932 bytes", {"pack", "-o", out, program, "\x85\x40.arc=" + entry},
       "cannot be converted to code page 932"},
      {"backslash first",
       {"pack", "-o", out, program, "\\a.arc=" + entry},
       "entry name \"\\a.arc\" starts with a backslash or a slash; the updater would refuse it"},
      {"colon", {"pack", "-o", out, program, "c:a.arc=" + entry}, "entry name \"c:a.arc\" holds a colon"},
      {"parent", {"pack", "-o", out, program, "..=" + entry}, "has a part made only of dots and spaces"},
      {"parent inside", {"pack", "-o", out, program, "sub\\..\\x=" + entry}, "made only of dots and spaces"},
      {"doubled separator", {"pack", "-o", out, program, "a\\\\b=" + entry}, "has an empty part"},
      {"question mark",
       {"pack", "-o", out, program, "a?b.arc=" + entry},
       "entry name \"a?b.arc\" holds one of < > \" | ? *, which Windows refuses in a file name"},
      {"star", {"pack", "-o", out, program, "x*.arc=" + entry}, "holds one of < > \" | ? *"},
      {"trailing dot",
       {"pack", "-o", out, program, "x.arc.=" + entry},
       "entry name \"x.arc.\" has a part that ends in a dot or a space, which Windows drops when it writes the "
       "file"},
      {"trailing space", {"pack", "-o", out, program, "x.arc =" + entry}, "ends in a dot or a space"},
      {"control character", {"pack", "-o", out, program, "a\tb=" + entry}, "holds a control character"},
      {"device", {"pack", "-o", out, program, "con=" + entry}, "entry name \"con\" names a device"},
      {"console device", {"pack", "-o", out, program, "CONIN$=" + entry}, "names a device"},
      {"case",
       {"pack", "-o", out, program, "x.arc=" + entry, "X.ARC=" + entry},
       "entries \"x.arc\" and \"X.ARC\" name the same file on Windows (letter case, / against \\ and two codes of "
       "one character do not count)"},
      {"full-width case",
       {"pack", "-o", out, program, "ａ.arc=" + entry, "Ａ.arc=" + entry},
       "entries \"ａ.arc\" and \"Ａ.arc\" name the same file on Windows"},
      // A file that is also the folder of another name, in any letter case.
      {"a file and its folder",
       {"pack", "-o", out, program, "a=" + entry, "a/b=" + entry},
       "entries \"a\" and \"a\\b\" cannot both be installed: \"a\" would be a file and the folder of \"a\\b\" at once"},
      {"a folder, then the file",
       {"pack", "-o", out, program, "Data\\x\\y.arc=" + entry, "DATA/X=" + entry},
       // A backslash before "x" shown doubled, so that it cannot be taken for an escape.
       "entries \"Data\\\\x\\y.arc\" and \"DATA\\X\" cannot both be installed: \"DATA\\X\" would be a file and "
       "the folder of \"Data\\\\x\\y.arc\" at once"},
      {"a full-width folder", {"pack", "-o", out, program, "ｄ=" + entry, "Ｄ/x=" + entry}, "cannot both be installed"},
      {"separators",
       {"pack", "-o", out, program, "data/x.arc=" + entry, "data\\x.arc=" + entry},
       "entries \"data\\\\x.arc\" and \"data\\\\x.arc\" name the same file on Windows"},
      {"the uninstall list",
       {"pack", "-o", out, program, "Uninst.Lst=" + entry},
       "entry name \"Uninst.Lst\" would replace the install folder's uninstall list, which the update is about to "
       "extend"},
      {"the list's short name", {"pack", "-o", out, program, "uninst~1.lst=" + entry}, "uninstall list"},
      {"in a folder named like the list",
       {"pack", "-o", out, program, "Uninst.lst/x=" + entry},
       "lies in a folder named like the install folder's uninstall list, which is a file in every install"},
      // The updater's own files while it runs: it refuses a package that names one.
      {"a staged entry",
       {"pack", "-o", out, program, "~ou0.new=" + entry},
       "entry name \"~ou0.new\" is one the updater gives its own files while it runs (~ou.jnl, ~ou.lst, ~ou0.new, "
       "~ou0.old...); pack the entry under another name"},
      {"a set-aside file", {"pack", "-o", out, program, "~OUf.OLD=" + entry}, "is one the updater gives its own files"},
      {"the journal", {"pack", "-o", out, program, "~Ou.Jnl=" + entry}, "is one the updater gives its own files"},
      {"the list's new copy", {"pack", "-o", out, program, "~ou.lst=" + entry}, "is one the updater gives its own files"},
      {"in a folder named like the journal",
       {"pack", "-o", out, program, "~OU.jnl/x.arc=" + entry},
       "lies in a folder named like a file the updater makes while it runs (~ou.jnl, ~ou.lst, ~ou0.new...)"},
      {"entry over the bound",
       {"pack", "-o", out, program, "big=" + over},
       "entry \"big\" is 1,073,741,825 bytes; the updater holds an entry whole in memory, and an entry may hold at "
       "most 1,073,741,824 bytes (1 GiB): split it"},
      {"entry beyond 2^31",
       {"pack", "-o", out, program, "one=" + gib, "two=" + gib, "late=" + entry},
       "entry \"late\" would start at file offset 2147549296; the updater reaches only offsets below 2147483648, "
       "which bounds the whole package: split the update into two updaters"},
      {"entry at 2^31",
       {"pack", "-o", out, program, "one=" + gib, "two=" + short_of_gib, "late=" + entry},
       "entry \"late\" would start at file offset 2147483648; the updater reaches only offsets below 2147483648, "
       "which bounds the whole package"},
      // Files.
      {"missing program",
       {"pack", "-o", out, In("none.exe"), "a=" + entry},
       "cannot read " + In("none.exe") + ": No such file or directory"},
      {"missing entry",
       {"pack", "-o", out, program, "x=" + In("none.bin")},
       "cannot read " + In("none.bin") + ": No such file or directory"},
      {"entry is a folder", {"pack", "-o", out, program, "x=" + folder}, "cannot read " + folder + ": not a regular file"},
      {"output is the program",
       {"pack", "-o", program, program, "x=" + entry},
       "the output " + AsShown(program) + " is the same file as the input " + AsShown(program)},
      {"output is an entry",
       {"pack", "-o", entry, program, "x=" + entry},
       "the output " + entry + " is the same file as the input " + entry},
      {"output is a folder", {"pack", "-o", out_dir_, program, "x=" + entry}, "the output " + out_dir_ + " is a folder"},
      {"output folder missing",
       {"pack", "-o", (PathOf(In("nowhere")) / "setup.exe").u8string(), program, "x=" + entry},
       "cannot create a temporary file in " + In("nowhere")},
  };
#ifndef _WIN32
  // A FIFO is refused at once, not waited on for a writer that never comes.
  const std::string fifo = In("fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"entry is a FIFO", {"pack", "-o", out, program, "x=" + fifo}, "cannot read " + fifo + ": not a regular file"});
  cases.push_back({"program is a FIFO", {"pack", "-o", out, fifo, "x=" + entry}, "cannot read " + fifo + ": not a regular file"});
  // The write fails part-way: the temporary file must go again.
  cases.push_back({"write fails",
                   {"pack", "-o", out, program, "x=" + Input("large.bin", PatternBytes(300000, 5))},
                   "cannot write " + out + ": File too large",
                   "trap '' XFSZ; ulimit -f 200; "});
#endif
  const std::set<std::string> inputs = Content(dir_);
  const std::string program_before = Slurp(program), entry_before = Slurp(entry);
  for (const Case& c : cases) {
    PackerRun run = Packer(c.arguments, c.prefix);
    EXPECT_EQ(run.status, 1) << c.what;
    // One line on standard error, naming the problem.
    EXPECT_EQ(run.err.rfind("packer: ", 0), 0u) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << c.what;
    EXPECT_EQ(Content(dir_), inputs) << c.what;
    EXPECT_EQ(Slurp(program), program_before) << c.what;
    EXPECT_EQ(Slurp(entry), entry_before) << c.what;
  }
}

// What a maker should know although the package is made: exit status 0. The
// output's name no longer matters: the updater asks for administrator rights
// through its manifest, and a program without that request is the warning.
TEST_F(PackerTest, WarnsOfSubfoldersAndOfAProgramThatDoesNotAskForAdministratorRights) {
  const std::string program = Program();
  ProgramShape shape;
  shape.manifest = "";
  const std::string bare = Program(shape, "bare.exe");
  shape.manifest = ProgramShape().manifest;
  const size_t level = shape.manifest.find("requireAdministrator");
  shape.manifest.replace(level, 20, "asInvoker");
  const std::string as_invoker = Program(shape, "invoker.exe");
  shape.manifest = ProgramShape().manifest;
  shape.manifest.replace(shape.manifest.rfind("</assembly>"), 11, "</assembl>");
  const std::string broken = Program(shape, "broken.exe");
  const std::string entry = Input("entry.bin", "data");
  const std::string elevation =
      " has no manifest that asks for administrator rights: Windows gives them by the file's name at best, and "
      "without them the updater's writes under Program Files go to the player's VirtualStore while it reports "
      "success; pack an updater built with its manifest\n";
  struct Case {
    std::string program;
    const char* output;
    const char* name;
    std::string warnings;
  };
  const Case cases[] = {
      {program, "setup.exe", "a.arc", ""},
      {program, "orvale.exe", "a.arc", ""},
      {program, "game-1.2.exe", "data/x.arc",
       "packer: warning: data\\\\x.arc: the updater creates no folders; every player's install must already have "
       "data\\\n"},
      {program, "setup.exe", "a/b\\c.arc",
       "packer: warning: a\\b\\c.arc: the updater creates no folders; every player's install must already have "
       "a\\b\\\n"},
      // An installer's name does not stand in for the manifest.
      {bare, "setup.exe", "a.arc", "packer: warning: " + bare + elevation},
      {as_invoker, "Orvale_Update_1.2.exe", "a.arc", "packer: warning: " + as_invoker + elevation},
      {broken, "orvale.exe", "data/x.arc",
       "packer: warning: data\\\\x.arc: the updater creates no folders; every player's install must already have "
       "data\\\npacker: warning: " +
           broken + elevation},
  };
  for (const Case& c : cases) {
    PackerRun run = Packer({"pack", "-o", Out(c.output), c.program, std::string(c.name) + "=" + entry});
    EXPECT_EQ(run.status, 0) << c.program << " " << c.output << ": " << run.err;
    EXPECT_EQ(run.err, c.warnings) << c.program << " " << c.output;
    EXPECT_TRUE(fs::exists(PathOf(Out(c.output)))) << c.output;
  }
  // One warning a folder (in any letter case), however many entries it receives.
  PackerRun run = Packer({"pack", "-o", Out("many.exe"), program, "data/x.arc=" + entry, "b.arc=" + entry,
                          "data\\y.arc=" + entry, "other/z.arc=" + entry, "DATA/w.arc=" + entry});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "packer: warning: data\\\\x.arc: the updater creates no folders; every player's install must already have "
            "data\\ (as must 2 more entries)\n"
            "packer: warning: other\\z.arc: the updater creates no folders; every player's install must already have "
            "other\\\n");
}

#ifndef _WIN32
// Interrupted while it copies a large entry, pack ends by the signal (a
// status that is not 0) and leaves neither its output nor its temporary file.
// packer_interrupt_test.sh does the same with packer.exe under Wine.
TEST_F(PackerTest, AnInterruptedPackEndsByTheSignalAndLeavesNothing) {
  const std::string big = Input("big.bin", "");
  fs::resize_file(PathOf(big), 1u << 30);
  const std::string program = Program();
  const std::string out = Out("setup.exe");
  const std::string entry = "big=" + big;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(PackerPath().c_str(), "packer", "pack", "-o", out.c_str(), program.c_str(), entry.c_str(), nullptr);
      _exit(127);
    }
    // Once its temporary file is there, the copy is under way.
    for (int tries = 0; tries < 60000 && OutDirContent().empty(); ++tries) usleep(1000);
    EXPECT_FALSE(OutDirContent().empty()) << "no temporary file appeared";
    kill(child, signal_number);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << signal_number << ": " << raw;
    EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << signal_number;
  }
}
#endif

#ifndef _WIN32
// Interrupted while it writes its second entry, into folders it made,
// extract removes both temporary files, the one finished and the one under
// way, and then the folders: DIR is as it was.
TEST_F(PackerTest, AnInterruptedExtractLeavesNothing) {
  // The second entry is made large by its directory record alone: the file
  // is sparse where it lies.
  std::string bytes = Unchecked(Slurp(Packed({{"a.arc", "a"}, {"d/e/b.arc", "b"}})));
  const uint32_t large = 1u << 29;
  PatchU32(&bytes, 65552 + 32 + 20, large);
  const std::string packed = In("large.exe");
  Spit(packed, bytes);
  fs::resize_file(PathOf(packed), 65552 + 2 * 32 + 1 + large);
  const fs::path target = PathOf(Out("game"));
  const std::map<std::string, std::string> before = {{"d", "/"}, {"kept.arc", "kept"}};
  Plant(target, before);
  for (int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(PackerPath().c_str(), "packer", "extract", packed.c_str(), target.c_str(), nullptr);
      _exit(127);
    }
    auto second_begun = [&] {
      std::error_code missing;
      return fs::directory_iterator(target / "d" / "e", missing) != fs::directory_iterator();
    };
    for (int tries = 0; tries < 60000 && !second_begun(); ++tries) usleep(1000);
    EXPECT_TRUE(second_begun()) << "the second temporary file did not appear";
    kill(child, signal_number);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << raw;
    EXPECT_EQ(Tree(target), before) << signal_number;
  }
}
#endif

TEST_F(PackerTest, ReplacesAnExistingOutputWhole) {
  std::string out = Out("setup.exe");
  Spit(out, std::string(200000, 'o'));
  ASSERT_EQ(Packer({"pack", "-o", out, Program(), "a=" + Input("a", "x")}).status, 0);
  EXPECT_EQ(Slurp(out).size(), 65536u + 16 + 32 + 1);
  EXPECT_EQ(OutDirContent(), std::set<std::string>{"setup.exe"});
}

TEST_F(PackerTest, ExtractWritesEveryEntryInsideTheFolderAndReplacesOnlyWhenForced) {
  const std::string a = PatternBytes(3000, 1), b = PatternBytes(70000, 2), c = "c";
  const std::string packed = Packed({{"a.arc", a}, {"sub/データ.arc", b}, {"sub/deep/c.arc", c}});
  const fs::path target = PathOf(Out("extracted"));
  PackerRun run = Packer({"extract", packed, target.u8string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string a_path = (target / "a.arc").u8string();
  const std::string b_path = (target / "sub" / fs::u8path("データ.arc")).u8string();
  const std::string c_path = (target / "sub" / "deep" / "c.arc").u8string();
  EXPECT_EQ(run.out, "wrote " + a_path + "\nwrote " + b_path + "\nwrote " + c_path + "\n");
  EXPECT_EQ(Slurp(a_path), a);
  EXPECT_EQ(Slurp(b_path), b);
  EXPECT_EQ(Slurp(c_path), c);

  // Again: nothing is replaced without --force, and nothing else is written.
  Spit(a_path, "changed");
  run = Packer({"extract", packed, target.u8string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: " + a_path + " exists; give --force to replace it\n");
  EXPECT_EQ(Slurp(a_path), "changed");
  run = Packer({"extract", "--force", packed, target.u8string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(a_path), a);
  EXPECT_EQ(Content(target.u8string()), (std::set<std::string>{"a.arc", "sub"}));
}

TEST_F(PackerTest, ExtractRefusesAPackageThatWouldWriteOutsideTheFolder) {
  std::string bytes = Unchecked(Slurp(Packed({{"a.arc", "aaa"}, {"b.arc", "bbb"}})));
  bytes.replace(65552 + 32, 8, std::string("..\\b.arc", 8));
  Spit(Out("evil.exe"), bytes);
  const std::string target = Out("extracted");
  PackerRun run = Packer({"extract", Out("evil.exe"), target});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: entry 1 \"..\\b.arc\": its name has a part made only of dots and spaces\n");
  EXPECT_FALSE(fs::exists(PathOf(target)));
  EXPECT_FALSE(fs::exists(PathOf(Out("b.arc"))));
#ifndef _WIN32
  // A link inside the folder that leads out of it is not followed.
  const std::string packed = Packed({{"sub/a.arc", "aaa"}}, "sub.exe");
  fs::create_directories(PathOf(target));
  fs::create_directory(PathOf(In("elsewhere")));
  fs::create_directory_symlink(PathOf(In("elsewhere")), PathOf(target) / "sub");
  run = Packer({"extract", "--force", packed, target});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: " + (PathOf(target) / "sub").u8string() + " is not a folder\n");
  EXPECT_TRUE(fs::is_empty(PathOf(In("elsewhere"))));
#endif
}

// A failure at a later entry leaves the folder as it was, names and bytes:
// earlier entries are not left written, files replaced come back, folders
// made go again, and the message says so.
TEST_F(PackerTest, ExtractIsAllOrNothingWhenALaterEntryFails) {
  const std::string big = PatternBytes(300000, 3);
  const std::string packed = Packed({{"a.arc", "new a"}, {"sub/new/b.arc", "new b"}, {"c.arc", big}});
  const fs::path target = PathOf(Out("game"));
  const std::string c_path = (target / "c.arc").u8string();
  const std::string undone = "; nothing was extracted: " + target.u8string() + " is as it was";
  struct Case {
    const char* what;
    bool force;
    std::map<std::string, std::string> before;  // the folder before, as Tree gives it; empty: no folder
    std::string message;
    std::string prefix = "";  // shell text run before the packer (Linux)
  };
  std::vector<Case> cases = {
      {"the last file exists", false, {{"keep", "k"}, {"c.arc", "old c"}},
       c_path + " exists; give --force to replace it"},
      {"a folder where the last file goes", true, {{"a.arc", "old a"}, {"c.arc", "/"}},
       c_path + " exists and is not a file"},
      {"a file where a folder goes", true, {{"a.arc", "old a"}, {"sub", "a file"}},
       (target / "sub").u8string() + " is not a folder"},
  };
#ifndef _WIN32
  // The last entry's write fails part-way (the size limit stands in for a
  // full disk), after the others are written.
  const std::string limit = "trap '' XFSZ; ulimit -f 200; ";
  cases.push_back({"the last write fails", true, {{"a.arc", "old a"}, {"sub", "/"}},
                   "cannot write " + c_path + ": File too large" + undone, limit});
  cases.push_back({"the last write fails in a new folder", false, {},
                   "cannot write " + c_path + ": File too large" + undone, limit});
#endif
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    if (!c.before.empty()) Plant(target, c.before);
    const std::map<std::string, std::string> before = Tree(PathOf(out_dir_));
    std::vector<std::string> arguments = {"extract", packed, target.u8string()};
    if (c.force) arguments.insert(arguments.begin() + 1, "--force");
    PackerRun run = Packer(arguments, c.prefix);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.err, "packer: " + c.message + "\n") << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(Tree(PathOf(out_dir_)), before) << c.what;
  }
#ifdef _WIN32
  // The last target cannot be replaced, as another program has it open:
  // found only when the others are already in place.
  fs::remove_all(target);
  Plant(target, {{"a.arc", "old a"}, {"c.arc", "old c"}});
  const std::map<std::string, std::string> before = Tree(PathOf(out_dir_));
  HANDLE in_use = CreateFileW(PathOf(c_path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
  PackerRun run = Packer({"extract", "--force", packed, target.u8string()});
  CloseHandle(in_use);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: cannot write " + c_path + ": Permission denied" + undone + "\n");
  EXPECT_EQ(Tree(PathOf(out_dir_)), before);
#endif
}

// Another program takes a later entry's name while extract writes: what was
// already put in place goes again, the file replaced comes back, the folders
// made go, and the other program's file or folder stays.
TEST_F(PackerTest, ExtractUndoesEveryEntryWhenALaterNameIsTakenMeanwhile) {
  const std::string packed = Packed({{"a.arc", "new a"}, {"sub/new/b.arc", "new b"}, {"c.arc", "new c"}});
  const fs::path target = PathOf(Out("game"));
  const std::string undone = "; nothing was extracted: " + target.u8string() + " is as it was";
  for (bool force : {false, true}) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    Plant(target, {{"keep", "k"}});
    if (force) Plant(target, {{"a.arc", "old a"}});
    std::map<std::string, std::string> expected = Tree(target);
    std::string error;
    const bool done = ExtractHere(packed, target, force, [&](const fs::path& path) {
      if (path != target / "sub" / "new") return;
      if (force) {
        fs::create_directory(target / "c.arc");
      } else {
        Spit((target / "c.arc").u8string(), "theirs");
      }
    }, &error);
    EXPECT_FALSE(done) << force;
    EXPECT_EQ(error, (target / "c.arc").u8string() +
                         (force ? " exists and is not a file" : " exists; give --force to replace it") + undone);
    expected["c.arc"] = force ? "/" : "theirs";
    EXPECT_EQ(Tree(target), expected) << force;
  }
}

// Another program swaps a subfolder for a link to a folder outside just after
// extract has opened it, before the entry is written there: nothing is
// written outside. On Linux the entry goes where the folder went; on Windows
// the folder cannot be moved while extract holds it.
TEST_F(PackerTest, ExtractWritesNothingOutsideWhenAFolderIsSwappedForALink) {
  const std::string packed = Packed({{"a.arc", "aaa"}, {"sub/b.arc", "bbb"}});
  const fs::path target = PathOf(Out("game"));
  const fs::path elsewhere = PathOf(In("elsewhere"));
  fs::create_directory(elsewhere);
  for (bool sub_exists : {true, false}) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::create_directories(sub_exists ? target / "sub" : target);
    bool moved = false;
    std::string error;
    const bool done = ExtractHere(packed, target, false, [&](const fs::path& path) {
      if (path != target / "sub") return;
      std::error_code code;
      fs::rename(target / "sub", target / "moved", code);
      moved = !code;
#ifndef _WIN32
      if (moved) fs::create_directory_symlink(elsewhere, target / "sub");
#endif
    }, &error);
    EXPECT_EQ(Tree(elsewhere), (std::map<std::string, std::string>{})) << sub_exists;
    EXPECT_TRUE(done) << sub_exists << ": " << error;
#ifdef _WIN32
    EXPECT_FALSE(moved) << sub_exists;
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"a.arc", "aaa"}, {"sub", "/"}, {"sub/b.arc", "bbb"}}))
        << sub_exists;
#else
    EXPECT_TRUE(moved) << sub_exists;
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"a.arc", "aaa"},
                                                                {"moved", "/"},
                                                                {"moved/b.arc", "bbb"},
                                                                {"sub", "->" + elsewhere.u8string()}}))
        << sub_exists;
#endif
  }
}

// A name that Windows would write under a substitute: extract and verify
// refuse the package before they touch the folder, naming the character.
TEST_F(PackerTest, ExtractAndVerifyRefuseACharacterCodePage932DoesNotDefine) {
  std::string bytes = Unchecked(Slurp(Packed({{"a.arc", "aaa"}, {"b.arc", "bbb"}})));
  bytes.replace(65552 + 32, 8, std::string("\x88\x9E.arc\0", 8));
  Spit(Out("undefined.exe"), bytes);
  const std::string refusal =
      "packer: entry 1 \"\\x88\\x9e.arc\": its name holds the bytes 88 9E, which code page 932 does not define "
      "as a character: Windows would write another character in their place; pack the entry under another name\n";
  const std::string target = Out("extracted");
  PackerRun run = Packer({"extract", Out("undefined.exe"), target});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal);
  EXPECT_FALSE(fs::exists(PathOf(target)));
  fs::create_directory(PathOf(target));
  run = Packer({"verify", Out("undefined.exe"), target});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, refusal);
  EXPECT_EQ(run.out, "");
}

TEST_F(PackerTest, VerifyTellsIdenticalDifferentMissingAndUnlisted) {
  const std::string packed = Packed({{"a.arc", "aaa"}, {"sub/データ.arc", "bbb"}, {"c.arc", "ccc"}});
  const fs::path game = PathOf(Out("game"));
  fs::create_directories(game / "sub");
  Spit((game / "a.arc").u8string(), "aaa");
  Spit((game / "sub" / fs::u8path("データ.arc")).u8string(), "bbX");
  // The uninstaller's list: code page 932 lines, one of them a full path.
  Spit((game / "uninst.lst").u8string(), "orvale.exe\r\nC:\\Games\\Orvale\\a.arc\r\n" + std::string(1, '\0'));
  PackerRun run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "identical  a.arc\n"
            "different  sub\\データ.arc  (not in uninst.lst)\n"
            "missing    c.arc  (not in uninst.lst)\n"
            "3 entries: 1 identical, 1 different, 1 missing; uninst.lst lacks 2 of them\n");

  Spit((game / "sub" / fs::u8path("データ.arc")).u8string(), "bbb");
  Spit((game / "c.arc").u8string(), "ccc");
  Spit((game / "uninst.lst").u8string(),
       "a.arc\nsub\\" + kDataArcCp932.substr(0, 6) + ".arc\nc.arc\n" + std::string(1, '\0'));
  run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1),
            "3 entries: 3 identical, 0 different, 0 missing; uninst.lst lacks 0 of them\n");

  fs::remove(game / "uninst.lst");
  run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(game.u8string() + " has no uninst.lst"), std::string::npos) << run.out;
}

// A name is listed exactly when the updater would not add it to the list:
// its bytes anywhere in the text before the first NUL (ListTextNames), not a
// line of verify's own reading. "表" is 95 5C: its trail byte is no separator,
// and the updater finds "data1.arc" in "表data1.arc" by its bytes alone.
TEST_F(PackerTest, VerifyCountsANameListedAsTheUpdaterDoes) {
  const std::string packed = Packed({{"a.arc", "a"}, {"data1.arc", "d"}, {"c.arc", "c"}, {"ta1.arc", "t"}});
  const fs::path game = PathOf(Out("game"));
  fs::create_directories(game);
  Spit((game / "a.arc").u8string(), "a");
  Spit((game / "data1.arc").u8string(), "d");
  Spit((game / "c.arc").u8string(), "c");
  Spit((game / "ta1.arc").u8string(), "t");
  // "a.arc" inside a longer line; "data1.arc" after 表; "c.arc" only after
  // the first NUL; "ta1.arc" inside "表data1.arc" too.
  Spit((game / "uninst.lst").u8string(),
       std::string("olda.arc\r\n\x95\x5C" "data1.arc\r\n") + '\0' + "c.arc\n" + '\0');
  PackerRun run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 1);
  // What verify says when the list holds a.arc, data1.arc and ta1.arc only
  // inside longer lines, and lacks c.arc.
  const std::string inside_other_lines =
      "identical  a.arc  (in uninst.lst only inside another name)\n"
      "identical  data1.arc  (in uninst.lst only inside another name)\n"
      "identical  c.arc  (not in uninst.lst)\n"
      "identical  ta1.arc  (in uninst.lst only inside another name)\n"
      "4 entries: 4 identical, 0 different, 0 missing; uninst.lst lacks 1 of them and holds 3 only inside "
      "other names\n";
  EXPECT_EQ(run.out, inside_other_lines);
  EXPECT_NE(run.err.find("warning: a.arc: uninst.lst holds it only inside \"olda.arc\""), std::string::npos)
      << run.err;

  // A long list, read in steps of a MiB: a name across the first step's end
  // is found, as is one far into the list; one after the first NUL is not.
  // All lie inside one line far too long to be a name.
  std::string list(3u << 20, 'x');
  list.replace((1u << 20) - 2, 5, "a.arc");
  list.replace((3u << 20) - 100, 9, "data1.arc");
  list += std::string(1, '\0') + "c.arc";
  list.replace(2u << 20, 7, "ta1.arc");
  Spit((game / "uninst.lst").u8string(), list);
  run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, inside_other_lines);

  // Lines that are the names themselves, one of them across the first step's end.
  list = std::string((1u << 20) - 3, 'x') + "\na.arc\ndata1.arc\r\nta1.arc\n" + '\0';
  Spit((game / "uninst.lst").u8string(), list);
  run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.out,
            "identical  a.arc\n"
            "identical  data1.arc\n"
            "identical  c.arc  (not in uninst.lst)\n"
            "identical  ta1.arc\n"
            "4 entries: 4 identical, 0 different, 0 missing; uninst.lst lacks 1 of them\n");
}

// An installed file that cannot be read is told, and the others are still
// compared.
TEST_F(PackerTest, VerifyGoesOnPastAFileItCannotRead) {
  const std::string packed = Packed({{"a.arc", "aaa"}, {"b.arc", "bbb"}, {"sub/c.arc", "ccc"}});
  const fs::path game = PathOf(Out("game"));
  fs::create_directories(game / "sub" / "c.arc");  // a folder where a file belongs
  Spit((game / "a.arc").u8string(), "aaa");
  Spit((game / "uninst.lst").u8string(), std::string("a.arc\nb.arc\nsub\\c.arc\n") + '\0');
  const std::string b_path = (game / "b.arc").u8string();
  const std::string c_path = (game / "sub" / "c.arc").u8string();
#ifdef _WIN32
  // Held by another program that shares it with nobody.
  Spit(b_path, "bbb");
  HANDLE held = CreateFileW(Wide(b_path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string b_reason = "cannot read " + b_path + ": Permission denied";
#else
  ASSERT_EQ(mkfifo(b_path.c_str(), 0600), 0);
  const std::string b_reason = "cannot read " + b_path + ": not a regular file";
#endif
  PackerRun run = Packer({"verify", packed, game.u8string()});
#ifdef _WIN32
  CloseHandle(held);
#endif
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "identical  a.arc\n"
            "unreadable b.arc\n"
            "unreadable sub\\c.arc\n"
            "3 entries: 1 identical, 0 different, 0 missing, 2 unreadable; uninst.lst lacks 0 of them\n");
  EXPECT_EQ(run.err, "packer: " + b_reason + "\npacker: cannot read " + c_path + ": not a regular file\n");

  // A list that cannot be read is told too.
  fs::remove(game / "uninst.lst");
  fs::create_directory(game / "uninst.lst");
  run = Packer({"verify", packed, game.u8string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("its uninst.lst cannot be read"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("cannot read " + AsShown((game / "uninst.lst").u8string()) + ": not a regular file"), std::string::npos)
      << run.err;
}

// A mistake on the command line is told in one line that points to the
// help, with status 2; the help itself goes to standard output, status 0.
TEST_F(PackerTest, VersionHelpAndCommandLineMistakes) {
  PackerRun version = Packer({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "packer " PACKER_VERSION "\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"pack", "x.exe"}, "no output file given (-o OUT)"},
      {{"pack", "-o", "x"}, "no updater program given"},
      {{"pack", "-o"}, "-o needs the output file"},
      {{"pack", "-q", "-o", "x", "y"}, "unknown option -q"},
      {{"list"}, "list takes [--json] and exactly one FILE"},
      {{"list", "--json"}, "list takes [--json] and exactly one FILE"},
      {{"list", "--force", "a"}, "unknown option --force"},
      {{"check", "a", "b"}, "check takes exactly one FILE"},
      {{"extract", "a"}, "extract takes FILE and DIR"},
      {{"extract", "--quick", "a", "b"}, "unknown option --quick"},
      {{"extract", "--", "--force", "a", "b"}, "extract takes FILE and DIR"},
      {{"verify", "a"}, "verify takes FILE and DIR"},
      {{"diff", "a"}, "diff takes [--json], OLD and NEW"},
      {{"diff", "--force", "a", "b"}, "unknown option --force"},
      {{"pack", "-o", "x", "--from", "a"}, "--from needs the OLD and the NEW folder"},
      {{"pack", "-o", "x", "--from", "a", "b"}, "pack --from OLD NEW takes the updater program and no entries"},
      {{"list", "--from", "a", "b", "c"}, "unknown option --from"},
  };
  for (const Case& c : cases) {
    PackerRun run = Packer(c.arguments);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.err, "packer: " + c.problem + "; see packer --help\n") << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.out, "");
  }
  const std::vector<std::vector<std::string>> helps = {{"--help"}, {"-h"}, {"pack", "--help"}, {"extract", "a", "-h"},
                                                       {"diff", "-h"}};
  for (const auto& arguments : helps) {
    PackerRun help = Packer(arguments);
    EXPECT_EQ(help.status, 0) << testing::PrintToString(arguments);
    EXPECT_EQ(help.out.rfind("usage: packer pack -o OUT", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("packer verify FILE DIR"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }

  // After "--", what looks like an option is a path: every command takes it.
  const std::string packed = Packed({{"a.arc", "aaa"}});
  const std::string target = Out("extracted");
  PackerRun run = Packer({"extract", "--", packed, target});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp((PathOf(target) / "a.arc").u8string()), "aaa");
  run = Packer({"extract", "--force", "--", packed, target});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::vector<std::string>> dashes = {{"list", "--", "--json"},
                                                        {"check", "--", "-h"},
                                                        {"extract", "--", "--force", target},
                                                        {"verify", "--", "-x", target}};
  for (const auto& arguments : dashes) {
    run = Packer(arguments);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(arguments) << run.err;
    EXPECT_EQ(run.err.rfind("packer: cannot read " + arguments[2] + ": ", 0), 0u) << run.err;
  }
  run = Packer({"diff", "--", "--json", target});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("packer: cannot read the folder --json: ", 0), 0u) << run.err;
}

#ifndef _WIN32
// A real code signature, made here with a throwaway certificate: signing the
// program before packing is refused; signing the packed file is what check
// accepts; a package appended to a signed program is caught.
TEST_F(PackerTest, CodeSignaturesMadeByOsslsigncode) {
  const std::string quiet = " >" + In("tool.log") + " 2>&1";
  auto shell = [&](const std::string& command) { return system((command + quiet).c_str()) == 0; };
  ASSERT_TRUE(shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Throwaway -keyout " + In("key.pem") +
                    " -out " + In("cert.pem")))
      << Slurp(In("tool.log"));
  const std::string program = Program();
  const std::string sign = "osslsigncode sign -certs " + In("cert.pem") + " -key " + In("key.pem") + " -in ";
  ASSERT_TRUE(shell(sign + program + " -out " + In("signed.exe"))) << Slurp(In("tool.log"));

  PackerRun run = Packer({"pack", "-o", Out("setup.exe"), In("signed.exe"), "a.arc=" + Input("a", "aaa")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is signed; appending the package would break the signature"), std::string::npos) << run.err;

  run = Packer({"pack", "-o", Out("setup.exe"), program, "a.arc=" + In("a")});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(shell(sign + Out("setup.exe") + " -out " + Out("setup-signed.exe"))) << Slurp(In("tool.log"));
  EXPECT_TRUE(shell("osslsigncode verify -CAfile " + In("cert.pem") + " -in " + Out("setup-signed.exe")))
      << Slurp(In("tool.log"));
  run = Packer({"check", Out("setup-signed.exe")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("carries a code signature at its end"), std::string::npos) << run.out;

  // Signed, then packed by hand: the signature no longer covers the file.
  const std::string before = Slurp(In("signed.exe"));
  const std::string package = Slurp(Out("setup.exe")).substr(65536);
  Spit(Out("late.exe"), before + std::string(65536 - before.size(), '\0') + package);
  run = Packer({"check", Out("late.exe")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("does not lie at its end, after the package: it was signed before packing"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(shell("osslsigncode verify -CAfile " + In("cert.pem") + " -in " + Out("late.exe")));
}
#endif

// ---- diff and pack --from

class PackerDiffTest : public PackerTest {
 protected:
  // A folder of files (relative paths with "/", names in UTF-8 as the disk
  // holds them) and of empty folders (names ending in "/").
  std::string Folder(const std::string& name, const std::map<std::string, std::string>& items) {
    const fs::path root = PathOf(In(name));
    fs::create_directories(root);
    for (const auto& item : items) {
      const fs::path path = root / PathOf(item.first);
      if (!item.first.empty() && item.first.back() == '/') {
        fs::create_directories(path);
        continue;
      }
      fs::create_directories(path.parent_path());
      Spit(path.u8string(), item.second);
    }
    return root.u8string();
  }
  // A file of the NEW folder, named as the packer names it.
  std::string NewPath(const std::string& relative) const {
    return (PathOf(In("new")) / PathOf(relative)).make_preferred().u8string();
  }
  // Seventeen new files, a series of two updaters into setup.exe: the diff
  // and the request that packs it.
  void SeriesOfTwo(packer::DiffReport* diff, packer::SeriesRequest* request) {
    std::map<std::string, std::string> new_items;
    for (int i = 0; i < 17; ++i) new_items["a" + std::to_string(i + 10)] = "x";
    const std::string old_folder = Folder("old", {});
    const std::string new_folder = Folder("new", new_items);
    std::string error;
    ASSERT_TRUE(packer::DiffFolders(old_folder, new_folder, diff, &error)) << error;
    ASSERT_EQ(diff->updaters.size(), 2u);
    request->output = Out("setup.exe");
    request->program = Program();
    request->new_folder = new_folder;
  }
};

TEST_F(PackerDiffTest, TellsNewChangedRemovedAndUnchangedFilesAndPacksTheSameBytesAsByHand) {
  const std::string old_folder = Folder("old", {{"same.arc", "same"},
                                                {"b.arc", "bbbb"},
                                                {"c.arc", "c"},
                                                {"データ.arc", "j1"},
                                                {"gone.arc", "g"},
                                                {"data/keep.arc", PatternBytes(3 * 1024 * 1024 + 5, 1)},
                                                {"data/old.arc", "o"},
                                                {"late.arc", PatternBytes(3 * 1024 * 1024 + 5, 1)}});
  std::string late_change = PatternBytes(3 * 1024 * 1024 + 5, 1);
  late_change.back() ^= 1;  // beyond the first block compared
  const std::string new_folder = Folder("new", {{"same.arc", "same"},
                                                {"b.arc", "BBBB"},
                                                {"c.arc", "cc"},
                                                {"データ.arc", "j2"},
                                                {"data/keep.arc", PatternBytes(3 * 1024 * 1024 + 5, 1)},
                                                {"data/新.arc", "new"},
                                                {"late.arc", late_change},
                                                {"textures/", ""}});
  const std::string warnings = "packer: warning: " + NewPath("textures") +
                               ": a new folder without files; the updater creates no folders, so "
                               "players' installs will not have it\npacker: warning: 2 files of " +
                               old_folder + " are not in " + new_folder +
                               ": the updater cannot delete files, so they stay in every player's install\n";

  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  // In packing order: the stored names (code page 932) as bytes, so that
  // "データ" (83 66) comes after "late" and "data\新" (90 56 after the "\").
  EXPECT_EQ(run.out,
            "change              size updater  name\n"
            "changed                4       1  b.arc\n"
            "changed                2       1  c.arc\n"
            "new                    3       1  data\\新.arc\n"
            "changed        3,145,733       1  late.arc\n"
            "changed                2       1  データ.arc\n"
            "removed                           data\\old.arc\n"
            "removed                           gone.arc\n"
            "1 new, 4 changed, 2 removed, 2 unchanged: 3,145,744 bytes to ship in 1 updater\n");
  EXPECT_EQ(run.err, warnings);

  run = Packer({"diff", "--json", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(JsonReader(run.out).Valid()) << run.out;
  EXPECT_NE(run.out.find("{\"name\": \"data\\\\新.arc\", \"name_cp932\": \"646174615c9056" +
                         std::string("2e617263\", ") +
                         "\"state\": \"new\", \"size\": 3, \"updater\": 1, \"problem\": null}"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"shippable\": true, \"updaters\": 1, \"bytes\": 3145744, \"unchanged\": 2"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"removed\": [\"data\\\\old.arc\", \"gone.arc\"]"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");

  // pack --from: the same bytes as the same entries given by hand in that order.
  const std::string program = Program();
  run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, program});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "packed 5 entries, 3,145,744 bytes, into " + Out("setup.exe") +
                         " (3,211,456 bytes); updater program 24,576 bytes\n");
  EXPECT_EQ(run.err,
            warnings +
                "packer: warning: data\\新.arc: the updater creates no folders; every player's install must "
                "already have data\\\n");
  PackerRun by_hand = Packer({"pack", "-o", Out("hand.exe"), program, "b.arc=" + NewPath("b.arc"),
                              "c.arc=" + NewPath("c.arc"), "data/新.arc=" + NewPath("data/新.arc"),
                              "late.arc=" + NewPath("late.arc"), "データ.arc=" + NewPath("データ.arc")});
  ASSERT_EQ(by_hand.status, 0) << by_hand.err;
  EXPECT_TRUE(Slurp(Out("setup.exe")) == Slurp(Out("hand.exe")));
  EXPECT_EQ(OutDirContent(), (std::set<std::string>{"setup.exe", "hand.exe"}));
}

TEST_F(PackerDiffTest, NoDifferenceOrOnlyRemovalsShipNothing) {
  const std::string same = Folder("same", {{"a.arc", "a"}, {"data/b.arc", "b"}, {"empty/", ""}});
  PackerRun run = Packer({"diff", same, same});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "no differences: " + same + " and " + same + " hold the same files\n");
  EXPECT_EQ(run.err, "");

  const std::string fewer = Folder("fewer", {{"a.arc", "a"}, {"data/", ""}, {"empty/", ""}});
  run = Packer({"diff", same, fewer});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "change              size updater  name\n"
            "removed                           data\\b.arc\n"
            "0 new, 0 changed, 1 removed, 1 unchanged: nothing to ship\n");
  EXPECT_EQ(run.err, "packer: warning: 1 file of " + same + " is not in " + fewer +
                         ": the updater cannot delete files, so it stays in every player's install\n");

  run = Packer({"pack", "-o", Out("setup.exe"), "--from", same, fewer, Program()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("packer: no file of " + fewer + " is new or changed against " + same +
                         ": nothing to pack\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(OutDirContent(), std::set<std::string>{});
}

// Copies of two installed games hold their uninstall lists, which differ: the
// list is the player's, extended by the update, and is left out of the
// comparison with a word of warning, never shipped.
TEST_F(PackerDiffTest, TheUninstallListIsNeitherComparedNorShipped) {
  const std::string old_folder = Folder("old", {{"a.arc", "a"}, {"uninst.lst", std::string("a.arc\n") + '\0'}});
  const std::string new_folder =
      Folder("new", {{"a.arc", "A"}, {"Uninst.lst", std::string("a.arc\nb.arc\n") + '\0'}});
  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "change              size updater  name\n"
            "changed                1       1  a.arc\n"
            "0 new, 1 changed, 0 removed, 0 unchanged: 1 byte to ship in 1 updater\n")
      << run.out;
  EXPECT_NE(run.err.find(AsShown(NewPath("Uninst.lst")) + ": the install's uninstall list, which the update extends: "
                         "not compared, never shipped"),
            std::string::npos)
      << run.err;
  run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, Program()});
  EXPECT_EQ(run.status, 0) << run.err;
  run = Packer({"list", Out("setup.exe")});
  EXPECT_EQ(run.out.find("uninst"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a.arc"), std::string::npos) << run.out;
}

// Every file that the update would carry under a name the updater cannot
// write is named with the reason; the rest still shows where it would go,
// and pack --from writes nothing.
TEST_F(PackerDiffTest, NamesNoUpdaterCanWriteAreReportedAndNothingIsPacked) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> old_items;
    std::map<std::string, std::string> new_items;
    std::string path;  // in NEW, the file reported, as messages show it
    std::string reason;
  };
  std::vector<Case> cases = {
      {"16 bytes",
       {},
       {{"abcdefghijkl.arc", "x"}},
       "abcdefghijkl.arc",
       "its name \"abcdefghijkl.arc\" is 16 bytes in code page 932; a name holds 1 to 15 bytes"},
      {"16 bytes in Japanese",
       {},
       {{"データファイル.a", "x"}},
       "データファイル.a",
       "its name \"データファイル.a\" is 16 bytes in code page 932"},
      {"16 bytes with its folder",
       {{"data/", ""}},
       {{"data/abcdefghijk", "x"}},
       "data/abcdefghijk",
       "its name \"data\\abcdefghijk\" is 16 bytes"},
      // Windows may open the one for the other, also when the long name stays
      // unchanged in every install.
      {"another name's 8.3 short form",
       {{"longname.arc", "l"}},
       {{"longname.arc", "l"}, {"LONGNA~1.ARC", "s"}},
       "LONGNA~1.ARC",
       "Windows may give \"longname.arc\" the 8.3 short name \"LONGNA~1.ARC\": writing the one may overwrite "
       "the other"},
      {"a name whose short form is another's, in a subfolder",
       {{"d/longnamex.arc", "l"}},
       {{"d/LONGNA~2.ARC", "s"}, {"d/longnamex.arc", "l"}},
       "d/LONGNA~2.ARC",
       "Windows may give \"d\\longnamex.arc\" the 8.3 short name \"d\\LONGNA~2.ARC\""},
      {"the uninstall list's short name",
       {},
       {{"UNINST~1.LST", "x"}},
       "UNINST~1.LST",
       "its name \"UNINST~1.LST\" would replace the install folder's uninstall list"},
      {"the updater's journal",
       {},
       {{"~ou.jnl", "x"}},
       "~ou.jnl",
       "its name \"~ou.jnl\" is one the updater gives its own files"},
      {"no code page 932 form",
       {},
       {{"\xC3\xA9t\xC3\xA9.arc", "x"}},
       "\xC3\xA9t\xC3\xA9.arc",
       "its name \"\xC3\xA9t\xC3\xA9.arc\" cannot be converted to code page 932: it holds U+00E9 '\xC3\xA9', "
       "which has no exact form in code page 932; rename the file in the new build"},
      {"a folder the old build lacks",
       {},
       {{"sub/x.arc", "x"}},
       "sub/x.arc",
       "needs the folder \"sub\\\", which " + AsShown(In("old")) + " does not have; the updater creates no folders"},
      {"a file where a folder was",
       {{"x.arc/a", "a"}},
       {{"x.arc", "x"}},
       "x.arc",
       In("old") + " has a folder of this name, which the updater cannot replace by a file"},
#ifndef _WIN32
      // Names that Windows or Wine would not let the test create.
      {"a device", {}, {{"con", "x"}}, "con", "its name \"con\" names a device"},
      {"a question mark",
       {},
       {{"a?b.arc", "x"}},
       "a?b.arc",
       "its name \"a?b.arc\" holds one of < > \" | ? *"},
      {"a trailing dot",
       {},
       {{"x.arc.", "x"}},
       "x.arc.",
       "its name \"x.arc.\" has a part that ends in a dot or a space"},
      {"a backslash in a name",
       {},
       {{"a\\b.arc", "x"}},
       "a\\b.arc",
       "its name \"a\\b.arc\" holds a backslash, which Windows takes for the separator of a folder"},
      {"bytes that are no UTF-8",
       {},
       {{"\xFF.arc", "x"}},
       "\xFF.arc",
       "its name \"\\xff.arc\" cannot be converted to code page 932"},
      {"one file in two letter cases",
       {},
       {{"x.arc", "x"}, {"X.ARC", "y"}},
       "x.arc",
       "entries \"X.ARC\" and \"x.arc\" name the same file on Windows"},
      // Windows takes "A" for the folder "a": a file cannot replace it.
      {"a folder in another letter case",
       {{"a/", ""}},
       {{"A", "x"}, {"a/b", "y"}},
       "A",
       In("old") + " has a folder of this name, which the updater cannot replace by a file"},
#endif
  };
  const std::string program = Program();
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(PathOf(In("old")), ignored);
    fs::remove_all(PathOf(In("new")), ignored);
    const std::string old_folder = Folder("old", c.old_items);
    std::map<std::string, std::string> new_items = c.new_items;
    new_items["good.arc"] = "good";
    const std::string new_folder = Folder("new", new_items);

    PackerRun run = Packer({"diff", old_folder, new_folder});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("packer: " + AsShown(NewPath(c.path)) + ": " + c.reason), std::string::npos)
        << c.what << ": " << run.err;
    EXPECT_NE(run.out.find("new                    4       1  good.arc\n"), std::string::npos)
        << c.what << ": " << run.out;
    EXPECT_NE(run.out.find(": cannot be shipped (1 problem)\n"), std::string::npos)
        << c.what << ": " << run.out;

    run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, program});
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find("packer: " + AsShown(NewPath(c.path)) + ": " + c.reason), std::string::npos)
        << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("cannot be shipped (1 problem); nothing written\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << c.what;
  }
}

// Names that ship but do not install as meant are warned of by diff and
// pack --from, and pack refuses a short-name clash: a new name the install's
// uninstall list holds only inside another (never listed, never uninstalled;
// verify says so after the update), and one a Western Windows cannot install.
TEST_F(PackerDiffTest, WarnsOfNamesTheListHoldsInsideAnotherAndOfNamesOnlyJapaneseSystemsInstall) {
  const std::string list = std::string("movie\\op.mpg\r\nreadme.txt\r\n") + '\0';
  const std::string old_folder =
      Folder("old", {{"movie/op.mpg", "m"}, {"readme.txt", "r"}, {"uninst.lst", list}});
  const std::string new_folder = Folder(
      "new", {{"movie/op.mpg", "m"}, {"readme.txt", "R"}, {"op.mpg", "o"}, {"\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.txt", "s"}});
  const std::string inside = "op.mpg: the install's uninstall list holds this name only inside \"movie\\op.mpg\", "
                             "so the updater will not list it and the uninstaller will not remove it";
  const std::string western = "ソフト.txt: a Windows with a Western code page (1252) reads the second byte of its "
                              "character \"ソ\" as \"\\\", a folder separator, and the updater there refuses the "
                              "whole update";
  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("packer: warning: " + inside), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("packer: warning: " + western), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("readme.txt: the install's"), std::string::npos) << run.err;

  run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, Program()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("packer: warning: " + inside), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(western), std::string::npos) << run.err;
  run = Packer({"pack", "-o", Out("plain.exe"), Program(), NewPath("ソフト.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("packer: warning: " + western), std::string::npos) << run.err;

  // The game as the updater leaves it: op.mpg written, the list unchanged.
  const fs::path game = PathOf(Out("game"));
  fs::create_directories(game / "movie");
  Spit((game / "movie" / "op.mpg").u8string(), "m");
  Spit((game / "op.mpg").u8string(), "o");
  Spit((game / "readme.txt").u8string(), "R");
  Spit((game / "ソフト.txt").u8string(), "s");
  Spit((game / "uninst.lst").u8string(), list);
  run = Packer({"verify", Out("setup.exe"), game.u8string()});
  EXPECT_NE(run.out.find("identical  op.mpg  (in uninst.lst only inside another name)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("uninst.lst lacks 1 of them and holds 1 only inside other names\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("warning: op.mpg: uninst.lst holds it only inside \"movie\\op.mpg\""), std::string::npos)
      << run.err;
}

#ifndef _WIN32
// Links are reported and never followed, in either folder; JSON stays valid
// whatever bytes a name holds.
TEST_F(PackerDiffTest, LinksAreNotFollowedAndJsonHoldsAnyName) {
  const std::string elsewhere = Folder("elsewhere", {{"secret.arc", "s"}});
  const std::string old_folder = Folder("old", {{"a.arc", "a"}});
  const std::string new_folder =
      Folder("new", {{"a.arc", "A"}, {"q\"\\\t\x01\xFF\xE3\x83.arc", "odd"}, {"データ.arc", "d"}});
  ASSERT_EQ(symlink(elsewhere.c_str(), NewPath("linked").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (PathOf(old_folder) / "linked").c_str()), 0);
  ASSERT_EQ(symlink("a.arc", NewPath("b.arc").c_str()), 0);

  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("packer: " + NewPath("linked") + ": a link or another special file, not followed"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("packer: " + NewPath("b.arc") + ": a link or another special file"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("packer: warning: " + old_folder +
                         "/linked: a link or another special file, not followed: "
                         "nothing was compared with it"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
  // The backslash before an escape shown doubled.
  EXPECT_NE(run.out.find("q\"\\\\\\x09\\x01\\xff\\xe3\\x83.arc"), std::string::npos) << run.out;

  run = Packer({"diff", "--json", old_folder, new_folder});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(JsonReader(run.out).Valid()) << run.out;
  EXPECT_NE(
      run.out.find("\"name\": \"q\\\"\\\\\\\\\\\\x09\\\\x01\\\\xff\\\\xe3\\\\x83.arc\", \"name_cp932\": null"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"shippable\": false"), std::string::npos);
}
#endif

// A name or a folder that a terminal would act on goes through diff and
// pack --from shown escaped, one message a line; diff --json stays valid.
TEST_F(PackerDiffTest, HostileNamesAreShownEscapedAndJsonStaysValid) {
  std::vector<std::string> hostile = {"\x7f", "\xc2\x9b" "31m", "\xe2\x80\xae" "cra.exe"};
#ifndef _WIN32
  // Names that Windows or Wine would not let the test create.
  for (const char* h : {"\x1b[2J\x1b[H", "\r", "\n", "\b", "\xff\xfe"}) hostile.push_back(h);
#endif
  auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const std::string program = Program();
  for (const std::string& h : hostile) {
    const std::string what = testing::PrintToString(h);
    std::error_code ignored;
    fs::remove_all(PathOf(In("old" + h)), ignored);
    fs::remove_all(PathOf(In("new" + h)), ignored);
    const std::string old_folder = Folder("old" + h, {{"a.arc", "a"}, {"gone" + h, "g"}});
    const std::string new_folder = Folder("new" + h, {{"a.arc", "A"}, {"n" + h + ".arc", "n"}});

    PackerRun diff = Packer({"diff", old_folder, new_folder});
    // The header, a.arc, the new file, the removed one and the summary.
    EXPECT_EQ(lines(diff.out), 5) << what << ": " << diff.out;
    PackerRun json = Packer({"diff", "--json", old_folder, new_folder});
    EXPECT_TRUE(JsonReader(json.out).Valid()) << what << ": " << json.out;
    EXPECT_EQ(lines(json.out), 1) << what << ": " << json.out;
    // The files' names and the messages as the terminal shows them: none
    // decodes to a control character (the folders' own paths are data).
    const std::string shown = json.out.substr(json.out.find("\"files\""));
    for (size_t at = shown.find("\\u00"); at != std::string::npos; at = shown.find("\\u00", at + 1)) {
      size_t before = 0;  // an escaped backslash before it makes it text
      while (before < at && shown[at - before - 1] == '\\') ++before;
      if (before % 2 != 0) continue;
      const unsigned code = static_cast<unsigned>(std::stoul(shown.substr(at + 2, 4), nullptr, 16));
      EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code <= 0x9F)) << what << ": " << shown;
    }
    PackerRun same = Packer({"diff", old_folder, old_folder});
    EXPECT_EQ(same.status, 0) << what << ": " << same.err;
    EXPECT_EQ(lines(same.out), 1) << what << ": " << same.out;
    PackerRun pack = Packer({"pack", "-o", Out("setup" + h + ".exe"), "--from", old_folder, new_folder, program});
    EXPECT_EQ(lines(pack.out), pack.status == 0 ? 1 : 0) << what << ": " << pack.out;
    for (const PackerRun& run : {diff, json, same, pack}) {
      EXPECT_EQ(Steering(run.out + run.err), "") << what << ": " << run.out << run.err;
      std::istringstream messages(run.err);
      for (std::string line; std::getline(messages, line);) EXPECT_EQ(line.rfind("packer: ", 0), 0u) << line;
    }
    fs::remove_all(PathOf(Out("setup" + h + ".exe")), ignored);
  }
}

#ifndef _WIN32
// pack --from shows how far a long pack has come on a terminal, as pack does,
// counting over the whole change; elsewhere it says nothing of it.
TEST_F(PackerDiffTest, PackFromShowsItsProgressOnATerminalOnly) {
  if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give the packer a terminal";
  const std::string old_folder = Folder("old", {{"a.arc", "a"}});
  const std::string new_folder = Folder("new", {{"a.arc", "A"}, {"big.bin", ""}});
  fs::resize_file(PathOf(NewPath("big.bin")), packer::PROGRESS_STEP + 1);  // sparse until written
  const std::vector<std::string> arguments = {"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder,
                                              Program()};

  PackerRun plain = Packer(arguments);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("writing"), std::string::npos) << plain.err;

  std::string command = ShellQuote(PackerPath());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  const std::string screen = In("screen.txt");
  ASSERT_EQ(system(("script -qec " + ShellQuote(command) + " /dev/null >" + ShellQuote(screen) + " 2>&1").c_str()), 0);
  const std::string shown = Slurp(screen);
  const std::string progress = "\rwriting: 64 of 64 MiB, entry 2 of 2 \"big.bin\"";
  const size_t at = shown.find(progress);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find("writing", at + progress.size()), std::string::npos) << "one step, one line: " << shown;
  // The line is ended before the summary.
  EXPECT_EQ(shown.substr(at + progress.size(), 9), "\r\npacked ") << shown;
}
#endif

TEST_F(PackerDiffTest, AFolderThatCannotBeReadIsAFailure) {
  const std::string old_folder = Folder("old", {{"a.arc", "a"}});
  const std::string file = Input("file.txt", "not a folder");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"diff", old_folder, In("missing")},
       1,
       "packer: cannot read the folder " + In("missing") + ": No such file or directory\n"},
      {{"diff", In("missing"), old_folder},
       1,
       "packer: cannot read the folder " + In("missing") + ": No such file or directory\n"},
      {{"diff", "--json", old_folder, file},
       1,
       "packer: cannot read the folder " + file + ": Not a directory\n"},
      {{"pack", "-o", Out("setup.exe"), "--from", old_folder, In("missing"), Program()},
       1,
       "packer: cannot read the folder"},
      {{"diff", old_folder}, 2, "packer: diff takes [--json], OLD and NEW; see packer --help\n"},
      {{"diff", "--quick", old_folder, old_folder}, 2, "packer: unknown option --quick; see packer --help\n"},
      {{"pack", "-o", Out("setup.exe"), "--from", old_folder},
       2,
       "packer: --from needs the OLD and the NEW folder; see packer --help\n"},
      {{"pack", "-o", Out("setup.exe"), "--from", old_folder, old_folder, Program(), "x=" + file},
       2,
       "packer: pack --from OLD NEW takes the updater program and no entries; see packer --help\n"},
      {{"pack", "--from", old_folder, old_folder, Program()}, 2, "packer: no output file given (-o OUT); see packer --help\n"},
  };
  for (const Case& c : cases) {
    PackerRun run = Packer(c.arguments);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << testing::PrintToString(c.arguments) << ": " << run.err;
    EXPECT_EQ(OutDirContent(), std::set<std::string>{});
  }
}

// Seventeen changed files need two updaters: the first sixteen names, then
// the last. Each is what pack makes of its entries, and each installs alone.
TEST_F(PackerDiffTest, MoreFilesThanOneUpdaterHoldsMakeANumberedSeries) {
  std::map<std::string, std::string> old_items, new_items;
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) {
    char name[16];
    snprintf(name, sizeof name, "e%02d.arc", 16 - i);  // made in another order than packed
    names.push_back(name);
    new_items[name] = PatternBytes(static_cast<size_t>(i + 1), 20 + i);
    if (i % 2) old_items[name] = "old";
  }
  std::sort(names.begin(), names.end());
  const std::string old_folder = Folder("old", old_items);
  const std::string new_folder = Folder("new", new_items);

  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  1  e15.arc\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  2  e16.arc\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("9 new, 8 changed, 0 removed, 0 unchanged: 153 bytes to ship in 2 updaters\n"),
            std::string::npos)
      << run.out;

  const std::string program = Program();
  // A third updater left from an earlier pack, and a packed file of the plain name.
  Spit(Out("Update 1.2_3.exe"), "stale");
  Spit(Out("Update 1.2.exe"), "stale");
  run = Packer({"pack", "-o", Out("Update 1.2.exe"), "--from", old_folder, new_folder, program});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string first = Out("Update 1.2_1.exe"), second = Out("Update 1.2_2.exe");
  EXPECT_EQ(run.out,
            "packed 16 entries, 152 bytes, into " + AsShown(first) +
                " (66,216 bytes)\npacked 1 entry, 1 byte, into " + AsShown(second) +
                " (65,585 bytes)\nthe update needs 2 updaters, each complete on its own; players run "
                "them in turn: " +
                AsShown(first) + ", " + AsShown(second) + "; updater program 24,576 bytes\n");
  EXPECT_EQ(run.err, "packer: warning: " + AsShown(Out("Update 1.2.exe")) +
                         " is named like an updater of this update but is none: "
                         "delete it, so that it is not shipped with them\npacker: warning: " +
                         AsShown(Out("Update 1.2_3.exe")) +
                         " is named like an updater of this update but is none: delete it, so that it is not "
                         "shipped with them\n");
  EXPECT_EQ(OutDirContent(), (std::set<std::string>{"Update 1.2.exe", "Update 1.2_1.exe", "Update 1.2_2.exe",
                                                    "Update 1.2_3.exe"}));

  std::vector<std::string> by_hand = {"pack", "-o", Out("hand1.exe"), program};
  for (int i = 0; i < 16; ++i) by_hand.push_back(names[i] + "=" + NewPath(names[i]));
  ASSERT_EQ(Packer(by_hand).status, 0);
  EXPECT_TRUE(Slurp(first) == Slurp(Out("hand1.exe")));
  ASSERT_EQ(Packer({"pack", "-o", Out("hand2.exe"), program, names[16] + "=" + NewPath(names[16])}).status,
            0);
  EXPECT_TRUE(Slurp(second) == Slurp(Out("hand2.exe")));
  for (const std::string& part : {first, second}) {
    run = Packer({"check", part});
    EXPECT_EQ(run.status, 0) << part << ": " << run.err;
  }
}

// A long series: forty updaters wait as temporary files until the last is
// written, then all are put in place.
TEST_F(PackerDiffTest, ALongSeriesIsPutInPlaceWhole) {
  const int updaters = 40;
  std::map<std::string, std::string> new_items;
  for (int i = 0; i < updaters * 16; ++i) {
    char name[16];
    snprintf(name, sizeof name, "e%03d.arc", i);
    new_items[name] = std::to_string(i);
  }
  const std::string old_folder = Folder("old", {});
  const std::string new_folder = Folder("new", new_items);
  PackerRun run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, Program()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::set<std::string> expected;
  for (int part = 1; part <= updaters; ++part) expected.insert("setup_" + std::to_string(part) + ".exe");
  EXPECT_EQ(OutDirContent(), expected);
  run = Packer({"check", Out("setup_40.exe")});
  EXPECT_EQ(run.status, 0) << run.err;
}

// A series is put in place whole or not at all: when an updater of it cannot
// be written, none is, and no temporary file stays.
TEST_F(PackerDiffTest, ASeriesThatFailsLeavesNothing) {
  std::map<std::string, std::string> new_items;
  for (int i = 0; i < 16; ++i) new_items["a" + std::to_string(i)] = "x";
  new_items["z"] = PatternBytes(300000, 5);
  const std::string old_folder = Folder("old", {});
  const std::string new_folder = Folder("new", new_items);
  const std::string program = Program();
  fs::create_directory(PathOf(Out("setup_2.exe")));
  PackerRun run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, program});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: the output " + Out("setup_2.exe") + " is a folder\n");
  EXPECT_EQ(OutDirContent(), std::set<std::string>{"setup_2.exe"});
  fs::remove(PathOf(Out("setup_2.exe")));
#ifndef _WIN32
  // The second updater's write fails after the first is written whole.
  run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, program},
               "trap '' XFSZ; ulimit -f 200; ");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: cannot write " + Out("setup_2.exe") + ": File too large\n");
  EXPECT_EQ(OutDirContent(), std::set<std::string>{});

  // Interrupted while it writes the second updater: neither stays.
  fs::resize_file(PathOf(NewPath("z")), 1u << 30);
  const std::string out = Out("setup.exe");
  for (int signal_number : {SIGINT, SIGTERM}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(PackerPath().c_str(), "packer", "pack", "-o", out.c_str(), "--from", old_folder.c_str(),
            new_folder.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    // The updaters are made in a folder of the packer's own beside them.
    const std::string staging = Out(".setup.exe.parts");
    auto staged = [&] {
      std::error_code missing;
      size_t count = 0;
      for (fs::directory_iterator it(PathOf(staging), missing), end; !missing && it != end; it.increment(missing)) ++count;
      return count;
    };
    for (int tries = 0; tries < 60000 && staged() < 2; ++tries) usleep(1000);
    EXPECT_EQ(staged(), 2u) << "the second temporary file did not appear";
    kill(child, signal_number);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << signal_number << ": " << raw;
    EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << signal_number;
  }
#endif
}

// Sizes, never read: sparse files of a GiB. Three need two updaters, since
// the third would start past 2^31; one byte over a GiB needs none.
TEST_F(PackerDiffTest, LargeFilesAreSplitAtTheTwoGibibyteLimitAndOverAGibibyteRefused) {
  const std::string old_folder = Folder("old", {});
  const std::string new_folder = Folder("new", {{"a", ""}, {"b", ""}, {"c", ""}});
  for (const char* name : {"a", "b", "c"}) fs::resize_file(PathOf(NewPath(name)), 1u << 30);
  PackerRun run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "change              size updater  name\n"
            "new        1,073,741,824       1  a\n"
            "new        1,073,741,824       1  b\n"
            "new        1,073,741,824       2  c\n"
            "3 new, 0 changed, 0 removed, 0 unchanged: 3,221,225,472 bytes to ship in 2 updaters\n");

  fs::resize_file(PathOf(NewPath("b")), (1u << 30) + 1);
  run = Packer({"diff", old_folder, new_folder});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "packer: " + NewPath("b") +
                ": entry \"b\" is 1,073,741,825 bytes; the updater holds an entry "
                "whole in memory, and an entry may hold at most 1,073,741,824 bytes (1 GiB): split it\n");
  run = Packer({"pack", "-o", Out("setup.exe"), "--from", old_folder, new_folder, Program()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(OutDirContent(), std::set<std::string>{});
}

// What the walk of NEW and OLD saw is what is read: a file swapped after the
// walk (for a link to a secret, for another file, or through a folder swapped
// for a link) is refused by name, in diff's comparison and in pack --from,
// and nothing is packed.
TEST_F(PackerDiffTest, AFileSwappedAfterTheWalkIsNeverRead) {
  const std::string secret = Input("secret.txt", "secret");
  const std::string elsewhere = In("elsewhere");
  Plant(PathOf(elsewhere), {{"b.arc", "secret"}});
  struct Case {
    const char* what;
    std::string swapped;  // relative to its tree
    bool in_old;
    std::function<void(const fs::path&)> swap;
  };
  auto replace_by_file = [](const fs::path& path) {
    const fs::path other = path.parent_path() / "other";
    Spit(other.u8string(), "SECRET");
    fs::rename(other, path);
  };
  std::vector<Case> cases = {{"new file replaced by another", "a.arc", false, replace_by_file},
                             {"old file replaced by another", "c.arc", true, replace_by_file}};
#ifndef _WIN32
  auto replace_by_link = [&](const fs::path& path) {
    fs::remove(path);
    fs::create_symlink(PathOf(secret), path);
  };
  auto folder_by_link = [&](const fs::path& path) {
    fs::rename(path.parent_path(), path.parent_path().parent_path() / "moved");
    fs::create_directory_symlink(PathOf(elsewhere), path.parent_path());
  };
  cases.push_back({"new file replaced by a link", "a.arc", false, replace_by_link});
  cases.push_back({"old file replaced by a link", "c.arc", true, replace_by_link});
  cases.push_back({"new folder replaced by a link", "sub/b.arc", false, folder_by_link});
#endif
  for (const Case& c : cases) {
    for (bool packing : {false, true}) {
      std::error_code ignored;
      fs::remove_all(PathOf(In("old")), ignored);
      fs::remove_all(PathOf(In("new")), ignored);
      fs::remove_all(PathOf(In("moved")), ignored);
      const std::string old_folder = Folder("old", {{"c.arc", "cccccc"}, {"sub/", ""}});
      const std::string new_folder = Folder("new", {{"a.arc", "aaaaaa"}, {"c.arc", "CCCCCC"}, {"sub/b.arc", "bbbbbb"}});
      const fs::path target = PathOf(c.in_old ? old_folder : new_folder) / PathOf(c.swapped);
      const std::string what = std::string(c.what) + (packing ? " (pack --from)" : " (diff)");
      packer::DiffReport diff;
      std::string error;
      std::function<void(const std::string&)> on_open = [&](const std::string& path) {
        // In diff, just before the file is compared; for pack --from, after the walk.
        if (!packing && PathOf(path) == target) c.swap(target);
      };
      packer::SetOpenListedHook([](const std::string& path, void* context) {
        (*static_cast<std::function<void(const std::string&)>*>(context))(path);
      }, &on_open);
      ASSERT_TRUE(packer::DiffFolders(old_folder, new_folder, &diff, &error)) << error;
      packer::SetOpenListedHook(nullptr, nullptr);
      const std::string refusal = " is not the file that was listed there";
      if (!packing) {
        ASSERT_EQ(diff.problems.size(), 1u) << what;
        EXPECT_EQ(diff.problems[0].rfind(target.u8string() + refusal, 0), 0u) << what << ": " << diff.problems[0];
        continue;
      }
      ASSERT_EQ(diff.problems, std::vector<std::string>{}) << what;
      if (c.in_old) continue;  // pack --from reads NEW alone
      c.swap(target);
      packer::SeriesRequest request;
      request.output = Out("setup.exe");
      request.program = Program();
      request.new_folder = new_folder;
      packer::SeriesSummary summary;
      EXPECT_FALSE(packer::PackSeries(request, diff, &summary, &error)) << what;
      EXPECT_EQ(error.rfind(target.u8string() + refusal, 0), 0u) << what << ": " << error;
      EXPECT_EQ(OutDirContent(), std::set<std::string>{}) << what;
    }
  }
}

// The folders that extract or a series is written into are opened as
// themselves: a link of that name is refused by the held-folder call itself,
// not only by the check extract makes just before it.
#ifndef _WIN32
TEST_F(PackerTest, AHeldFolderIsNeverOpenedThroughALink) {
  const fs::path real = PathOf(In("real"));
  fs::create_directory(real);
  fs::create_directory_symlink(real, PathOf(Out("link")));
  packer::HeldFolder out;
  std::string error;
  ASSERT_TRUE(out.Open(out_dir_, false, &error)) << error;
  for (bool make : {false, true}) {
    packer::HeldFolder by_name, by_path;
    EXPECT_FALSE(by_name.Open(out, "link", make, &error)) << make;
    EXPECT_EQ(error, Out("link") + " is not a folder") << make;
    EXPECT_FALSE(by_path.Open(Out("link"), make, &error)) << make;
    EXPECT_EQ(error, Out("link") + " is not a folder") << make;
    // A final "/" makes the system follow a link: it is refused all the same.
    packer::HeldFolder by_path_slash;
    EXPECT_FALSE(by_path_slash.Open(Out("link") + "/", make, &error)) << make;
    EXPECT_EQ(error, Out("link") + "/ is not a folder") << make;
  }
  // extract given the link with a final "/" writes nothing through it.
  const std::string packed = Packed({{"a.arc", "aaa"}}, "../setup.exe");
  PackerRun run = Packer({"extract", packed, Out("link") + "/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: " + Out("link") + "/ is not a folder\n");
  EXPECT_EQ(Tree(real), (std::map<std::string, std::string>{}));
}
#endif

// A series over an earlier one is swapped in whole or not at all. A move of
// the swap that fails (the first or a later one: the earlier updater set
// aside, the new one moved out) is undone to the last step, and the earlier
// series stays whole, with nothing else beside it.
TEST_F(PackerDiffTest, ASeriesSwapThatFailsAtAnyMoveLeavesTheEarlierSeriesWhole) {
  packer::DiffReport diff;
  packer::SeriesRequest request;
  ASSERT_NO_FATAL_FAILURE(SeriesOfTwo(&diff, &request));
  std::string error;
  const std::map<std::string, std::string> earlier = {{"setup_1.exe", "earlier 1"}, {"setup_2.exe", "earlier 2"}};
  // Two set aside, two moved out.
  for (int failing = 1; failing <= 4; ++failing) {
    std::error_code ignored;
    fs::remove_all(PathOf(out_dir_), ignored);
    Plant(PathOf(out_dir_), earlier);
    packer::SetMoveHook([](int number, void* context) { return number != *static_cast<int*>(context); }, &failing);
    packer::SeriesSummary summary;
    EXPECT_FALSE(packer::PackSeries(request, diff, &summary, &error)) << failing;
    packer::SetMoveHook(nullptr, nullptr);
    EXPECT_NE(error.find("; nothing was replaced: the updaters there before are as they were"), std::string::npos)
        << failing << ": " << error;
    EXPECT_EQ(Summary(Tree(PathOf(out_dir_))), earlier) << failing;
  }
}

#ifndef _WIN32
// Killed at any move of the swap, a series leaves under the updaters' names
// the earlier series or the new one, never a mix; the next pack into the same
// output finishes or undoes the swap first, and says so, and leaves no
// temporary file.
TEST_F(PackerDiffTest, ASeriesSwapKilledAtAnyMoveIsFinishedOrUndoneByTheNextRun) {
  packer::DiffReport diff;
  packer::SeriesRequest request;
  ASSERT_NO_FATAL_FAILURE(SeriesOfTwo(&diff, &request));
  std::string error;
  packer::SeriesSummary summary;
  ASSERT_TRUE(packer::PackSeries(request, diff, &summary, &error)) << error;
  const std::map<std::string, std::string> fresh = Tree(PathOf(out_dir_));
  ASSERT_EQ(fresh.size(), 2u);
  const std::map<std::string, std::string> earlier = {{"setup_1.exe", "earlier 1"}, {"setup_2.exe", "earlier 2"}};
  // 0: killed while it writes, the first updater's temporary file made.
  for (int killed = 0; killed <= 4; ++killed) {
    std::error_code ignored;
    fs::remove_all(PathOf(out_dir_), ignored);
    Plant(PathOf(out_dir_), earlier);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      packer::SetMoveHook([](int number, void* context) {
        if (number == *static_cast<int*>(context)) raise(SIGKILL);
        return true;
      }, &killed);
      static int opened = 0;
      if (killed == 0) {
        // The 17th file read is the second updater's first.
        packer::SetOpenListedHook([](const std::string&, void*) {
          if (++opened == 17) raise(SIGKILL);
        }, nullptr);
      }
      packer::SeriesSummary ignored_summary;
      std::string ignored_error;
      packer::PackSeries(request, diff, &ignored_summary, &ignored_error);
      _exit(0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << killed;
    int from_earlier = 0, from_fresh = 0;
    for (const char* name : {"setup_1.exe", "setup_2.exe"}) {
      const std::string path = Out(name);
      if (!fs::exists(PathOf(path))) continue;
      from_earlier += Slurp(path) == earlier.at(name);
      from_fresh += Slurp(path) == fresh.at(name);
    }
    EXPECT_TRUE(from_earlier == 0 || from_fresh == 0) << killed << ": a mixed series";
    EXPECT_TRUE(fs::is_directory(PathOf(Out(".setup.exe.parts")))) << killed;

    ASSERT_TRUE(packer::PackSeries(request, diff, &summary, &error)) << killed << ": " << error;
    EXPECT_EQ(summary.warnings.at(0).rfind("an earlier pack into " + request.output + " was stopped", 0), 0u)
        << killed << ": " << summary.warnings.at(0);
    EXPECT_EQ(Summary(Tree(PathOf(out_dir_))), Summary(fresh)) << killed;
  }
}
#endif

// The pairs the mutation check planted faults in: an input that is the
// output of another updater of the series (the maker's file would be lost),
// and a file renamed in letter case only (no file is removed).
TEST_F(PackerDiffTest, AnInputIsCheckedAgainstEveryUpdaterAndACaseOnlyRenameRemovesNothing) {
  std::map<std::string, std::string> new_items;
  for (int i = 0; i < 15; ++i) new_items["a" + std::to_string(i + 10)] = "x";
  new_items["setup_2.exe"] = "the maker's";  // in the first updater, named like the second
  new_items["z"] = "z";
  const std::string old_folder = Folder("old", {});
  const std::string new_folder = Folder("new", new_items);
  const std::string output = (PathOf(new_folder) / "setup.exe").make_preferred().u8string();
  PackerRun run = Packer({"pack", "-o", output, "--from", old_folder, new_folder, Program()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "packer: the output " + NewPath("setup_2.exe") + " is the same file as the input " +
                         NewPath("setup_2.exe") + "\n");
  EXPECT_EQ(Slurp(NewPath("setup_2.exe")), "the maker's");
  EXPECT_EQ(Content(new_folder).size(), new_items.size());

  for (const char* bytes : {"same", "other"}) {
    std::error_code ignored;
    fs::remove_all(PathOf(In("old")), ignored);
    fs::remove_all(PathOf(In("new")), ignored);
    const std::string old_case = Folder("old", {{"Data.arc", "same"}});
    const std::string new_case = Folder("new", {{"data.arc", bytes}});
    run = Packer({"diff", "--json", old_case, new_case});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"removed\": []"), std::string::npos) << bytes << ": " << run.out;
    EXPECT_NE(run.out.find(std::string("\"unchanged\": ") + (bytes == std::string("same") ? "1" : "0")),
              std::string::npos)
        << run.out;
  }
}

// Names are shown one-to-one: a backslash that would read as the start of an
// escape is doubled, so a folder "a" with its file "x1bb" never shows as the
// name "a", ESC, "b". Every string of a few characters over an alphabet of
// the troublemakers shows differently, in paths (PrintableName) and in stored
// names (Cp932ToDisplay).
TEST(PackLayout, NamesAreShownOneToOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\\x1bb", "a\\\\x1bb"}, {std::string("a\x1b") + "b", "a\\x1bb"}, {"a\\\x1b", "a\\\\\\x1b"},
      {"C:\\game\\data.arc", "C:\\game\\data.arc"}, {"a\\\\b", "a\\\\\\b"}, {"a\\", "a\\"},
      {"a\\u202e", "a\\\\u202e"}, {"a\xe2\x80\xae", "a\\u202e"}};
  for (const auto& c : cases) EXPECT_EQ(packer::PrintableName(c.first), c.second) << c.first;
  EXPECT_EQ(packer::Cp932ToDisplay("a\\x1bb"), "a\\\\x1bb");
  EXPECT_EQ(packer::Cp932ToDisplay("a\x1b" "b"), "a\\x1bb");

  // A whole line: a path in it shown as a name is, a name shown already kept
  // as it is, a backslash of the path before a name doubled where the name
  // starts like an escape.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"cannot read C:\\game\\xdata", "cannot read C:\\game\\\\xdata"},
      {"cannot read C:\\game\\data", "cannot read C:\\game\\data"},
      {"cannot read C:\\game\\\x1b", "cannot read C:\\game\\\\\\x1b"},
      {"entry " + packer::AlreadyShown(packer::Cp932ToDisplay("a\\x1bb")) + " in C:\\x",
       "entry a\\\\x1bb in C:\\\\x"},
      {"C:\\game\\" + packer::AlreadyShown(packer::Cp932ToDisplay("x1b")), "C:\\game\\\\x1b"},
      {"C:\\game\\" + packer::AlreadyShown(packer::Cp932ToDisplay("\x1b")), "C:\\game\\\\\\x1b"},
      {"C:\\game\\" + packer::AlreadyShown("\"a.arc\""), "C:\\game\\\"a.arc\""},
      {packer::AlreadyShown("\x1b[2J"), "\\x1b[2J"},
  };
  for (const auto& c : lines) {
    EXPECT_EQ(packer::ShownLine(c.first), c.second) << testing::PrintToString(c.first);
  }

  const std::string alphabet[] = {"a", "\\", "x", "\x1b", "1"};
  std::map<std::string, std::string> paths, stored;  // shown -> the text
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      for (const std::string& c : alphabet) longer.push_back(text + c);
    }
    for (const std::string& text : longer) {
      auto path = paths.emplace(packer::PrintableName(text), text);
      EXPECT_TRUE(path.second) << testing::PrintToString(text) << " shows as " << testing::PrintToString(path.first->second);
      // A path in a message line shows as a name does.
      EXPECT_EQ(packer::ShownLine(text), path.first->first) << testing::PrintToString(text);
      auto name = stored.emplace(packer::Cp932ToDisplay(text), text);
      EXPECT_TRUE(name.second) << testing::PrintToString(text) << " shows as " << testing::PrintToString(name.first->second);
    }
    texts = longer;
  }
}

TEST(PackLayout, UpdatersSplitAtSixteenEntriesAndTheTwoGibibyteLimit) {
  const uint64_t gib = packer::ENTRY_SIZE_BOUND;
  const uint64_t head = 65552 + 32;  // the data of a one-record package starts here
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    std::vector<std::vector<size_t>> parts;
  };
  std::vector<uint64_t> seventeen(17, 1), thirty_three(33, 0);
  std::vector<std::vector<size_t>> first_sixteen(1);
  for (size_t i = 0; i < 16; ++i) first_sixteen[0].push_back(i);
  std::vector<std::vector<size_t>> seventeen_parts = first_sixteen, thirty_three_parts = first_sixteen;
  seventeen_parts.push_back({16});
  thirty_three_parts.emplace_back();
  for (size_t i = 16; i < 32; ++i) thirty_three_parts.back().push_back(i);
  thirty_three_parts.push_back({32});
  const Case cases[] = {
      {"none", {}, {}},
      {"sixteen", std::vector<uint64_t>(16, 5), first_sixteen},
      {"seventeen", seventeen, seventeen_parts},
      {"thirty-three", thirty_three, thirty_three_parts},
      {"three GiB", {gib, gib, gib}, {{0, 1}, {2}}},
      // The third starts at 2^31 - 1, the last position reached, or at 2^31.
      {"the last position", {gib, gib - (head + 64) - 1, 7}, {{0, 1, 2}}},
      {"the first position beyond", {gib, gib - (head + 64), 7}, {{0, 1}, {2}}},
      // The order is kept: a small entry after two large ones starts a new
      // updater, where before them it would have fitted.
      {"order kept", {gib, gib, 5, gib}, {{0, 1}, {2, 3}}},
      {"small first", {5, gib, gib}, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<size_t>> parts;
    ASSERT_TRUE(packer::SplitIntoUpdaters(c.sizes, &parts)) << c.what;
    EXPECT_EQ(parts, c.parts) << c.what;
    // Each updater is one that pack lays out.
    for (const std::vector<size_t>& part : parts) {
      std::vector<packer::PlannedEntry> entries;
      for (size_t index : part) entries.push_back({"e", c.sizes[index], 0});
      std::string error;
      EXPECT_TRUE(packer::PlanLayout(&entries, &error)) << c.what << ": " << error;
    }
  }
  std::vector<std::vector<size_t>> parts;
  EXPECT_FALSE(packer::SplitIntoUpdaters({5, gib + 1}, &parts));
  EXPECT_EQ(packer::SeriesPartPath("out/Update 1.2.exe", 2), "out/Update 1.2_2.exe");
  EXPECT_EQ(packer::SeriesPartPath("setup", 1), "setup_1");
  EXPECT_EQ(packer::SeriesPartPath("a.b/.setup", 3), "a.b/.setup_3");
}

// ---- the layout code, called directly

TEST(PackLayout, NamesFoldAsWindowsComparesThem) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"x.arc", "X.ARC", true},
      {"data/x.arc", "DATA\\X.ARC", true},
      {"\x82\x81.arc", "\x82\x60.arc", true},  // ａ, Ａ
      {"\x82\x9A", "\x82\x79", true},          // ｚ, Ｚ
      {"\x83\xBF", "\x83\x9F", true},          // α, Α
      {"\x84\x70", "\x84\x40", true},          // а, А
      {"\x84\x80", "\x84\x4F", true},          // о, О
      {"\x84\x91", "\x84\x60", true},          // я, Я
      {"\xFA\x40", "\x87\x54", true},          // ⅰ, Ⅰ
      {"\xFA\x4A", "\x87\x54", true},          // Ⅰ as the second set writes it
      // Two codes of one character: Windows reads both as the same UTF-16.
      {"\xEE\xEF", "\xFA\x40", true},          // ⅰ (U+2170), NEC-selected and IBM rows
      {"\xEE\xEF.arc", "\x87\x54.ARC", true},  // ⅰ against Ⅰ
      {"\xED\x40", "\xFA\x5C", true},          // 纊 (U+7E8A)
      {"\xEE\xEC", "\xFC\x4B", true},          // 黑 (U+9ED1), the last of both rows
      {"\x87\x90", "\x81\xE0", true},          // ≒ (U+2252), row 87 against row 81
      {"\x87\x9A", "\x81\xE6", true},          // ∵ (U+2235)
      {"\xEE\xF9", "\xFA\x54", true},          // ￢ (U+FFE2)
      {"\xFA\x54", "\x81\xCA", true},          // ￢ against row 81
      {"\x84\x76", "\x84\x46", true},          // ё, Ё
      {"\x83\xD6", "\x83\xB6", true},          // ω, Ω
      {"\x81\x5F", "\\", false},               // ＼ (U+FF3C) is no separator
      {"\x87\x90", "\x87\x91", false},         // ≒ and ≡ differ
      {"\xED\x40", "\xED\x41", false},
      {"\x83\x5C", "\x83\x2F", false},         // ソ is not a separator: 5C stays
      {"a.arc", "b.arc", false},
      {"\x82\x60", "A", false},                // full-width and ASCII differ
      {"\xB1", "\x83\x41", false},             // half-width and full-width katakana differ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packer::FoldedName(c.a) == packer::FoldedName(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(packer::FolderOfName("a\\\x83\x5C\\b"), "a\\\x83\x5C\\");
  EXPECT_EQ(packer::FolderOfName("\x95\x5C.arc"), "");
}

#ifdef _WIN32
// Every character code page 932 defines, folded by the packer, against
// Windows' own reading (MultiByteToWideChar) and upper case
// (RtlUpcaseUnicodeChar, by which file names are compared): two characters
// fold alike exactly when Windows takes them for one.
TEST(PackLayout, NamesFoldAsWindowsFoldsEveryCodePage932Character) {
  typedef WCHAR(WINAPI * Upcase)(WCHAR);
  const Upcase upcase =
      reinterpret_cast<Upcase>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  ASSERT_NE(upcase, nullptr);
  std::map<std::u16string, WCHAR> windows_of;  // the packer's fold, Windows' upper case
  std::map<WCHAR, std::u16string> packer_of;
  int characters = 0;
  for (unsigned code = 1; code < 0x10000; ++code) {
    const unsigned char lead = static_cast<unsigned char>(code >> 8), trail = static_cast<unsigned char>(code);
    std::string bytes;
    if (code < 0x100 && IsCodePage932DefinedByte(trail)) bytes = {static_cast<char>(trail)};
    if (code >= 0x100 && IsCodePage932DefinedPair(lead, trail)) bytes = {static_cast<char>(lead), static_cast<char>(trail)};
    if (bytes.empty()) continue;
    WCHAR wide[2] = {};
    ASSERT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide, 2), 1)
        << std::hex << code;
    const WCHAR upper = wide[0] == L'/' ? L'\\' : upcase(wide[0]);
    const std::u16string folded = packer::FoldedName(bytes);
    ++characters;
    auto windows = windows_of.emplace(folded, upper);
    EXPECT_EQ(windows.first->second, upper) << std::hex << code << ": folds with a character Windows takes apart";
    auto ours = packer_of.emplace(upper, folded);
    EXPECT_EQ(ours.first->second, folded) << std::hex << code << ": Windows takes it for another, which folds apart";
  }
  EXPECT_GT(characters, 9000);
}
#endif

TEST(PackLayout, EntriesUpToTheBoundStartingBelowTwoGibibytes) {
  const uint64_t bound = packer::ENTRY_SIZE_BOUND;
  std::vector<packer::PlannedEntry> entries = {{"a", bound, 0}, {"b", bound, 0}, {"c", 0, 0}};
  std::string error;
  ASSERT_FALSE(packer::PlanLayout(&entries, &error));
  // As the packer shows it.
  EXPECT_EQ(packer::ShownLine(error),
            "entry \"c\" would start at file offset 2147549296; the updater reaches only offsets below 2147483648, "
            "which bounds the whole package: split the update into two updaters");
  // At the limit: the last reachable offset, 2^31 - 1, and the first beyond.
  entries = {{"a", bound, 0}, {"b", bound - 65648 - 1, 0}, {"c", 7, 0}};
  ASSERT_TRUE(packer::PlanLayout(&entries, &error)) << error;
  EXPECT_EQ(entries[2].offset, 2 * bound - 65648 - 1);
  EXPECT_EQ(65648 + entries[2].offset, 0x7FFFFFFFu);
  entries = {{"a", bound, 0}, {"b", bound - 65648, 0}, {"c", 0, 0}};
  ASSERT_FALSE(packer::PlanLayout(&entries, &error));
  EXPECT_EQ(packer::ShownLine(error).rfind("entry \"c\" would start at file offset 2147483648; ", 0), 0u) << error;
  entries = {{"a", bound + 1, 0}};
  EXPECT_FALSE(packer::PlanLayout(&entries, &error));
  EXPECT_NE(error.find("is 1,073,741,825 bytes"), std::string::npos) << error;
}

// Names that share a beginning but no folder are not in each other's way.
TEST(PackLayout, AFileAndAFolderOfOneNameClashOnlyAtASeparator) {
  struct Case {
    std::vector<std::string> names;
    bool clash;
  };
  const Case cases[] = {
      {{"a", "a\\b"}, true},
      {{"a\\b\\c", "A\\B"}, true},
      {{"a\\b", "a\\c"}, false},
      {{"a", "ab\\c"}, false},
      {{"ab", "a\\b"}, false},
      {{"\x83\x5C", "\x83\x5C\\x"}, true},    // ソ and ソ\x: 5C inside ソ is no separator
      {{"\x83", "\x83\x5C\\x"}, false},       // a lone lead byte is not the start of ソ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!packer::DuplicateProblem(c.names).empty(), c.clash) << testing::PrintToString(c.names);
  }
}

TEST(PackLayout, NamesAreSplitFromPathsAtTheFirstEquals) {
  struct Case {
    const char* argument;
    const char* name;
    const char* path;
  };
  const Case cases[] = {{"dir/sub/a.arc", "a.arc", "dir/sub/a.arc"},
                        {"a.arc", "a.arc", "a.arc"},
                        {"x.arc=dir/a.arc", "x.arc", "dir/a.arc"},
                        {"x=dir/a=b.arc", "x", "dir/a=b.arc"},
                        {"sub\\x.arc=a", "sub\\x.arc", "a"}};
  for (const Case& c : cases) {
    packer::EntryArgument entry = packer::ParseEntryArgument(c.argument);
    EXPECT_EQ(entry.name, c.name) << c.argument;
    EXPECT_EQ(entry.path, c.path) << c.argument;
  }
}

// The platform layer's conversion: iconv on Linux, WideCharToMultiByte on
// Windows, with the same answers.
TEST(PackLayout, NamesConvertExactlyOrNotAtAll) {
  std::string cp932;
  ASSERT_TRUE(packer::Utf8ToCp932("データ.arc", &cp932));
  EXPECT_EQ(cp932, kDataArcCp932);
  ASSERT_TRUE(packer::Utf8ToCp932("ポーズ表ソ", &cp932));
  EXPECT_EQ(cp932, "\x83\x7C\x81\x5B\x83\x59\x95\x5C\x83\x5C");
  EXPECT_EQ(packer::Cp932ToDisplay(kDataArcCp932), "データ.arc");
  EXPECT_EQ(packer::Cp932ToDisplay("\x80\xFF"), "\\x80\\xff");
  EXPECT_FALSE(packer::Utf8ToCp932("\xC2\xA5", &cp932));  // the yen sign would come back as a backslash
  EXPECT_FALSE(packer::Utf8ToCp932("\xE3\x83", &cp932));  // cut short
  EXPECT_FALSE(packer::Utf8ToCp932("\xF0\x9F\x98\x80", &cp932));
  EXPECT_FALSE(packer::Utf8ToCp932("\xC3\xA9", &cp932));  // é has no code page 932 form
}

// Nothing that pack converts reaches the updater's check holding a character
// that the check refuses: every character of the Basic Multilingual Plane that
// converts at all becomes one that code page 932 defines.
TEST(PackLayout, EveryCharacterThatConvertsIsOneCodePage932Defines) {
  int converted = 0;
  for (uint32_t code = 1; code < 0x10000; ++code) {
    if (code >= 0xD800 && code < 0xE000) continue;  // surrogates are no characters
    std::string utf8;
    if (code < 0x80) {
      utf8 = {static_cast<char>(code)};
    } else if (code < 0x800) {
      utf8 = {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    }
    std::string cp932;
    if (!packer::Utf8ToCp932(utf8, &cp932)) continue;
    ++converted;
    const unsigned char first = static_cast<unsigned char>(cp932[0]);
    const bool defined = cp932.size() == 1 ? IsCodePage932DefinedByte(first)
                                           : cp932.size() == 2 &&
                                                 IsCodePage932DefinedPair(first, static_cast<unsigned char>(cp932[1]));
    char shown[16];
    snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
    EXPECT_TRUE(defined) << shown << " becomes " << cp932.size() << " bytes";
  }
  EXPECT_GT(converted, 9000);  // not a conversion that refuses everything
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: packer_test PACKER [gtest options]\n");
    return 2;
  }
  PackerPath() = argv[1];
  return RUN_ALL_TESTS();
}

// packer.exe's decision on a file it opened by handle, held here on the host:
// only the file the walk saw, at its own path, is read or replaced; a link
// shows as a reparse point on Windows and, under Wine, as a plain file whose
// final path lies elsewhere.
TEST(OpenedFile, OnlyTheFileTheWalkSawAtItsPathIsReadOrReplaced) {
  using namespace packer;
  const FileIdentity listed_identity = {7, 42};
  const FolderItem listed = {"data.arc", PATH_FILE, 100, listed_identity};
  const uint32_t plain = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  struct Case {
    const char* what;
    OpenedFile opened;
    bool walked;  // held against `listed`; else nothing was walked (extract)
    OpenedVerdict verdict;
  };
  auto opened = [&](uint32_t attributes, FileIdentity identity, uint64_t size, bool at_its_path) {
    OpenedFile file;
    file.attributes = attributes;
    file.identity = identity;
    file.size = size;
    file.at_its_path = at_its_path;
    return file;
  };
  const Case cases[] = {
      {"the file listed", opened(plain, listed_identity, 100, true), true, OPENED_AS_SEEN},
      {"a symbolic link, its own identity", opened(plain | WINDOWS_ATTRIBUTE_REPARSE_POINT, {7, 43}, 0, true), true,
       OPENED_REPARSE_POINT},
      {"a reparse point that the walk took for the file", opened(WINDOWS_ATTRIBUTE_REPARSE_POINT, listed_identity,
                                                                 100, true),
       true, OPENED_REPARSE_POINT},
      {"a junction", opened(WINDOWS_ATTRIBUTE_DIRECTORY | WINDOWS_ATTRIBUTE_REPARSE_POINT, {7, 44}, 0, true), true,
       OPENED_REPARSE_POINT},
      {"a folder", opened(WINDOWS_ATTRIBUTE_DIRECTORY, listed_identity, 100, true), true, OPENED_FOLDER},
      {"another file", opened(plain, {7, 45}, 100, true), true, OPENED_OTHER_FILE},
      {"another volume", opened(plain, {8, 42}, 100, true), true, OPENED_OTHER_FILE},
      {"a size change", opened(plain, listed_identity, 101, true), true, OPENED_RESIZED},
      {"a Linux link under Wine, listed as its target", opened(plain, listed_identity, 100, false), true,
       OPENED_ELSEWHERE},
      {"extract: a plain file", opened(plain, {1, 2}, 5, true), false, OPENED_AS_SEEN},
      {"extract: a reparse point", opened(WINDOWS_ATTRIBUTE_REPARSE_POINT, {1, 2}, 5, true), false,
       OPENED_REPARSE_POINT},
      {"extract: a folder", opened(WINDOWS_ATTRIBUTE_DIRECTORY, {1, 2}, 0, true), false, OPENED_FOLDER},
      {"extract: a Linux link under Wine", opened(plain, {1, 2}, 5, false), false, OPENED_ELSEWHERE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeOpened(c.opened, c.walked ? &listed : nullptr), c.verdict) << c.what;
  }
  // The walk saw no file there.
  const FolderItem link = {"data.arc", PATH_OTHER, 0, FileIdentity()};
  EXPECT_EQ(JudgeOpened(opened(plain, {0, 0}, 0, true), &link), OPENED_OTHER_FILE);
}
