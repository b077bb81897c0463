// A small 32-bit Windows program's bytes, built field by field, for the tests
// of what reads program headers: the packer's checks of the program it is
// given. Its code section holds bytes that never run; a resource section of
// 512 bytes at its end holds the application manifest, when it has one.
#ifndef TESTS_SUPPORT_PE_FIXTURE_H
#define TESTS_SUPPORT_PE_FIXTURE_H

#include <stdint.h>

#include <string>

struct ProgramShape {
  uint32_t size = 24576;            // the whole file; the section's data ends here
  uint16_t machine = 0x014C;        // i386
  uint16_t magic = 0x010B;          // PE32
  uint16_t subsystem = 2;           // the Windows GUI
  uint32_t certificate_offset = 0;  // a certificate table's place and size, 0: none
  uint32_t certificate_size = 0;
  // The application manifest (resource type 24, id 1, language neutral), as
  // the updater's asks for administrator rights; "" for a program without one.
  std::string manifest =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><trustInfo "
      "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges><requestedExecutionLevel "
      "level=\"requireAdministrator\" "
      "uiAccess=\"false\"/></requestedPrivileges></security></trustInfo></assembly>";
};

// The program's bytes. A 64-bit (PE32+) shape gets the larger optional header.
std::string ProgramBytes(const ProgramShape& shape = ProgramShape());

#endif  // TESTS_SUPPORT_PE_FIXTURE_H
