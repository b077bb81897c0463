// What the packer says to the maker: its exit statuses, and every line it
// prints, which passes through here.
#ifndef PACKER_OUTPUT_H
#define PACKER_OUTPUT_H

#include <string>

namespace packer {

// The exit statuses, the same for every command.
const int EXIT_STATUS_DONE = 0;
const int EXIT_STATUS_FAILED = 1;  // refused or failed; verify: not every entry identical and listed
const int EXIT_STATUS_USAGE = 2;   // a command line that cannot be understood

// One line of a command's output, to standard output.
void Say(const std::string& line);
// "packer: " and one line, to standard error.
void Complain(const std::string& line);
// Complain, then EXIT_STATUS_FAILED.
int Fail(const std::string& problem);

}  // namespace packer

#endif  // PACKER_OUTPUT_H
