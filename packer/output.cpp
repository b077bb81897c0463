#include "packer/output.h"

#include "packer/platform.h"

namespace packer {

void Say(const std::string& line) { PrintOut(line + "\n"); }

void Complain(const std::string& line) { PrintError("packer: " + line + "\n"); }

int Fail(const std::string& problem) {
  Complain(problem);
  return EXIT_STATUS_FAILED;
}

}  // namespace packer
