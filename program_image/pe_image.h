// Reading the headers, the resources and the application manifest of a 32-bit
// Windows program (PE32) from its bytes: what the packer checks before it
// appends a package, and what the image test checks of the updater as built.
// No platform calls: the caller reads the file.
#ifndef PROGRAM_IMAGE_PE_IMAGE_H
#define PROGRAM_IMAGE_PE_IMAGE_H

#include <stdint.h>

#include <string>
#include <utility>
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
const int DIRECTORY_RESOURCE = 2;
const int DIRECTORY_CERTIFICATE = 4;  // holds a file offset, not an address
const int DIRECTORY_RELOCATION = 5;
const uint32_t RESOURCE_MANIFEST = 24;         // RT_MANIFEST
const uint32_t RESOURCE_PROCESS_MANIFEST = 1;  // the manifest Windows reads when it starts an executable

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

// One resource: its type, id and language, and its bytes.
struct Resource {
  uint32_t type;
  uint32_t id;
  uint32_t language;
  std::string data;
};

// The resources that the resource directory names by number at each of its
// three levels (type, id, language); resources named by a string are left
// out. `bytes` must hold the whole image. False when the directory cannot be
// followed.
bool Resources(const std::string& bytes, const Image& image, std::vector<Resource>* resources,
               std::string* problem);

// An element of an XML manifest: its name without a prefix, the namespace it
// is in, and its attributes in order (values as written, entities left alone;
// namespace declarations are not among them).
struct ManifestElement {
  std::string name;
  std::string name_space;
  std::vector<std::pair<std::string, std::string>> attributes;
  size_t depth;  // 0 for the root element
};

// The elements of a manifest in document order. False when the text is not
// one well-formed element as far as this reader follows XML: a tag that does
// not end, an end tag that does not match, an attribute without a quoted
// value, a prefix that no namespace declaration gives, more than one root.
bool ManifestElements(const std::string& manifest, std::vector<ManifestElement>* elements,
                      std::string* problem);

// The value of attribute `name` of `element`, or "" when it has none.
std::string AttributeOf(const ManifestElement& element, const std::string& name);

}  // namespace pe

#endif  // PROGRAM_IMAGE_PE_IMAGE_H
