/*
 * Parses a PE image's headers from bytes already in memory and follows its import directory.
 * ParseImage goes from the MZ header to the PE signature, then through the file header, the
 * optional header with its data directories, and the section table. Along the way it fills an
 * Image and works out where the image's own data ends in the file. CertificateTable and
 * ImportedDlls read only an Image that ParseImage has filled. ImportedDlls turns relative virtual
 * addresses into file offsets through the parsed sections, so it needs the whole file's bytes.
 */
#include "tools/pe_image.h"

namespace pe {

namespace {

// Little-endian: the bytes 0x34 then 0x12 at `at` give 0x1234. The caller checks that both bytes
// lie within `bytes`.
uint16_t U16(const std::string& bytes, uint64_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t U32(const std::string& bytes, uint64_t at) {
  return static_cast<uint32_t>(U16(bytes, at)) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

// The file offset of a relative virtual address, through the section that holds it.
bool FileOffsetOf(const Image& image, uint32_t address, uint64_t* offset) {
  for (const Section& section : image.sections) {
    // In memory a section spans the larger of its two sizes, and bytes past raw_size exist only
    // once the image is loaded.
    uint32_t extent = section.virtual_size > section.raw_size ? section.virtual_size : section.raw_size;
    if (address >= section.virtual_address && address - section.virtual_address < extent) {
      // With virtual_address 0x1000 and raw_offset 0x400, address 0x1234 lies 0x234 inside the
      // section and maps to file offset 0x634.
      uint32_t inside = address - section.virtual_address;
      if (inside >= section.raw_size) return false;  // in memory only
      *offset = uint64_t{section.raw_offset} + inside;
      return true;
    }
  }
  // An address outside every section maps to no file offset.
  return false;
}

}  // namespace

bool ParseImage(const std::string& bytes, Image* image, std::string* problem) {
  *image = Image();
  // The first 0x40 bytes hold the whole MZ header, whose field at 0x3C gives the offset of the PE
  // signature.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
    *problem = "no MZ header";
    return false;
  }
  const uint64_t header = U32(bytes, 0x3C);
  // The 4-byte signature and the 20-byte file header after it must both lie within the bytes.
  if (header + 24 > bytes.size() || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
    *problem = "no PE header";
    return false;
  }
  image->header_offset = static_cast<uint32_t>(header);
  image->machine = U16(bytes, header + 4);
  const uint16_t section_count = U16(bytes, header + 6);
  image->time_stamp = U32(bytes, header + 8);
  const uint16_t optional_size = U16(bytes, header + 20);
  image->characteristics = U16(bytes, header + 22);

  // The optional header: PE32 and PE32+ differ only in where the directories start.
  const uint64_t optional = header + 24;
  // The optional header must reach at least its two-byte magic and must fit whole within the
  // bytes.
  if (optional_size < 2 || optional + optional_size > bytes.size()) {
    *problem = "the optional header is cut short";
    return false;
  }
  image->magic = U16(bytes, optional);
  // Any magic other than PE32 is read as PE32+, whose data directories start 16 bytes later.
  const uint64_t directories = image->magic == MAGIC_PE32 ? 96 : 112;
  if (optional_size < directories) {
    *problem = "the optional header is cut short";
    return false;
  }
  image->size_of_headers = U32(bytes, optional + 60);
  image->subsystem = U16(bytes, optional + 68);
  image->dll_characteristics = U16(bytes, optional + 70);
  // The directory count is the field just before the directories.
  uint32_t directory_count = U32(bytes, optional + directories - 4);
  // Each directory takes 8 bytes, so a 224-byte PE32 optional header holds at most (224-96)/8 = 16
  // of them.
  if (directory_count > (optional_size - directories) / 8) {
    *problem = "the optional header announces more directories than it holds";
    return false;
  }
  for (uint32_t i = 0; i < directory_count; ++i) {
    const uint64_t at = optional + directories + 8 * i;
    image->directories.push_back(Directory{U32(bytes, at), U32(bytes, at + 4)});
  }

  // The section table starts after the optional header's declared size, not after a fixed length.
  const uint64_t table = optional + optional_size;
  if (table + 40ull * section_count > bytes.size()) {
    *problem = "the section table is cut short";
    return false;
  }
  // end starts at the declared header size and grows to the end of the furthest section data.
  image->end = image->size_of_headers;
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t at = table + 40ull * i;
    Section section;
    section.name = bytes.substr(at, 8);
    // A name that uses all eight bytes has no NUL and keeps its full length.
    section.name.resize(section.name.find('\0') == std::string::npos ? 8 : section.name.find('\0'));
    section.virtual_size = U32(bytes, at + 8);
    section.virtual_address = U32(bytes, at + 12);
    section.raw_size = U32(bytes, at + 16);
    section.raw_offset = U32(bytes, at + 20);
    section.characteristics = U32(bytes, at + 36);
    // A section with no raw data does not extend the image in the file.
    if (section.raw_size > 0 && uint64_t{section.raw_offset} + section.raw_size > image->end) {
      image->end = uint64_t{section.raw_offset} + section.raw_size;
    }
    image->sections.push_back(section);
  }
  // The section table itself must lie within the extent that the headers declare.
  if (table + 40ull * section_count > image->end) {
    *problem = "the headers run past the size they declare";
    return false;
  }
  return true;
}

Directory CertificateTable(const Image& image) {
  // An image that announces too few directories has no certificate table.
  if (image.directories.size() <= static_cast<size_t>(DIRECTORY_CERTIFICATE)) return Directory{0, 0};
  return image.directories[DIRECTORY_CERTIFICATE];
}

bool ImportedDlls(const std::string& bytes, const Image& image, std::vector<std::string>* dlls,
                  std::string* problem) {
  dlls->clear();
  // A missing or empty import directory yields no DLLs and counts as success.
  if (image.directories.size() <= static_cast<size_t>(DIRECTORY_IMPORT) ||
      image.directories[DIRECTORY_IMPORT].size == 0) {
    return true;
  }
  uint64_t at = 0;
  if (!FileOffsetOf(image, image.directories[DIRECTORY_IMPORT].address, &at)) {
    *problem = "the import directory lies in no section";
    return false;
  }
  // Descriptors are 20 bytes each, read in order until one is all zeros.
  for (;; at += 20) {
    if (at + 20 > bytes.size()) {
      *problem = "the import directory runs past the end of the file";
      return false;
    }
    if (bytes.compare(at, 20, std::string(20, '\0')) == 0) return true;
    uint64_t name = 0;
    // The DLL name's relative virtual address sits 12 bytes into the descriptor.
    if (!FileOffsetOf(image, U32(bytes, at + 12), &name) || name >= bytes.size()) {
      *problem = "an imported DLL's name lies outside the file";
      return false;
    }
    size_t end = bytes.find('\0', name);
    if (end == std::string::npos) {
      *problem = "an imported DLL's name has no end";
      return false;
    }
    dlls->push_back(bytes.substr(name, end - name));
  }
}

}  // namespace pe
