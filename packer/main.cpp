// packer: the maker's tool that turns the updater program and the files of an
// update into the shipped updater (or packs the change between two builds'
// folders, which it also compares), and that lists, checks, extracts and
// verifies a packed updater. The same commands and messages on Linux and on
// Windows; this file is the command line only.
//
// Exit status: 0 on success, 1 when the work is refused or fails (verify: when
// the folder does not hold every entry identical and listed), 2 for a command
// line that cannot be understood.
#include <algorithm>
#include <string>
#include <vector>

#include "package/format.h"
#include "packer/check.h"
#include "packer/diff.h"
#include "packer/extract.h"
#include "packer/layout.h"
#include "packer/listing.h"
#include "packer/names.h"
#include "packer/output.h"
#include "packer/pack.h"
#include "packer/series.h"
#include "packer/verify.h"
#include "packer/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The help, its limits taken from the format and the packer's rules.
std::string HelpText() {
  const std::string entries = std::to_string(MAX_PACKAGE_ENTRIES);
  const std::string name_bytes = std::to_string(MAX_ENTRY_NAME_BYTES);
  const std::string entry_gib = std::to_string(packer::ENTRY_SIZE_BOUND >> 30);
  return "usage: packer pack -o OUT UPDATER.exe [NAME=]PATH...\n"
         "       packer pack -o OUT --from OLD NEW UPDATER.exe\n"
         "       packer diff [--json] OLD NEW\n"
         "       packer list [--json] FILE\n"
         "       packer check FILE\n"
         "       packer extract [--force] FILE DIR\n"
         "       packer verify FILE DIR\n"
         "       packer --version | --help\n"
         "\n"
         "pack     writes OUT: UPDATER.exe (the unpacked, unsigned updater) filled\n"
         "         with zero bytes up to offset " + std::to_string(PACKAGE_OFFSET) + ", then the package header, the\n"
         "         directory and the entries' bytes in the order given. A plain PATH\n"
         "         is stored under its base name; NAME=PATH stores it as NAME (split\n"
         "         at the first '=', so a path holding '=' needs a NAME). Names are\n"
         "         stored in code page 932: 1 to " + name_bytes + " bytes, a name Windows writes as\n"
         "         named, not uninst.lst; a backslash or slash inside names a file in\n"
         "         a subfolder, which every player's install must already have.\n"
         "         1 to " + entries + " entries of at most " + entry_gib + " GiB each, each starting below file\n"
         "         offset " + packer::WithThousands(PACKAGE_POSITION_LIMIT) + ", as far as the updater reaches:\n"
         "         split a larger update into two updaters.\n"
         "         Sign the packed file afterwards, never the program before.\n"
         "         --from OLD NEW packs the files that diff finds, in the order of\n"
         "         their stored names as bytes; when they need more than one\n"
         "         updater, writes OUT_1.exe, OUT_2.exe... (before OUT's extension),\n"
         "         each complete on its own, all or none.\n"
         "diff     compares the old build's folder with the new one's: the files\n"
         "         that are new or changed (to ship), those removed (which the\n"
         "         updater cannot delete), names the updater cannot write, and how\n"
         "         many updaters the change needs. Links are reported, not followed.\n"
         "         Exit status 1 when the change cannot be shipped as it is.\n"
         "list     prints each entry's file offset, offset in the data area, size\n"
         "         and name; --json prints the same as JSON.\n"
         "check    verifies that FILE holds an updater and a package it can install,\n"
         "         and tells whether FILE carries a code signature at its end.\n"
         "extract  writes each entry under DIR (subfolders as its name says, never\n"
         "         outside DIR, never through a link or junction); an existing file\n"
         "         is replaced only with --force. All or nothing: if one entry\n"
         "         fails, DIR is left as it was.\n"
         "verify   tells, for each entry, whether DIR holds it identical, different\n"
         "         or missing, and which names DIR's uninst.lst lacks.\n"
         "\n"
         "'--' ends the options of any command; -h or --help prints this help.\n"
         "Exit status: 0 done; 1 refused or failed (verify: an entry is not\n"
         "identical or not listed); 2 a command line that cannot be understood.\n";
}

// A command line that cannot be understood: one line, not the whole help.
int Usage(const std::string& problem) {
  packer::Complain(problem + "; see packer --help");
  return packer::EXIT_STATUS_USAGE;
}

int Help() {
  packer::PrintOut(HelpText());
  return packer::EXIT_STATUS_DONE;
}

// A command's arguments, split. "--" ends the options, so that a path may
// start with "-"; a lone "-" is a path too.
struct Arguments {
  std::vector<std::string> flags;  // those of the command's flags that were given
  std::string output;              // pack's -o
  bool from = false;               // pack's --from OLD NEW
  std::string from_old, from_new;
  std::vector<std::string> operands;
  bool help = false;  // -h or --help among the options
};

// Splits `arguments` for a command that takes `flags` (and -o OUT when
// `takes_output`, --from OLD NEW when `takes_from`). False with the problem
// when an option is not the command's or lacks its value.
bool Split(const std::vector<std::string>& arguments, const std::vector<std::string>& flags, bool takes_output,
           bool takes_from, Arguments* split, std::string* problem) {
  bool options_done = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_done || argument.size() < 2 || argument[0] != '-') {
      split->operands.push_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "-h" || argument == "--help") {
      split->help = true;
    } else if (takes_output && (argument == "-o" || argument == "--output")) {
      if (i + 1 == arguments.size()) {
        *problem = argument + " needs the output file";
        return false;
      }
      split->output = arguments[++i];
    } else if (takes_from && argument == "--from") {
      if (i + 2 >= arguments.size()) {
        *problem = "--from needs the OLD and the NEW folder";
        return false;
      }
      split->from = true;
      split->from_old = arguments[++i];
      split->from_new = arguments[++i];
    } else if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
      split->flags.push_back(argument);
    } else {
      *problem = "unknown option " + argument;
      return false;
    }
  }
  return true;
}

bool Given(const Arguments& split, const char* flag) {
  return std::find(split.flags.begin(), split.flags.end(), flag) != split.flags.end();
}

int RunPackFrom(const Arguments& split) {
  if (split.output.empty()) return Usage("no output file given (-o OUT)");
  if (split.operands.size() != 1) return Usage("pack --from OLD NEW takes the updater program and no entries");
  packer::SeriesRequest request;
  request.output = split.output;
  request.program = split.operands[0];
  request.new_folder = split.from_new;
  return packer::PackFromCommand(split.from_old, request);
}

int RunPack(const Arguments& split) {
  if (split.from) return RunPackFrom(split);
  if (split.output.empty()) return Usage("no output file given (-o OUT)");
  if (split.operands.empty()) return Usage("no updater program given");
  packer::PackRequest request;
  request.output = split.output;
  request.program = split.operands[0];
  for (size_t i = 1; i < split.operands.size(); ++i) {
    request.entries.push_back(packer::ParseEntryArgument(split.operands[i]));
  }
  return packer::PackCommand(request);
}

int RunExtract(const Arguments& split) {
  if (split.operands.size() != 2) return Usage("extract takes FILE and DIR");
  return packer::ExtractCommand(split.operands[0], split.operands[1], Given(split, "--force"));
}

int RunDiff(const Arguments& split) {
  if (split.operands.size() != 2) return Usage("diff takes [--json], OLD and NEW");
  return packer::DiffCommand(split.operands[0], split.operands[1], Given(split, "--json"));
}


}  // namespace

// The arguments after the program's name, in UTF-8.
int RunPacker(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Usage("no command given");
  const std::string& command = arguments[0];
  if (command == "--help" || command == "-h" || command == "help") return Help();
  if (command == "--version") {
    packer::PrintOut(std::string("packer ") + PACKER_VERSION + "\n");
    return packer::EXIT_STATUS_DONE;
  }
  struct Command {
    const char* name;
    std::vector<std::string> flags;
    bool takes_output;
    bool takes_from;
  };
  static const Command COMMANDS[] = {{"pack", {}, true, true},          {"diff", {"--json"}, false, false},
                                     {"list", {"--json"}, false, false},   {"check", {}, false, false},
                                     {"extract", {"--force"}, false, false}, {"verify", {}, false, false}};
  const Command* known = nullptr;
  for (const Command& candidate : COMMANDS) {
    if (command == candidate.name) known = &candidate;
  }
  if (known == nullptr) return Usage("unknown command " + command);
  Arguments split;
  std::string problem;
  if (!Split(std::vector<std::string>(arguments.begin() + 1, arguments.end()), known->flags, known->takes_output,
             known->takes_from, &split, &problem)) {
    return Usage(problem);
  }
  if (split.help) return Help();
  const std::vector<std::string>& operands = split.operands;
  if (command == "pack") return RunPack(split);
  if (command == "extract") return RunExtract(split);
  if (command == "diff") return RunDiff(split);
  if (command == "list") {
    if (operands.size() != 1) return Usage("list takes [--json] and exactly one FILE");
    return packer::ListCommand(operands[0], Given(split, "--json"));
  }
  if (command == "check") {
    if (operands.size() != 1) return Usage("check takes exactly one FILE");
    return packer::CheckCommand(operands[0]);
  }
  if (operands.size() != 2) return Usage("verify takes FILE and DIR");
  return packer::VerifyCommand(operands[0], operands[1]);
}

#ifdef _WIN32
// The command line arrives as UTF-16, so that Japanese names and paths typed
// on Windows arrive intact whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  packer::HandleInterruptions();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? length : 1, '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    arguments.push_back(utf8);
  }
  return RunPacker(arguments);
}
#else
int main(int argc, char** argv) {
  packer::HandleInterruptions();
  return RunPacker(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
