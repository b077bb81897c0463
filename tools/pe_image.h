// Reading the headers of a 32-bit Windows program (PE32) from its bytes: what
// the packer checks before it appends a package, and what the image test
// checks of the updater as built. No platform calls: the caller reads the file.
#ifndef TOOLS_PE_IMAGE_H
#define TOOLS_PE_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace pe {

const uint16_t MACHINE_I386 = 0x014C;
const uint16_t MAGIC_PE32 = 0x010B;
const uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
const uint16_t FILE_LARGE_ADDRESS_AWARE = 0x0020;
const uint16_t DLL_DYNAMIC_BASE = 0x0040;
const uint16_t DLL_NX_COMPAT = 0x0100;
const uint32_t SECTION_EXECUTE = 0x20000000;
const uint32_t SECTION_WRITE = 0x80000000;
const int DIRECTORY_IMPORT = 1;
const int DIRECTORY_CERTIFICATE = 4;  // holds a file offset, not an address
const int DIRECTORY_RELOCATION = 5;

struct Section {
  std::string name;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_offset;
  uint32_t raw_size;
  uint32_t characteristics;
};

struct Directory {
  uint32_t address;  // a relative virtual address, or for the certificate table a file offset
  uint32_t size;
};

struct Image {
  uint32_t header_offset;  // of the "PE\0\0" signature
  uint16_t machine;
  uint16_t characteristics;
  uint32_t time_stamp;
  uint16_t magic;
  uint16_t subsystem;
  uint16_t dll_characteristics;
  uint32_t size_of_headers;
  std::vector<Directory> directories;  // as many as the header announces
  std::vector<Section> sections;
  // Where the image ends in the file: the headers and every section's data,
  // as the headers give them. A certificate table or other appended bytes lie
  // beyond it.
  uint64_t end;
};

// Reads the headers from the first bytes of a file (at least the headers;
// more is fine). False with the reason in *problem when they are not those of
// a Windows program, or are cut short or inconsistent.
bool ParseImage(const std::string& bytes, Image* image, std::string* problem);

// The certificate table (a code signature), or a zero Directory.
Directory CertificateTable(const Image& image);

// The DLLs that the import directory names, in its order. `bytes` must hold
// the whole image. False when the directory cannot be followed.
bool ImportedDlls(const std::string& bytes, const Image& image, std::vector<std::string>* dlls,
                  std::string* problem);

}  // namespace pe

#endif  // TOOLS_PE_IMAGE_H
