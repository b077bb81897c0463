// The checks of the updater program that the package follows: a 32-bit
// Windows GUI program whose image ends before the package, unsigned, and
// asking for administrator rights through its manifest.
#ifndef PACKER_PROGRAM_H
#define PACKER_PROGRAM_H

#include <stdint.h>

#include <string>

#include "program_image/pe_image.h"

namespace packer {

// Where the build leaves the updater program, for messages.
extern const char UPDATER_PROGRAM_HINT[];

// What is wrong with the program itself, whatever follows it: not a Windows
// program, one for another machine or subsystem, or an image that reaches past
// the package offset. `advice` ends the line for a file that is no fitting
// program at all: what the command wants instead.
std::string ImageProblem(const std::string& path, const std::string& head, pe::Image* image,
                         const std::string& advice);

// Why `head` (the first bytes of the file at `path`, up to 65,552 of them) and
// `file_size` are not an unpacked, unsigned updater program that the package
// can follow, as one line that says what to do; "" when they are.
std::string ProgramProblem(const std::string& path, const std::string& head, uint64_t file_size);

// Whether the program's manifest (type 24, id 1) asks for administrator rights.
bool AsksForAdministrator(const std::string& head);

}  // namespace packer

#endif  // PACKER_PROGRAM_H
